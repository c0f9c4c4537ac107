// The test's end of a line whose other end is a program: everything the
// program sends is kept (raw bytes) and rendered into a Screen by a
// background thread; the test sends keys and waits for what it expects.
//
// Waits never sleep a fixed time: they return as soon as the condition
// holds, or false at the time-out. Time-outs default to DefaultTimeout(),
// which the environment variable CALPRV_TEST_TIMEOUT_SCALE multiplies (for
// sanitizer builds and slow machines).
//
// A Peer is not copyable; its methods may be called from any one test
// thread while the pump thread runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "tools/rig/screen.h"

namespace rig {

using Duration = std::chrono::milliseconds;

// 10 seconds times CALPRV_TEST_TIMEOUT_SCALE (default 1).
Duration DefaultTimeout();
// `d` times CALPRV_TEST_TIMEOUT_SCALE.
Duration Scaled(Duration d);

enum class Key {
  Enter, Esc, Tab, ShiftTab, Backspace,
  Up, Down, Left, Right, Home, End, Insert, Delete, PageUp, PageDown,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
};

// Polls `cond` (a file another process writes, say) every `every` until it
// holds or `timeout` passes; gives its last value.
bool WaitUntil(const std::function<bool()>& cond, Duration timeout = DefaultTimeout(),
               Duration every = Duration(10));

// The bytes an xterm sends for `key`; `app_cursor` selects the cursor-key
// application mode (ESC O A) that a curses program switches on.
std::string KeyBytes(Key key, bool app_cursor);

class Peer {
 public:
  virtual ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Writes all of `bytes` to the program (waits while the line is full, up
  // to the default time-out). False once the line is closed or gone.
  bool Send(std::string_view bytes);
  // Keys as an xterm sends them, in the mode the program has set.
  bool Key(rig::Key k, int times = 1);
  // Alt with a letter: ESC followed by the letter, in one write.
  bool Alt(char letter);
  // Mouse, 1-based cell: press and release of `button` (0 left) in one write,
  // SGR (1006) encoded when the program enabled it, X10 otherwise.
  bool Click(int col, int row, int button = 0);
  bool MouseDown(int col, int row, int button = 0);
  bool MouseUp(int col, int row, int button = 0);
  // Motion with the left button held (a drag step).
  bool MouseDrag(int col, int row);

  // A snapshot of the screen as it is now.
  ScreenShot Screen() const;
  // The screen as it stood when the first `bytes` bytes had arrived (for
  // "what did the caller see before X"); rendered afresh, terminal answers
  // dropped.
  ScreenShot ScreenUpTo(size_t bytes) const;

  bool WaitFor(const std::function<bool(const ScreenShot&)>& pred, Duration timeout = DefaultTimeout());
  bool WaitForText(std::string_view utf8, Duration timeout = DefaultTimeout());
  bool WaitForNoText(std::string_view utf8, Duration timeout = DefaultTimeout());
  // Until `bytes` appears in the raw stream at or after `from`.
  bool WaitForRaw(std::string_view bytes, size_t from = 0, Duration timeout = DefaultTimeout());
  // Until nothing has arrived for `quiet`, counted from the call at the
  // earliest (a screen being drawn is finished). Prefer waiting for the
  // text you expect; use this before checking cells that change late.
  bool Settle(Duration quiet = Duration(150), Duration timeout = DefaultTimeout());
  // Until the other side has closed or shut the line down.
  bool WaitForEof(Duration timeout = DefaultTimeout());

  // Every byte received so far, and from an offset on.
  std::string Raw() const;
  std::string RawFrom(size_t offset) const;
  size_t RawSize() const;
  bool Eof() const;

  // Modes the program switched on, as read from its output.
  bool AppCursorKeys() const;
  bool SgrMouse() const;
  bool MouseEnabled() const;

 protected:
  Peer(int cols, int rows, Encoding encoding, bool answer_queries);
  // Starts the pump on `fd` (made non-blocking; not owned by the Peer).
  void Attach(int fd);
  // Stops the pump; the descriptor stays open. Safe to call twice.
  void Detach();
  // Resizes the rendering screen (the caller tells the program itself).
  void ResizeScreen(int cols, int rows);
  int fd() const { return fd_; }

 private:
  void Pump();
  void ScanModes(std::string_view bytes);
  bool WriteAll(std::string_view bytes);
  bool Mouse(int button, int col, int row, bool release);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  int cols_;
  int rows_;
  const Encoding encoding_;
  rig::Screen screen_;
  std::string raw_;
  bool eof_ = false;
  std::chrono::steady_clock::time_point last_data_;
  // Mode scanner state (pump thread only, results under mu_).
  int scan_state_ = 0;
  std::string scan_params_;
  bool app_cursor_ = false;
  bool sgr_mouse_ = false;
  bool mouse_on_ = false;

  int fd_ = -1;
  bool is_socket_ = false;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace rig
