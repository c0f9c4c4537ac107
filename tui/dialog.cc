/*
 * Runs a modal dialog's controls: routes each event to them, moves the focus, gathers their data
 * and paints them. HandleEvent turns screen positions into dialog positions, and clearing an event
 * marks it as used. Buttons and command events meet in Command, which passes closing commands on
 * to EndModal; that only records the result, so the caller must watch ended(). The order of views_
 * governs Tab, data layout and painting, while clicks and hot keys search it backwards so that the
 * topmost view wins.
 */
#include "tui/dialog.h"

#include <algorithm>

#include "tui/commands.h"
#include "tui/keys.h"

namespace tui {
namespace {

constexpr uint8_t kFrameAttr = 0x7F;
constexpr uint8_t kCloseIconAttr = 0x7A;
constexpr uint8_t kShadowAttr = 0x08;

}  // namespace

Dialog::Dialog(Rect bounds, std::string title) : bounds_(bounds), title_(std::move(title)) {}

Dialog::~Dialog() = default;

// The dialog owns the view from here on. The returned pointer stays valid while the dialog lives,
// since growing the vector moves only the owning pointers.
View* Dialog::Add(std::unique_ptr<View> view) {
  view->set_owner(this);
  views_.push_back(std::move(view));
  return views_.back().get();
}

// focused_ changes before either view is told, so both callbacks already see the new focus; the
// old view hears first.
void Dialog::Focus(View* view) {
  if (view == focused_ || view == nullptr || !view->Selectable()) return;
  View* old = focused_;
  focused_ = view;
  if (old) old->FocusChanged(false);
  view->FocusChanged(true);
}

void Dialog::FocusNext(bool forward) {
  if (views_.empty()) return;
  int n = int(views_.size());
  int start = -1;
  for (int i = 0; i < n; ++i)
    if (views_[size_t(i)].get() == focused_) start = i;
  // With no focus the scan starts just outside the list, so the first step lands on index 0 going
  // forward or n - 1 going back.
  int i = start < 0 ? (forward ? -1 : n) : start;
  for (int step = 0; step < n; ++step) {
    i = forward ? (i + 1) % n : (i - 1 + n) % n;
    if (views_[size_t(i)]->Selectable()) {
      Focus(views_[size_t(i)].get());
      return;
    }
  }
}

size_t Dialog::DataSize() const {
  size_t n = 0;
  for (const auto& v : views_) n += v->DataSize();
  return n;
}

// `in` must hold at least DataSize() bytes; each control reads from where the previous one's share
// ended.
void Dialog::SetData(const uint8_t* in) {
  for (const auto& v : views_) {
    v->SetData(in);
    in += v->DataSize();
  }
}

void Dialog::GetData(uint8_t* out) const {
  for (const auto& v : views_) {
    v->GetData(out);
    out += v->DataSize();
  }
}

// A refusal leaves the state untouched. Once ended, a further call skips the check and just
// replaces the command; Resume makes the check apply again.
void Dialog::EndModal(uint16_t command) {
  // Asked while the dialog still shows, so that what it asks (a box of its
  // own) stands over it.
  if (can_end_ && !ended_ && !can_end_(command)) return;
  ended_ = true;
  end_command_ = command;
  dragging_ = false;
}

void Dialog::Command(uint16_t command) {
  switch (command) {
    case cmOK:
    case cmCancel:
    case cmYes:
    case cmNo:
      EndModal(command);
      break;
    default:
      for (uint16_t c : extra_ends_) {
        if (c == command) EndModal(command);
      }
      break;
  }
}

// A focused button takes the default role from all others, matching what Enter does in
// HandleEvent.
bool Dialog::IsDefault(const Button* b) const {
  if (auto* fb = dynamic_cast<const Button*>(focused_)) return fb == b;
  return b->is_default();
}

uint16_t Dialog::HelpCtx() const { return focused_ ? focused_->HelpCtx() : 0; }

void Dialog::HandleEvent(Event& ev, Rect desktop) {
  Point org{desktop.ax + bounds_.ax, desktop.ay + bounds_.ay};
  switch (ev.kind) {
    case EventKind::kKey: {
      if (focused_) focused_->HandleKey(ev);
      // The last added view lies on top and is asked first, so of two
      // controls with the same hot letter the later one answers.
      for (auto it = views_.rbegin(); it != views_.rend() && ev.kind == EventKind::kKey; ++it)
        (*it)->HandleHotKey(ev);
      // A control that used the key has cleared the event, so Tab, Enter and Esc act only on keys
      // nobody took.
      if (ev.kind != EventKind::kKey) return;
      if (ev.key == key::kTab) {
        FocusNext(true);
      } else if (ev.key == key::kShiftTab) {
        FocusNext(false);
      } else if (ev.key == key::kEnter) {
        if (auto* fb = dynamic_cast<Button*>(focused_)) {
          fb->Press();
        } else {
          for (const auto& v : views_) {
            auto* b = dynamic_cast<Button*>(v.get());
            if (b && b->is_default()) {
              b->Press();
              break;
            }
          }
        }
      } else if (ev.key == key::kEsc) {
        EndModal(cmCancel);
      } else {
        // The event stays uncleared, so the caller can tell that the key was not used.
        return;
      }
      ev.Clear();
      return;
    }
    case EventKind::kCommand:
      Command(ev.command);
      ev.Clear();
      return;
    case EventKind::kMouseDown: {
      Point p{ev.mouse.x - org.x, ev.mouse.y - org.y};
      // Cleared before the bounds test, so a click outside the dialog is swallowed too.
      ev.Clear();
      if (p.x < 0 || p.y < 0 || p.x >= bounds_.width() || p.y >= bounds_.height()) return;
      if (p.y == 0) {
        if (p.x >= 2 && p.x <= 4) {
          EndModal(cmCancel);  // the close box
        } else {
          dragging_ = true;
          drag_anchor_ = p;
        }
        return;
      }
      for (auto it = views_.rbegin(); it != views_.rend(); ++it) {
        View* v = it->get();
        if (!v->bounds().Contains(p)) continue;
        // Focus comes before the click: entering an input line selects its whole text, which would
        // otherwise undo the cursor position just clicked.
        if (v->Selectable()) Focus(v);
        v->HandleMouseDown({p.x - v->bounds().ax, p.y - v->bounds().ay});
        return;
      }
      return;
    }
    case EventKind::kMouseMove:
      if (dragging_) {
        int w = bounds_.width(), h = bounds_.height();
        // For a dialog at (10, 2) on a desktop at (0, 1), a grab at (30, 3) gives anchor (20, 0);
        // moving to (25, 5) yields ax = 25 - 0 - 20 = 5 and ay = 5 - 1 - 0 = 4.
        int ax = ev.mouse.x - desktop.ax - drag_anchor_.x;
        int ay = ev.mouse.y - desktop.ay - drag_anchor_.y;
        // At least one column stays on the desktop, and the top line, the only drag handle, never
        // leaves it.
        ax = std::clamp(ax, -(w - 1), std::max(0, desktop.width() - 1));
        ay = std::clamp(ay, 0, std::max(0, desktop.height() - 1));
        bounds_ = {ax, ay, ax + w, ay + h};
      }
      ev.Clear();
      return;
    case EventKind::kMouseUp:
      dragging_ = false;
      ev.Clear();
      return;
    default:
      return;
  }
}

void Dialog::Draw(CellBuffer& buf, Rect desktop) const {
  int ox = desktop.ax + bounds_.ax, oy = desktop.ay + bounds_.ay;
  int w = bounds_.width(), h = bounds_.height();
  if (w < 2 || h < 2) return;
  // Shadow first over what lies beneath, clipped to the desktop.
  for (int y = oy + 1; y <= oy + h; ++y) {
    for (int x = ox + 2; x < ox + w + 2; ++x) {
      // Skips cells the dialog will cover, leaving two columns on the right and one row below.
      // SetAttr keeps the characters beneath.
      if (y < oy + h && x < ox + w) continue;
      if (desktop.Contains({x, y})) buf.SetAttr(x, y, kShadowAttr);
    }
  }
  buf.Fill({ox, oy, ox + w, oy + h}, ' ', kFrameAttr);
  for (int x = ox + 1; x < ox + w - 1; ++x) {
    buf.Put(x, oy, 0xCD, kFrameAttr);
    buf.Put(x, oy + h - 1, 0xCD, kFrameAttr);
  }
  for (int y = oy + 1; y < oy + h - 1; ++y) {
    buf.Put(ox, y, 0xBA, kFrameAttr);
    buf.Put(ox + w - 1, y, 0xBA, kFrameAttr);
  }
  buf.Put(ox, oy, 0xC9, kFrameAttr);
  buf.Put(ox + w - 1, oy, 0xBB, kFrameAttr);
  buf.Put(ox, oy + h - 1, 0xC8, kFrameAttr);
  buf.Put(ox + w - 1, oy + h - 1, 0xBC, kFrameAttr);
  if (!title_.empty()) {
    // Leaves ten columns for corners, close box and blanks. With w = 50 and a title of 6, l = 6
    // and i = 22.
    int l = std::max(0, std::min(int(title_.size()), w - 10));
    int i = (w - l) / 2;
    buf.Put(ox + i - 1, oy, ' ', kFrameAttr);
    buf.PutText(ox + i, oy, title_, kFrameAttr, l);
    buf.Put(ox + i + l, oy, ' ', kFrameAttr);
  }
  if (w > 5) {
    buf.Put(ox + 2, oy, '[', kFrameAttr);
    buf.Put(ox + 3, oy, 0xFE, kCloseIconAttr);
    buf.Put(ox + 4, oy, ']', kFrameAttr);
  }
  for (const auto& v : views_) v->Draw(buf, {ox + v->bounds().ax, oy + v->bounds().ay});
}

// `screen` is written only when the result is true.
bool Dialog::Cursor(Rect desktop, Point* screen, bool* overwrite) const {
  Point p;
  if (!focused_ || !focused_->Cursor(&p, overwrite)) return false;
  *screen = {desktop.ax + bounds_.ax + focused_->bounds().ax + p.x,
             desktop.ay + bounds_.ay + focused_->bounds().ay + p.y};
  return true;
}

}  // namespace tui
