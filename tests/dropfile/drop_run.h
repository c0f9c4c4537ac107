// The real door under a host's drop files, run by the tests of this
// directory: a directory of its own for each run, the check modem scripted,
// the caller on an inherited socket, a pseudo-terminal or the door's own
// terminal (local, or the caller on stdio).
//
// Each run gets a directory of its own:
//   T/door/   a copy of calprv, its CALPRV.CFG, the log and CALPRV.NUM
//   T/node/   the door's current directory, where the host writes its files
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/bbsfixture/bbsfixture.h"
#include "tools/rig/caller.h"
#include "tools/rig/modem.h"
#include "tools/rig/peer.h"
#include "tools/rig/pty_process.h"
#include "tools/rig/screen.h"
#include "tools/rig/temp_dir.h"

namespace dropfile_test {

using Lines = std::vector<std::string>;
using rig::Duration;

inline constexpr const char* kClock = "2026-03-05 00:00:00";
inline constexpr const char* kStamp = "> 05-Mar 00:00:00      ";
inline const std::string kNumber = "01632960731";
inline const std::string kBullet = "\u25A0 ";

inline Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The DOOR.SYS text with line 15 (the security level) replaced.
inline std::string WithLevelLine(const std::string& text, const std::string& level) {
  size_t at = 0;
  for (int line = 1; line < 15; ++line) at = text.find("\r\n", at) + 2;
  return text.substr(0, at) + level + text.substr(text.find("\r\n", at));
}

enum class CallerKind {
  kLocal,   // the sysop at the door's own terminal
  kSocket,  // a telnet caller on an inherited socket (DOOR32.SYS comm type 2)
  kPty,     // a caller on a serial line, here a pseudo-terminal
  kStdio,   // a caller on the door's own standard input and output (FOSSIL_COM1=stdio)
};

class DropRun {
 public:
  rig::TempDir dir{"dropfile"};
  std::string home = dir.File("door") + "/";
  std::string node = dir.File("node") + "/";
  config::ConfigRecord config = bbsfixture::DefaultConfig(home);
  bbsfixture::Layout host = bbsfixture::DropFileOnly(std::nullopt, std::nullopt);
  CallerKind caller_kind = CallerKind::kSocket;
  int pty_port = 0;  // the FOSSIL port whose FOSSIL_COM<n> names the pty caller
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::string> num_file;

  rig::ScriptedModem modem;
  std::unique_ptr<rig::SocketCaller> socket;
  std::unique_ptr<rig::ScriptedCaller> pty;
  std::unique_ptr<rig::PtyProcess> host_copy;  // a stand-in host holding the socket too
  std::unique_ptr<rig::PtyProcess> door;
  bool host_holds_socket = false;  // start host_copy with the door
  bool stdio_socket = false;       // kStdio: the door inherits the socket too

  DropRun() {
    mkdir(home.c_str(), 0755);
    mkdir(node.c_str(), 0755);
    config.ComPort.assign_clean("3");
    config.InternationalPrefix.assign_clean("00");
    config.CountryName.assign_clean("the United Kingdom");
  }

  // The socket's descriptor number in the door, for DOOR32.SYS line 2
  // (known before the door starts: it inherits it under the same number).
  int SocketNumber() {
    if (!socket) socket = std::make_unique<rig::SocketCaller>();
    return socket->ChildFd();
  }

  void Lay() {
    std::string err;
    ASSERT_TRUE(bbsfixture::WriteBbs(node, host, &err)) << err;
    ASSERT_TRUE(bbsfixture::WriteFile(home + "CALPRV.CFG", bbsfixture::ConfigBytes(config), &err)) << err;
    if (num_file) {
      ASSERT_TRUE(rig::WriteFile(home + "CALPRV.NUM", *num_file));
    }
  }

  // Started through this program (a host's wrapper script) with these
  // arguments, the door's copy in CALPRV; the door itself when empty.
  std::string wrapper;
  std::vector<std::string> wrapper_args;

  void Start(bool lay = true) {
    if (lay) Lay();
    rig::ProcessOptions o;
    o.program = rig::CopyProgram("calprv", home);
    if (!wrapper.empty()) {
      env.push_back({"CALPRV", o.program});
      o.program = wrapper;
      o.args = wrapper_args;
    }
    o.workDir = node;
    o.env = {{"CALPRV_TEST_CLOCK", kClock}, modem.FossilEnv(2)};
    if (caller_kind == CallerKind::kSocket) {
      SocketNumber();
      o.passFds.push_back(socket->ChildFd());
      if (host_holds_socket) {
        // As a BBS keeps its own descriptor of the caller's socket while the
        // door runs.
        rig::ProcessOptions h;
        h.program = "/bin/sleep";
        h.args = {"600"};
        h.passFds = {socket->ChildFd()};
        host_copy = std::make_unique<rig::PtyProcess>(h);
      }
    } else if (caller_kind == CallerKind::kPty) {
      pty = std::make_unique<rig::ScriptedCaller>();
      o.env.push_back(pty->FossilEnv(pty_port));
    } else if (caller_kind == CallerKind::kStdio) {
      o.env.push_back({"FOSSIL_COM1", "stdio"});
      o.encoding = rig::Encoding::Cp437;
      if (stdio_socket) {
        // As WWIV's exec mode STDIO leaves the door the caller's socket.
        SocketNumber();
        o.passFds.push_back(socket->ChildFd());
      }
    }
    for (const auto& e : env) o.env.push_back(e);
    door = std::make_unique<rig::PtyProcess>(o);
    if (socket) socket->CloseChildEnd();
  }

  rig::Peer& Caller() {
    if (caller_kind == CallerKind::kSocket) return *socket;
    if (caller_kind == CallerKind::kPty) return *pty;
    return *door;
  }

  // Consent, country, the number typed and confirmed.
  void ToDialling() {
    rig::Peer& c = Caller();
    ASSERT_TRUE(c.WaitForText("Do you wish to continue?")) << c.Screen().Dump() << door->Screen().Dump();
    ASSERT_TRUE(c.Send("y"));
    ASSERT_TRUE(c.WaitForText("Are you calling from within")) << c.Screen().Dump();
    ASSERT_TRUE(c.Send("y"));
    ASSERT_TRUE(c.WaitForText("Your telephone number :")) << c.Screen().Dump();
    if (caller_kind == CallerKind::kLocal) {
      // The local screen is drawn through curses: judged by what it shows.
      ASSERT_TRUE(c.Send("01632 960731"));
      ASSERT_TRUE(c.WaitForText("01632 960731")) << c.Screen().Dump();
    } else {
      // A caller at a keyboard: each key after the echo of the one before.
      for (char k : std::string("01632 960731")) {
        size_t before = c.RawSize();
        ASSERT_TRUE(c.Send(std::string(1, k)));
        ASSERT_TRUE(c.WaitForRaw(std::string(1, k), before)) << c.Screen().Dump();
      }
    }
    ASSERT_TRUE(c.Send("\r"));
    ASSERT_TRUE(c.WaitForText("Did you enter your number correctly?")) << c.Screen().Dump();
    ASSERT_TRUE(c.Send("y"));
  }

  // The exit code, or -1 when the door did not end by itself.
  int ExitCode() {
    auto st = door->WaitExit(rig::Scaled(Duration(30000)));
    if (!st || !st->exited) return -1;
    return st->code;
  }

  Lines LogLines() const {
    const std::string text = rig::ReadFile(home + "CALPRV.LOG");
    Lines out;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find("\r\n", pos);
      std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      out.push_back(line.compare(0, 23, kStamp) == 0 ? line.substr(23) : "<malformed> " + line);
      if (end == std::string::npos) break;
      pos = end + 2;
    }
    return out;
  }

  // The local screen's rows, trimmed, up to the last that is not blank.
  Lines ScreenRows() const {
    rig::ScreenShot shot = door->Screen();
    Lines rows;
    for (int r = 1; r <= shot.rows(); ++r) {
      std::string t = shot.RowText(r);
      while (!t.empty() && t.back() == ' ') t.pop_back();
      rows.push_back(t);
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
  }

  std::string NodeFile(const std::string& name) const { return rig::ReadFile(node + name); }
};

inline Lines Startup(const std::string& user) { return {"Callprover activated", "Modem response = OK", "Callprovering " + user}; }
inline const Lines kDialBusy = {"Dialling " + kNumber, "Modem response = BUSY"};
inline const Lines kDialNoCarrier = {"Dialling " + kNumber, "Modem response = NO CARRIER", kNumber + " FAILED!"};

}  // namespace dropfile_test
