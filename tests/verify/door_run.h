// One run of the real door for the verification tests: a BBS directory and
// the door's own directory under a fresh temporary directory, the caller on
// COM1 (a pseudo-terminal line rendered as his ANSI terminal, or a socket
// pair), the check modem on COM3 (a scripted Hayes modem), the door itself
// on a pseudo-terminal of its own (the sysop's local screen), the clock
// fixed so that the log's stamps are known.
//
//   DoorRun run;                        // defaults: see Setup
//   run.setup.config.FailureAction = 1;
//   run.modem.On("ATD", "BUSY", rig::Duration(300));
//   run.Start();
//   ASSERT_TRUE(run.caller().WaitForText("Do you wish to continue?"));
//   ...
//   EXPECT_TRUE(run.WaitExit());
//   EXPECT_EQ(run.LogLines(), (std::vector<std::string>{"Callprover activated", ...}));
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/config_record.h"
#include "tools/rig/caller.h"
#include "tools/rig/modem.h"
#include "tools/rig/peer.h"
#include "tools/rig/pty_process.h"
#include "tools/rig/screen.h"
#include "tools/rig/temp_dir.h"

namespace verify_test {

struct Setup {
  config::ConfigRecord config;  // SetDefaults, ComPort 3, log in the door's directory
  std::string user = "John Caller";
  std::string sysop = "Sam Sysop";
  uint16_t baud = 9600;
  bool ansi = true;
  uint16_t security = 50;
  uint16_t minutes = 60;
  uint16_t inactivity = 300;
  bool local_option = false;     // -L
  bool socket_caller = false;    // the caller on fd:N instead of a pty line
  std::string socket_device = "fd";  // with socket_caller (or caller_fd): the FOSSIL
                                     // device on it, "fd", "telnet" or "telnet,negotiate"
  int caller_fd = -1;            // a caller the test connected itself: this socket is
  rig::Peer* caller_peer = nullptr;  // inherited by the door, `caller_peer` is his end
  // The caller's terminal as CallerScreen renders it: an ANSI-BBS terminal;
  // rig::Encoding::Cp437 an xterm showing code page 437, Utf8 a UTF-8 xterm.
  rig::Encoding caller_terminal = rig::Encoding::BbsCp437;
  bool socket_modem = false;     // the check modem on fd:N, played by the test
                                 // through socketModem() (lowering its DTR shuts
                                 // the socket down); `modem` is then unused
  bool num_file = false;         // lay out CALPRV.NUM with `num_text`
  std::string num_text;
  std::vector<std::pair<std::string, std::string>> env;  // more environment
  // The check line: `modem` bound by FOSSIL_COM3 in the environment, unless
  // `modem_env` is false (CALPRV.LINE's own line, say); `line_file`, when
  // set, laid out as CALPRV.LINE.
  bool modem_env = true;
  std::string line_file;
};

class DoorRun {
 public:
  DoorRun();
  ~DoorRun();

  Setup setup;
  rig::ScriptedModem modem;

  // Lays the files out (from `setup`) and starts the door.
  void Start();

  // The caller's end (a ScriptedCaller or a SocketCaller). Its own screen
  // is an xterm's; CallerScreen() is what his terminal (setup.caller_terminal)
  // shows.
  rig::Peer& caller();
  // The caller drops his line.
  void HangUpCaller();
  // The check modem's end when `setup.socket_modem` is set.
  rig::SocketCaller& socketModem() { return *socket_modem_; }
  // Everything the door sent the caller, rendered as an ANSI-BBS terminal
  // (the kind BBS callers use, after the PC's ANSI driver) renders it:
  // there, erasing the screen (ESC [2J, or a form feed on a plain
  // terminal) also puts the cursor home, where an xterm leaves it in place.
  rig::ScreenShot CallerScreen(size_t upto = std::string::npos) const;
  // The same stream on another kind of terminal.
  rig::ScreenShot CallerScreenOn(rig::Encoding terminal, size_t upto = std::string::npos) const;
  // Waits until the caller's terminal satisfies `pred` (polls the stream).
  bool WaitCaller(const std::function<bool(const rig::ScreenShot&)>& pred,
                  rig::Duration timeout = rig::DefaultTimeout()) const;
  bool WaitCallerText(const std::string& utf8, rig::Duration timeout = rig::DefaultTimeout()) const;
  // The door's own terminal: the local screen.
  rig::PtyProcess& door() { return *door_; }

  // Waits for the door to end; true when it ended with exit code 0 and all
  // it drew on its own terminal has been read.
  bool WaitExit(rig::Duration timeout = rig::Scaled(rig::Duration(20000)));

  // The log's lines without their stamps; every line is checked to carry
  // the fixed clock's stamp and a CR LF.
  std::vector<std::string> LogLines() const;
  std::string LogText() const;
  // CALPRV.NUM as it is now ("" when absent), and whether it exists.
  std::string NumFile() const;
  bool NumFileExists() const;
  // EXITINFO.BBS as laid out, and as it is now.
  const std::string& ExitInfoBefore() const { return exitinfo_before_; }
  std::string ExitInfoNow() const;

  const std::string& home() const { return home_; }
  const std::string& bbs() const { return bbs_; }

  // The stamp of every log line under the fixed clock.
  static const char* Stamp();

 private:
  rig::TempDir dir_;
  std::string home_, bbs_;
  std::unique_ptr<rig::ScriptedCaller> pty_caller_;
  std::unique_ptr<rig::SocketCaller> socket_caller_;
  std::unique_ptr<rig::SocketCaller> socket_modem_;
  std::unique_ptr<rig::PtyProcess> door_;
  std::string exitinfo_before_;
};

// Types `text` one key at a time, each after the echo of the one before
// (what a caller at a keyboard does).
bool TypeKeys(rig::Peer& peer, const std::string& text);

}  // namespace verify_test
