// A program started on a new pseudo-terminal, as a sysop would start it in
// a terminal window: the pty slave is its controlling terminal and its
// standard input, output and error; the test side (a Peer) renders what it
// draws and types its keys.
//
//   rig::ProcessOptions o;
//   o.program = dir.path() + "/calpcfg";
//   rig::PtyProcess p(o);
//   ASSERT_TRUE(p.WaitForText("Callprover")) << p.Screen().Dump();
//   p.Alt('x');
//   auto st = p.WaitExit();
//   ASSERT_TRUE(st && st->exited && st->code == 0);
//
// The environment is the test's own, without COLUMNS, LINES, LC_* and
// FOSSIL_COM*, plus TERM=xterm-256color, LANG and LC_ALL C.UTF-8, plus
// CALPRV_TEST_PAUSE_SCALE=kPauseScale unless the test's environment sets it
// (the door's fixed pauses shortened: a test that measures a pause sets
// "1"), plus `env` (which overrides all of these). The window is cols x rows.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/rig/peer.h"

namespace rig {

// The factor of the door's fixed pauses in the programs started here.
inline constexpr const char* kPauseScale = "0.05";

struct ProcessOptions {
  std::string program;                 // path of the executable
  std::vector<std::string> args;       // after argv[0] (which is `program`)
  std::vector<std::pair<std::string, std::string>> env;  // added or replaced
  std::string workDir;                 // empty: the test's own
  int cols = 80;
  int rows = 25;
  // Utf8 for a curses program; Cp437 when the program's terminal is a
  // caller's line (the door on `stdio`).
  Encoding encoding = Encoding::Utf8;
  // Descriptors the child inherits under the same numbers (FD_CLOEXEC is
  // cleared in the child only); every other descriptor above 2 is closed.
  std::vector<int> passFds;
  // Answer terminal queries (cursor position report, device attributes) as
  // an xterm would.
  bool answerQueries = true;
};

struct ExitStatus {
  bool exited = false;  // ended by exit(); `code` holds the status
  int code = -1;
  int signal = 0;       // the signal that killed it, when !exited
  std::string Str() const;  // "exit 0", "signal 9"
};

class PtyProcess : public Peer {
 public:
  // Starts the program; throws std::runtime_error when it cannot (no pty,
  // the program cannot be executed).
  explicit PtyProcess(const ProcessOptions& options);
  // Kills a program still running (SIGKILL) and reaps it.
  ~PtyProcess() override;

  pid_t pid() const { return pid_; }
  // True until the program has ended (reaps it when it has).
  bool Running();
  // Waits for the end; nullopt at the time-out (the program runs on).
  std::optional<ExitStatus> WaitExit(Duration timeout = DefaultTimeout());
  void Kill(int sig);
  // Closes the pty master: the kernel sends SIGHUP to the program's session,
  // as when a terminal window is closed or a line drops. Output sent after
  // this is not seen.
  void HangUp();
  // Resizes the window: the rendering screen and the pty (the kernel sends
  // SIGWINCH to the program), as when a terminal window is resized.
  void Resize(int cols, int rows);

  // From /proc while the program runs (-1 once it has ended): CPU time in
  // seconds (user + system), and the number of write-type system calls.
  double CpuSeconds() const;
  long WriteCalls() const;

 private:
  void Reap(int status);

  pid_t pid_ = -1;
  int master_ = -1;
  std::optional<ExitStatus> status_;
};

}  // namespace rig
