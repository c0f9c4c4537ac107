/*
 * Runs the menu bar as a small state machine: off, bar highlighted, or one menu dropped down.
 * Activate enters it, HandleEvent then consumes keys and mouse events until a choice or Leave ends
 * it, and a choice comes back as the item's command, with 0 for none. TitleX and BoxRect work out
 * the layout from the texts for both drawing and mouse hits, so a change to one place moves both.
 * current_ has to index an existing menu whenever active_ is set.
 */
#include "tui/menu_bar.h"

#include <algorithm>

#include "tui/keys.h"

namespace tui {
namespace {

// PC attribute bytes: background in the high digit, text colour in the low one, so 0x24 is red (4)
// on green (2).
constexpr uint8_t kNormalAttr = 0x70;
constexpr uint8_t kHotAttr = 0x74;
constexpr uint8_t kSelectedAttr = 0x20;
constexpr uint8_t kSelectedHotAttr = 0x24;
constexpr uint8_t kDisabledAttr = 0x78;
constexpr uint8_t kShadowAttr = 0x08;

bool ItemMatches(const MenuItem& it, const Event& ev, bool plain) {
  if (it.separator() || it.disabled) return false;
  uint8_t hot = HotLetter(it.name);
  // AltLetter gives 0 for a key without Alt, so an item without a hot letter would match such keys
  // if it got past here.
  if (hot == 0) return false;
  if (key::AltLetter(ev.key) == hot) return true;
  return plain && ev.key >= 32 && ev.key < 0x100 && UpperCase(uint8_t(ev.key)) == hot;
}

}  // namespace

MenuBar::MenuBar(Rect bounds, std::vector<Menu> menus)
    : bounds_(bounds), menus_(std::move(menus)) {}

int MenuBar::TitleX(int index) const {
  int x = bounds_.ax + 1;
  for (int i = 0; i < index; ++i) x += CStrLen(menus_[size_t(i)].title) + 2;
  return x;
}

Rect MenuBar::BoxRect(int index) const {
  const Menu& m = menus_[size_t(index)];
  int w = 10, h = 2;
  for (const MenuItem& it : m.items) {
    if (!it.separator()) {
      // Six columns surround the name: blank, frame and blank on the left, the same on the right.
      // A 4-letter name with "Alt-X" needs 4 + 6 + 5 + 2 = 17, the last 2 being the gap between
      // them.
      int l = CStrLen(it.name) + 6;
      if (!it.key_text.empty()) l += int(it.key_text.size()) + 2;
      w = std::max(w, l);
    }
    ++h;
  }
  // A bar's drop-down starts one column left of its title's rectangle (the
  // title's leading blank), and is pushed back left where it would leave the
  // screen.
  int x = std::max(bounds_.ax, TitleX(index) - 1);
  if (x + w > bounds_.bx) x = std::max(bounds_.ax, bounds_.bx - w);
  return {x, bounds_.ay + 1, x + w, bounds_.ay + 1 + h};
}

int MenuBar::MenuForKey(uint16_t key) const {
  for (size_t i = 0; i < menus_.size(); ++i) {
    uint8_t hot = HotLetter(menus_[i].title);
    if (hot == 0) continue;
    // AltLetter turns Alt-Space into a space, never into 0xF0, so that title needs its own
    // comparison.
    if (hot == 0xF0 ? key == key::kAltSpace : key::AltLetter(key) == hot) return int(i);
  }
  return -1;
}

uint16_t MenuBar::CommandForKey(uint16_t key) const {
  // Goes through closed menus too; the first enabled item with the key wins.
  for (const Menu& m : menus_)
    for (const MenuItem& it : m.items)
      if (it.key != 0 && it.key == key && !it.disabled) return it.command;
  return 0;
}

void MenuBar::Activate(int index, bool open) {
  // Without menus the bar stays inactive, which keeps HandleEvent from taking a remainder by zero.
  if (menus_.empty()) return;
  active_ = true;
  from_bar_ = !open;
  current_ = std::clamp(index, 0, int(menus_.size()) - 1);
  open_ = false;
  if (open) Open(current_);
}

void MenuBar::Open(int index) {
  current_ = index;
  open_ = true;
  // Starting before the first item lets MoveItem(1) land on item 0 or, past separators, on the
  // next real one. A menu of separators alone keeps -1, meaning no item.
  item_ = -1;
  MoveItem(1);
}

void MenuBar::MoveItem(int delta) {
  const auto& items = menus_[size_t(current_)].items;
  int n = int(items.size());
  if (n == 0) return;
  int i = item_;
  for (int step = 0; step < n; ++step) {
    // Adding n keeps the remainder from going negative: in a menu of 4, up from item 0 gives (0 -
    // 1 + 4) % 4 = 3. At most n steps are tried, so separators alone cannot loop forever. Disabled
    // items are stopped on.
    i = (i + delta + n) % n;
    if (!items[size_t(i)].separator()) {
      item_ = i;
      return;
    }
  }
}

void MenuBar::Leave() {
  active_ = false;
  open_ = false;
}

uint16_t MenuBar::Choose(int item) {
  const MenuItem& it = menus_[size_t(current_)].items[size_t(item)];
  // Menu mode goes on after a refused choice; the caller just sees 0.
  if (it.disabled || it.separator()) return 0;
  Leave();
  return it.command;
}

uint16_t MenuBar::HandleEvent(Event& ev) {
  if (!active_) return 0;
  int n = int(menus_.size());
  if (ev.kind == EventKind::kKey) {
    uint16_t k = ev.key;
    ev.Clear();
    // Item keys come before the navigation keys below, so an item's own key wins even over an
    // arrow or Enter.
    if (uint16_t cmd = CommandForKey(k)) {
      Leave();
      return cmd;
    }
    switch (k) {
      case key::kEsc:
        if (open_ && from_bar_)
          open_ = false;
        else
          Leave();
        return 0;
      case key::kLeft:
      case key::kRight: {
        // Left adds n - 1 instead of subtracting 1: from menu 0 of 3 that is (0 + 2) % 3 = 2, the
        // last one.
        int next = (current_ + (k == key::kRight ? 1 : n - 1)) % n;
        if (open_)
          Open(next);
        else
          current_ = next;
        return 0;
      }
      case key::kUp:
      case key::kDown:
        if (!open_)
          Open(current_);
        else
          MoveItem(k == key::kDown ? 1 : -1);
        return 0;
      case key::kHome:
      case key::kEnd:
        if (open_) {
          item_ = k == key::kHome ? -1 : 0;
          MoveItem(k == key::kHome ? 1 : -1);
        }
        return 0;
      case key::kEnter:
        if (!open_) {
          Open(current_);
          return 0;
        }
        return item_ >= 0 ? Choose(item_) : 0;
      default:
        break;
    }
    // Titles are tried before the open menu's items, so an Alt letter shared by both switches
    // menus.
    int m = MenuForKey(k);
    if (m >= 0 && (key::AltLetter(k) || k == key::kAltSpace)) {
      Open(m);
      return 0;
    }
    if (open_) {
      // The event was cleared above, hence the fresh one built from k for ItemMatches.
      const auto& items = menus_[size_t(current_)].items;
      for (size_t i = 0; i < items.size(); ++i)
        if (ItemMatches(items[i], Event::Key(k), true)) return Choose(int(i));
    } else if (k >= 32 && k < 0x100) {
      for (int i = 0; i < n; ++i) {
        uint8_t hot = HotLetter(menus_[size_t(i)].title);
        if (hot && hot == UpperCase(uint8_t(k))) {
          Open(i);
          return 0;
        }
      }
    }
    return 0;
  }
  if (ev.kind == EventKind::kMouseDown) {
    Point p = ev.mouse;
    ev.Clear();
    if (p.y == bounds_.ay) {
      for (int i = 0; i < n; ++i) {
        // A title's clickable span includes the blank on either side, as Draw paints it.
        int x = TitleX(i);
        if (p.x >= x && p.x < x + CStrLen(menus_[size_t(i)].title) + 2) {
          from_bar_ = false;
          Open(i);
          return 0;
        }
      }
      Leave();
      return 0;
    }
    if (open_) {
      Rect r = BoxRect(current_);
      if (r.Contains(p)) {
        // Row 0 of the box is the frame, so the items start one row below it. Clicks on the frame
        // or the outer blanks are swallowed and leave the menu open.
        int i = p.y - r.ay - 1;
        const auto& items = menus_[size_t(current_)].items;
        if (i >= 0 && i < int(items.size()) && p.x > r.ax + 1 && p.x < r.bx - 2) {
          if (items[size_t(i)].separator()) return 0;
          item_ = i;
          return Choose(i);
        }
        return 0;
      }
    }
    Leave();
    return 0;
  }
  // Other kinds, such as kTerminate, stay uncleared for the caller.
  if (ev.kind == EventKind::kMouseUp || ev.kind == EventKind::kMouseMove) ev.Clear();
  return 0;
}

uint16_t MenuBar::HelpCtx() const {
  if (!active_) return 0;
  const Menu& m = menus_[size_t(current_)];
  if (open_ && item_ >= 0) return m.items[size_t(item_)].help_ctx;
  return m.help_ctx;
}

void MenuBar::Draw(CellBuffer& buf) const {
  buf.Fill({bounds_.ax, bounds_.ay, bounds_.bx, bounds_.ay + 1}, ' ', kNormalAttr);
  for (int i = 0; i < int(menus_.size()); ++i) {
    const Menu& m = menus_[size_t(i)];
    int x = TitleX(i);
    int l = CStrLen(m.title);
    if (x + l >= bounds_.bx) break;
    bool sel = active_ && i == current_;
    uint8_t attr = sel ? kSelectedAttr : kNormalAttr;
    uint8_t hot = sel ? kSelectedHotAttr : kHotAttr;
    buf.Put(x, bounds_.ay, ' ', attr);
    buf.PutCText(x + 1, bounds_.ay, m.title, attr, hot);
    buf.Put(x + l + 1, bounds_.ay, ' ', attr);
  }
  if (!active_ || !open_) return;
  // The shadow recolours the two columns right of the box and the row below it, leaving their
  // characters readable, so whatever lies under the menu must be drawn before this.
  Rect r = BoxRect(current_);
  int w = r.width();
  const auto& items = menus_[size_t(current_)].items;
  // Shadow, then the box.
  for (int y = r.ay + 1; y <= r.by; ++y)
    for (int x = r.ax + 2; x < r.bx + 2; ++x)
      if (y >= r.by || x >= r.bx) buf.SetAttr(x, y, kShadowAttr);
  // A blank column at either side, the single frame inside it.
  buf.Fill(r, ' ', kNormalAttr);
  int l = r.ax + 1, rr = r.bx - 2;
  buf.Put(l, r.ay, 0xDA, kNormalAttr);
  buf.Put(rr, r.ay, 0xBF, kNormalAttr);
  buf.Put(l, r.by - 1, 0xC0, kNormalAttr);
  buf.Put(rr, r.by - 1, 0xD9, kNormalAttr);
  for (int x = l + 1; x < rr; ++x) {
    buf.Put(x, r.ay, 0xC4, kNormalAttr);
    buf.Put(x, r.by - 1, 0xC4, kNormalAttr);
  }
  for (int i = 0; i < int(items.size()); ++i) {
    int y = r.ay + 1 + i;
    const MenuItem& it = items[size_t(i)];
    if (it.separator()) {
      buf.Put(l, y, 0xC3, kNormalAttr);
      for (int x = l + 1; x < rr; ++x) buf.Put(x, y, 0xC4, kNormalAttr);
      buf.Put(rr, y, 0xB4, kNormalAttr);
      continue;
    }
    bool sel = i == item_;
    // Disabled outranks selected, so a disabled item keeps its colour under the highlight.
    uint8_t attr = it.disabled ? kDisabledAttr : sel ? kSelectedAttr : kNormalAttr;
    uint8_t hot = it.disabled ? kDisabledAttr : sel ? kSelectedHotAttr : kHotAttr;
    buf.Put(l, y, 0xB3, kNormalAttr);
    buf.Put(rr, y, 0xB3, kNormalAttr);
    buf.Fill({l + 1, y, rr, y + 1}, ' ', attr);
    buf.PutCText(r.ax + 3, y, it.name, attr, hot);
    if (!it.key_text.empty())
      buf.PutText(r.ax + w - 3 - int(it.key_text.size()), y, it.key_text, attr);
  }
}

}  // namespace tui
