// A modal dialog: a double frame with its title centred and a close box,
// movable by dragging the top frame line, with a shadow; the controls in
// insertion order, which is also the Tab order and the order of their data.
//
// Keys go to the focused control first, then round the hot keys of all
// controls (the last added first), then to the dialog: Tab / Shift-Tab move the focus, Enter presses
// the focused button or else the default one, Esc and the close box end the
// dialog with Cancel. The commands OK, Cancel, Yes and No end it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tui/cell_buffer.h"
#include "tui/event.h"
#include "tui/geometry.h"
#include "tui/view.h"

namespace tui {

class Dialog {
 public:
  // `bounds` relative to the desktop.
  Dialog(Rect bounds, std::string title);
  ~Dialog();
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  // Takes the view; returns it for links and tests.
  View* Add(std::unique_ptr<View> view);
  template <class T, class... Args>
  T* Make(Args&&... args) {
    return static_cast<T*>(Add(std::make_unique<T>(std::forward<Args>(args)...)));
  }
  size_t count() const { return views_.size(); }
  View* At(size_t index) const { return views_[index].get(); }  // from 0

  View* focused() const { return focused_; }
  void Focus(View* view);  // a selectable view of this dialog
  void FocusNext(bool forward);

  // Bytes of all controls in their order.
  size_t DataSize() const;
  void SetData(const uint8_t* in);
  void GetData(uint8_t* out) const;

  // `desktop` is the screen rectangle of the desktop; events carry screen
  // positions.
  void HandleEvent(Event& ev, Rect desktop);
  void Draw(CellBuffer& buf, Rect desktop) const;
  uint16_t HelpCtx() const;
  // Screen position of the focused control's cursor, if it shows one.
  bool Cursor(Rect desktop, Point* screen, bool* overwrite) const;

  const Rect& bounds() const { return bounds_; }
  const std::string& title() const { return title_; }
  bool ended() const { return ended_; }
  // `command` also ends the dialog (a button that opens another window
  // over it, after which the caller resumes it).
  void EndOn(uint16_t command) { extra_ends_.push_back(command); }
  uint16_t end_command() const { return end_command_; }
  void EndModal(uint16_t command);
  // Runs again after it ended.
  void Resume() { ended_ = false; }
  // Asked before the dialog ends with `command`; false keeps it running (a
  // check that refused what the dialog was closed with).
  void SetCanEnd(std::function<bool(uint16_t command)> can_end) { can_end_ = std::move(can_end); }
  // While it runs, `idle` is called whenever `every_ms` pass without an
  // event (and after each event), so that it can show what goes on.
  void SetIdle(int every_ms, std::function<void()> idle) {
    idle_ms_ = every_ms;
    idle_ = std::move(idle);
  }
  int idle_ms() const { return idle_ms_; }
  void Idle() const {
    if (idle_) idle_();
  }
  // A button was pressed or a view asks for a command.
  void Command(uint16_t command);
  // True when `b` draws and acts as the default button now.
  bool IsDefault(const Button* b) const;
  bool dragging() const { return dragging_; }

 private:
  Rect bounds_;
  std::string title_;
  std::vector<std::unique_ptr<View>> views_;
  View* focused_ = nullptr;
  bool ended_ = false;
  uint16_t end_command_ = 0;
  std::vector<uint16_t> extra_ends_;
  bool dragging_ = false;
  std::function<bool(uint16_t)> can_end_;
  int idle_ms_ = 0;
  std::function<void()> idle_;
  Point drag_anchor_;  // the grab point relative to the dialog
};

}  // namespace tui
