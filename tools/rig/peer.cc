/*
 * A background thread polls the descriptor; each chunk it reads is logged, scanned for mode
 * switches and fed to the screen under one mutex, then announced on a condition variable. The
 * waits test their condition under that mutex and test it again after each wake-up. Key and mouse
 * senders copy the mode they need under the mutex, release it, and write to the descriptor from
 * the calling thread. Sends return false before Attach and after Detach, which joins the thread
 * before it forgets the descriptor.
 */
#include "tools/rig/peer.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace rig {
namespace {

using Clock = std::chrono::steady_clock;

double TimeoutScale() {
  // The environment is read once, on the first call; changing the variable later has no effect.
  static const double scale = [] {
    const char* s = std::getenv("CALPRV_TEST_TIMEOUT_SCALE");
    const double v = s ? std::atof(s) : 1.0;
    // atof gives 0 for text that is not a number, so such values, like zero and negative ones,
    // fall back to 1.
    return v > 0 ? v : 1.0;
  }();
  return scale;
}

}  // namespace

// The fraction is cut off: 15 ms at a scale of 0.5 becomes 7 ms.
Duration Scaled(Duration d) { return Duration(static_cast<long long>(d.count() * TimeoutScale())); }

Duration DefaultTimeout() { return Scaled(Duration(10000)); }

// Only the arrows, Home and End depend on `app`; F1 to F4 use ESC O in both modes.
std::string KeyBytes(Key key, bool app) {
  switch (key) {
    case Key::Enter: return "\r";
    case Key::Esc: return "\x1b";
    case Key::Tab: return "\t";
    case Key::ShiftTab: return "\x1b[Z";
    case Key::Backspace: return "\x7f";
    case Key::Up: return app ? "\x1bOA" : "\x1b[A";
    case Key::Down: return app ? "\x1bOB" : "\x1b[B";
    case Key::Right: return app ? "\x1bOC" : "\x1b[C";
    case Key::Left: return app ? "\x1bOD" : "\x1b[D";
    case Key::Home: return app ? "\x1bOH" : "\x1b[H";
    case Key::End: return app ? "\x1bOF" : "\x1b[F";
    case Key::Insert: return "\x1b[2~";
    case Key::Delete: return "\x1b[3~";
    case Key::PageUp: return "\x1b[5~";
    case Key::PageDown: return "\x1b[6~";
    case Key::F1: return "\x1bOP";
    case Key::F2: return "\x1bOQ";
    case Key::F3: return "\x1bOR";
    case Key::F4: return "\x1bOS";
    case Key::F5: return "\x1b[15~";
    case Key::F6: return "\x1b[17~";
    case Key::F7: return "\x1b[18~";
    case Key::F8: return "\x1b[19~";
    case Key::F9: return "\x1b[20~";
    case Key::F10: return "\x1b[21~";
    case Key::F11: return "\x1b[23~";
    case Key::F12: return "\x1b[24~";
  }
  return "";
}

Peer::Peer(int cols, int rows, Encoding encoding, bool answer_queries)
    : cols_(cols), rows_(rows), encoding_(encoding), screen_(cols, rows, encoding), last_data_(Clock::now()) {
  if (answer_queries) {
    // Feed runs with mu_ held, so the sink must not lock it; WriteAll takes no lock for that
    // reason.
    screen_.SetAnswerSink([this](std::string_view s) { WriteAll(s); });
  }
}

Peer::~Peer() { Detach(); }

void Peer::Attach(int fd) {
  fd_ = fd;
  struct stat st{};
  // Decides how WriteAll sends; a failed fstat counts as not a socket.
  is_socket_ = fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
  // WriteAll needs EAGAIN from a full line to keep its deadline; a blocking write could hang past
  // it.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  // The pipe must exist before the thread starts, because Pump polls its read end from the first
  // round.
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
  thread_ = std::thread([this] { Pump(); });
}

// Pump polls without a time limit, so a byte in the wake pipe is what ends it. The join comes
// before the pipe is closed, as the thread still polls it until then. A second call finds nothing
// joinable and both pipe ends at -1.
void Peer::Detach() {
  if (thread_.joinable()) {
    const char c = 1;
    (void)!write(wake_[1], &c, 1);
    thread_.join();
  }
  for (int& w : wake_) {
    if (w >= 0) close(w);
    w = -1;
  }
  fd_ = -1;
}

void Peer::Pump() {
  char buf[65536];
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int n = poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // A requested stop returns without setting eof_, and bytes still unread at that moment are not
    // taken.
    if (fds[1].revents) return;
    if (fds[0].revents == 0) continue;
    // A hang-up or error may be flagged without POLLIN; reading anyway takes what is left and then
    // reports the end.
    const ssize_t got = read(fd_, buf, sizeof buf);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) break;  // end of file, EIO (pty slave closed), reset
    std::string_view chunk(buf, static_cast<size_t>(got));
    {
      // Log, modes and screen change in one locked step, so a waiter never sees one of them ahead
      // of the others.
      std::lock_guard<std::mutex> lock(mu_);
      raw_.append(chunk);
      ScanModes(chunk);
      screen_.Feed(chunk);
      last_data_ = Clock::now();
    }
    cv_.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    eof_ = true;
  }
  cv_.notify_all();
}

// Follows DEC private mode sets and resets (ESC [ ? n ; n h / l) for the key
// and mouse encodings the program asked for. Runs under mu_.
void Peer::ScanModes(std::string_view bytes) {
  // States: 0 plain, 1 after ESC, 2 after ESC [, 3 collecting parameters after ESC [ ?. They
  // persist between calls, so a sequence split across two reads is still recognised.
  for (char c : bytes) {
    switch (scan_state_) {
      case 0:
        if (c == '\x1b') scan_state_ = 1;
        break;
      case 1:
        scan_state_ = c == '[' ? 2 : (c == '\x1b' ? 1 : 0);
        break;
      case 2:
        if (c == '?') {
          scan_state_ = 3;
          scan_params_.clear();
        } else {
          scan_state_ = c == '\x1b' ? 1 : 0;
        }
        break;
      case 3:
        if ((c >= '0' && c <= '9') || c == ';') {
          scan_params_.push_back(c);
        } else {
          if (c == 'h' || c == 'l') {
            const bool on = c == 'h';
            size_t pos = 0;
            // With "1;1006" the first round takes 1 and moves pos to 2, the second takes 1006 and
            // moves it to 7, past the size of 6. An empty parameter reads as 0 and matches no
            // mode.
            while (pos <= scan_params_.size()) {
              size_t end = scan_params_.find(';', pos);
              if (end == std::string::npos) end = scan_params_.size();
              const int mode = std::atoi(scan_params_.substr(pos, end - pos).c_str());
              if (mode == 1) app_cursor_ = on;
              if (mode == 1006) sgr_mouse_ = on;
              // The four tracking modes share one flag; the last set or reset wins.
              if (mode == 9 || mode == 1000 || mode == 1002 || mode == 1003) mouse_on_ = on;
              pos = end + 1;
            }
          }
          scan_state_ = c == '\x1b' ? 1 : 0;
        }
        break;
    }
  }
}

// One deadline covers the whole buffer, however many partial writes it takes. False can come after
// some of the bytes have already gone out.
bool Peer::WriteAll(std::string_view bytes) {
  if (fd_ < 0) return false;
  const auto deadline = Clock::now() + DefaultTimeout();
  size_t done = 0;
  while (done < bytes.size()) {
    // On a socket whose other end is gone, MSG_NOSIGNAL gives an EPIPE error instead of a SIGPIPE
    // that would by default end the test; write has no such flag.
    const ssize_t n = is_socket_ ? ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                                 : ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      const auto left = std::chrono::duration_cast<Duration>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, POLLOUT, 0};
      // Waits in slices of at most 100 ms: with 250 ms left, 100, 100 and 50. The result is
      // ignored because the next write attempt shows the state of the line.
      poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
      continue;
    }
    return false;
  }
  return true;
}

bool Peer::Send(std::string_view bytes) { return WriteAll(bytes); }

// The lock is released before writing: a full line can block the writer, and the pump needs mu_ to
// go on reading. All repeats use the mode found at the start, and a count of zero or less sends
// nothing and gives true.
bool Peer::Key(rig::Key k, int times) {
  std::string bytes;
  {
    std::lock_guard<std::mutex> lock(mu_);
    bytes = KeyBytes(k, app_cursor_);
  }
  for (int i = 0; i < times; ++i)
    if (!WriteAll(bytes)) return false;
  return true;
}

bool Peer::Alt(char letter) { return WriteAll(std::string("\x1b") + letter); }

// Releasing button 0 at column 5, row 3 gives ESC [ < 0;5;3m in SGR form. The older form sends ESC
// [ M and the bytes 35, 37, 35: each is 32 plus a value, and 3 means release whatever the button.
// One byte holds cells up to 223.
bool Peer::Mouse(int button, int col, int row, bool release) {
  bool sgr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    sgr = sgr_mouse_;
  }
  return WriteAll([&] {
    if (sgr) {
      return "\x1b[<" + std::to_string(button) + ";" + std::to_string(col) + ";" + std::to_string(row) +
             (release ? "m" : "M");
    }
    std::string s = "\x1b[M";
    s.push_back(static_cast<char>(32 + (release ? 3 : button)));
    s.push_back(static_cast<char>(32 + col));
    s.push_back(static_cast<char>(32 + row));
    return s;
  }());
}

bool Peer::MouseDown(int col, int row, int button) { return Mouse(button, col, row, false); }
bool Peer::MouseUp(int col, int row, int button) { return Mouse(button, col, row, true); }
// 32 is the motion flag, added to button 0.
bool Peer::MouseDrag(int col, int row) { return Mouse(32, col, row, false); }

bool Peer::Click(int col, int row, int button) {
  bool sgr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    sgr = sgr_mouse_;
  }
  // Press and release in one write, so that curses sees a click.
  std::string both;
  if (sgr) {
    const std::string pos = std::to_string(button) + ";" + std::to_string(col) + ";" + std::to_string(row);
    both = "\x1b[<" + pos + "M\x1b[<" + pos + "m";
  } else {
    // The second round sends 3, the release code of this encoding, which does not name the button.
    for (int b : {button, 3}) {
      both += "\x1b[M";
      both.push_back(static_cast<char>(32 + b));
      both.push_back(static_cast<char>(32 + col));
      both.push_back(static_cast<char>(32 + row));
    }
  }
  return WriteAll(both);
}

ScreenShot Peer::Screen() const {
  std::lock_guard<std::mutex> lock(mu_);
  return screen_.Shot();
}

void Peer::ResizeScreen(int cols, int rows) {
  std::lock_guard<std::mutex> lock(mu_);
  cols_ = cols;
  rows_ = rows;
  screen_.Resize(cols, rows);
}

// The log is copied under the lock and rendered outside it, so a long replay does not hold up the
// pump. The replay uses the present size, even for bytes that came before a resize; a count past
// the log means all of it.
ScreenShot Peer::ScreenUpTo(size_t bytes) const {
  int cols, rows;
  std::string all;
  {
    std::lock_guard<std::mutex> lock(mu_);
    cols = cols_;
    rows = rows_;
    all = raw_;
  }
  rig::Screen fresh(cols, rows, encoding_);
  fresh.Feed(std::string_view(all).substr(0, std::min(bytes, all.size())));
  return fresh.Shot();
}

bool WaitUntil(const std::function<bool()>& cond, Duration timeout, Duration every) {
  const auto deadline = Clock::now() + timeout;
  while (!cond()) {
    if (Clock::now() >= deadline) return cond();
    std::this_thread::sleep_for(every);
  }
  return true;
}

// `pred` runs with mu_ held, so it must not call locking methods such as Screen() or Raw(). It is
// tested before eof_, so text in the program's last output still counts.
bool Peer::WaitFor(const std::function<bool(const ScreenShot&)>& pred, Duration timeout) {
  const auto deadline = Clock::now() + timeout;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (pred(screen_.Shot())) return true;
    if (eof_) return false;
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) return pred(screen_.Shot());
  }
}

bool Peer::WaitForText(std::string_view utf8, Duration timeout) {
  return WaitFor([&](const ScreenShot& s) { return s.Contains(utf8); }, timeout);
}

// Returns true at once if the text has not appeared yet, so wait for it to show first when its
// removal is the point.
bool Peer::WaitForNoText(std::string_view utf8, Duration timeout) {
  const auto deadline = Clock::now() + timeout;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (!screen_.Shot().Contains(utf8)) return true;
    if (eof_) return false;
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) return !screen_.Shot().Contains(utf8);
  }
}

bool Peer::WaitForRaw(std::string_view bytes, size_t from, Duration timeout) {
  const auto deadline = Clock::now() + timeout;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    // A `from` beyond the log is not an error: the wait goes on until the log has grown that far.
    if (from <= raw_.size() && raw_.find(bytes, from) != std::string::npos) return true;
    if (eof_) return false;
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout)
      return from <= raw_.size() && raw_.find(bytes, from) != std::string::npos;
  }
}

bool Peer::Settle(Duration quiet, Duration timeout) {
  const auto start = Clock::now();
  const auto deadline = start + timeout;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    // Quiet counts from the call at the earliest: right after a key the
    // answer may not have begun yet.
    const auto quiet_at = std::max(last_data_, start) + quiet;
    const auto now = Clock::now();
    // End of file counts as settled. With `quiet` at 150 ms, data arriving 100 ms after the call
    // moves the quiet point to 250 ms.
    if (now >= quiet_at || eof_) return true;
    if (now >= deadline) return false;
    cv_.wait_until(lock, std::min(quiet_at, deadline));
  }
}

bool Peer::WaitForEof(Duration timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [this] { return eof_; });
}

std::string Peer::Raw() const {
  std::lock_guard<std::mutex> lock(mu_);
  return raw_;
}

std::string Peer::RawFrom(size_t offset) const {
  std::lock_guard<std::mutex> lock(mu_);
  // substr throws for an offset past the end, hence the test.
  return offset < raw_.size() ? raw_.substr(offset) : std::string();
}

size_t Peer::RawSize() const {
  std::lock_guard<std::mutex> lock(mu_);
  return raw_.size();
}

bool Peer::Eof() const {
  std::lock_guard<std::mutex> lock(mu_);
  return eof_;
}

bool Peer::AppCursorKeys() const {
  std::lock_guard<std::mutex> lock(mu_);
  return app_cursor_;
}

bool Peer::SgrMouse() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sgr_mouse_;
}

bool Peer::MouseEnabled() const {
  std::lock_guard<std::mutex> lock(mu_);
  return mouse_on_;
}

}  // namespace rig
