// The application: menu bar on the top row, status line on the bottom row,
// the desktop (pattern 0xB0 in 0x71) between them, and the modal dialogs
// run over the desktop. Dialog bounds are relative to the desktop's top
// left corner, so a dialog's row y is screen row y + 1.
//
// Outside menu mode the status line sees every key and click first (Alt-X
// gives Quit, F10 Menu), also while a dialog runs; the dialog ignores
// commands other than its closing ones, and the menus are not reachable
// from inside it. The base event handler ends Run on Quit and opens the menu bar on
// Menu.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tui/dialog.h"
#include "tui/event.h"
#include "tui/menu_bar.h"
#include "tui/status_line.h"
#include "tui/terminal.h"

namespace tui {

class Application {
 public:
  explicit Application(Terminal* terminal);
  virtual ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Builds the menu bar and status line through the factories; call once
  // after construction. Called again when the terminal changes its size.
  void InitScreen();
  // The event loop, until a Quit gets through or the terminal goes.
  void Run();
  // Runs `dialog` modally; gives the command that ended it (Cancel when the
  // terminal went away meanwhile).
  uint16_t ExecView(Dialog* dialog);

  // Commands arrive here as kCommand events.
  virtual void HandleEvent(Event& ev);

  Rect DesktopRect() const;
  bool terminated() const { return terminated_; }
  MenuBar* menu_bar() const { return menu_bar_.get(); }
  StatusLine* status_line() const { return status_line_.get(); }
  // Draws the whole screen as it stands into `buf` (tests read it).
  void DrawScreen(CellBuffer& buf, bool* cursor_visible, Point* cursor, bool* overwrite) const;

 protected:
  virtual std::unique_ptr<MenuBar> InitMenuBar(Rect r);
  virtual std::unique_ptr<StatusLine> InitStatusLine(Rect r);
  void EndRun() { running_ = false; }

 private:
  void Redraw();
  uint16_t HelpCtx() const;
  // Next event with the status line's translation applied.
  // `timeout_ms` >= 0: an event of kind kNothing when none came in time.
  Event GetEvent(int timeout_ms = -1);

  Terminal* terminal_;
  std::unique_ptr<MenuBar> menu_bar_;
  std::unique_ptr<StatusLine> status_line_;
  std::vector<Dialog*> modal_;
  bool running_ = false;
  bool terminated_ = false;
};

}  // namespace tui
