/*
 * Runs a text-mode application: draws the screen, reads events and hands them to the menu bar, a
 * modal dialog or the command handler. Run is the main loop, and ExecView is a nested loop for one
 * dialog, with modal_ as the stack of open ones. Both draw through Redraw and read through
 * GetEvent, which turns status-line keys into commands and records termination in terminated_.
 */
#include "tui/application.h"

#include "tui/commands.h"
#include "tui/keys.h"

namespace tui {
namespace {

constexpr uint8_t kDesktopChar = 0xB0;
constexpr uint8_t kDesktopAttr = 0x71;

}  // namespace

Application::Application(Terminal* terminal) : terminal_(terminal) {}

Application::~Application() = default;

// Must be called before the bars can appear: Redraw repeats it after a resize, but only if a
// status line exists. It builds both bars anew.
void Application::InitScreen() {
  int w = terminal_->Width(), h = terminal_->Height();
  menu_bar_ = InitMenuBar({0, 0, w, 1});
  status_line_ = InitStatusLine({0, h - 1, w, h});
}

std::unique_ptr<MenuBar> Application::InitMenuBar(Rect r) {
  return std::make_unique<MenuBar>(r, std::vector<Menu>{});
}

std::unique_ptr<StatusLine> Application::InitStatusLine(Rect r) {
  return std::make_unique<StatusLine>(r, std::vector<StatusItem>{});
}

// The lower and right edges are exclusive: on an 80 by 25 screen this is {0, 1, 80, 24}, rows 1 to
// 23, between the menu bar and the status line.
Rect Application::DesktopRect() const {
  return {0, 1, terminal_->Width(), terminal_->Height() - 1};
}

uint16_t Application::HelpCtx() const {
  if (menu_bar_ && menu_bar_->active()) return menu_bar_->HelpCtx();
  if (!modal_.empty()) return modal_.back()->HelpCtx();
  return 0;
}

void Application::DrawScreen(CellBuffer& buf, bool* cursor_visible, Point* cursor,
                             bool* overwrite) const {
  Rect desk = DesktopRect();
  // Painted from back to front: later dialogs cover earlier ones, and the menu bar comes last so
  // that it lies over them.
  buf.Fill(desk, kDesktopChar, kDesktopAttr);
  for (Dialog* d : modal_) d->Draw(buf, desk);
  if (status_line_) status_line_->Draw(buf, HelpCtx());
  if (menu_bar_) menu_bar_->Draw(buf);
  *cursor_visible = false;
  *overwrite = false;
  // The top dialog owns the cursor, except while the menu is active. `cursor` is not set here
  // otherwise, so it counts only when visible.
  if (!modal_.empty() && !(menu_bar_ && menu_bar_->active()))
    *cursor_visible = modal_.back()->Cursor(desk, cursor, overwrite);
}

void Application::Redraw() {
  if (status_line_ && (status_line_->bounds().by != terminal_->Height() ||
                       status_line_->bounds().bx != terminal_->Width()))
    InitScreen();
  CellBuffer buf(terminal_->Width(), terminal_->Height());
  bool visible;
  Point cursor;
  bool overwrite;
  DrawScreen(buf, &visible, &cursor, &overwrite);
  terminal_->Show(buf, visible, cursor, overwrite);
}

Event Application::GetEvent(int timeout_ms) {
  Event ev = timeout_ms < 0 ? terminal_->NextEvent() : terminal_->NextEventWithin(timeout_ms);
  if (ev.kind == EventKind::kTerminate) {
    // Not reset here, so later calls of Run and ExecView return at once.
    terminated_ = true;
    return ev;
  }
  // An active menu gets its keys untranslated.
  if (menu_bar_ && menu_bar_->active()) return ev;
  if (status_line_) {
    if (uint16_t cmd = status_line_->Translate(ev)) return Event::Command(cmd);
  }
  return ev;
}

void Application::HandleEvent(Event& ev) {
  if (ev.kind != EventKind::kCommand) return;
  if (ev.command == cmQuit) {
    EndRun();
    ev.Clear();
  } else if (ev.command == cmMenu) {
    if (menu_bar_) menu_bar_->Activate(0, false);
    ev.Clear();
  }
}

void Application::Run() {
  running_ = !terminated_;
  // An active menu takes every event first. Otherwise a key is tried as a menu command's shortcut,
  // then as a menu's own key; what remains goes to HandleEvent.
  while (running_ && !terminated_) {
    Redraw();
    Event ev = GetEvent();
    if (ev.kind == EventKind::kTerminate) break;
    if (menu_bar_ && menu_bar_->active()) {
      uint16_t cmd = menu_bar_->HandleEvent(ev);
      // 0 means the menu has chosen no command yet.
      if (cmd == 0) continue;
      ev = Event::Command(cmd);
    } else if (menu_bar_ && ev.kind == EventKind::kKey) {
      if (uint16_t cmd = menu_bar_->CommandForKey(ev.key)) {
        ev = Event::Command(cmd);
      } else {
        int m = menu_bar_->MenuForKey(ev.key);
        if (m >= 0) {
          menu_bar_->Activate(m, true);
          continue;
        }
      }
    } else if (menu_bar_ && ev.kind == EventKind::kMouseDown && ev.mouse.y == 0) {
      menu_bar_->Activate(0, true);
      menu_bar_->HandleEvent(ev);  // opens the title under the mouse, or leaves
      continue;
    }
    HandleEvent(ev);
  }
}

// `dialog` is borrowed and must outlive the call. A dialog that has already ended returns its
// command without being shown.
uint16_t Application::ExecView(Dialog* dialog) {
  if (terminated_) return cmCancel;
  modal_.push_back(dialog);
  while (!dialog->ended()) {
    Redraw();
    Event ev = dialog->idle_ms() > 0 ? GetEvent(dialog->idle_ms()) : GetEvent();
    if (ev.kind == EventKind::kTerminate) {
      dialog->EndModal(cmCancel);
      break;
    }
    dialog->HandleEvent(ev, DesktopRect());
    // Idle runs after each event as well as after a time-out.
    if (dialog->idle_ms() > 0 && !dialog->ended()) dialog->Idle();
  }
  // Removed before the redraw, so that the closed dialog is no longer painted.
  modal_.pop_back();
  if (!terminated_) Redraw();
  return dialog->end_command();
}

}  // namespace tui
