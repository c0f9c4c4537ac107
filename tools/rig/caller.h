// The caller at the far end of the door's line, as a scripted terminal: it
// renders everything the door sends as an ANSI terminal in code page 437
// would (80 x 25), and types keys.
//
// ScriptedCaller is on a pseudo-terminal line (the door gets SlavePath()
// through FOSSIL_COM<n>); SocketCaller is on a socket pair, the door's end
// inherited as `fd:N`.
//
//   rig::ScriptedCaller caller;
//   o.env.push_back(caller.FossilEnv(0));            // FOSSIL_COM1=/dev/pts/N
//   ...
//   rig::SocketCaller sc;
//   o.passFds.push_back(sc.ChildFd());
//   o.env.push_back({"FOSSIL_COM1", sc.FossilValue()});  // "fd:N"
//   rig::PtyProcess door(o);
//   sc.CloseChildEnd();   // so that the door's end closing is seen as EOF
//   ASSERT_TRUE(sc.WaitForText("Enter your phone number")) << sc.Screen().Dump();
#pragma once

#include <string>
#include <utility>

#include "tools/rig/peer.h"
#include "tools/rig/pty_line.h"

namespace rig {

// Both render in Encoding::Cp437 unless told otherwise (BbsCp437 for a
// screen that clears on form feed and homes on ESC[2J, as BBS terminals do).
class ScriptedCaller : public Peer {
 public:
  ScriptedCaller(int cols = 80, int rows = 25, Encoding encoding = Encoding::Cp437);
  ~ScriptedCaller() override;

  const std::string& SlavePath() const { return line_.SlavePath(); }
  std::pair<std::string, std::string> FossilEnv(int port) const { return line_.FossilEnv(port); }
  // The caller drops the line: the door's side of the pty hangs up.
  void HangUp();

 private:
  PtyLine line_;
};

class SocketCaller : public Peer {
 public:
  // Throws std::runtime_error when no socket pair can be had.
  SocketCaller(int cols = 80, int rows = 25, Encoding encoding = Encoding::Cp437);
  ~SocketCaller() override;

  // The door's end, to be passed in ProcessOptions::passFds; -1 once closed.
  int ChildFd() const { return child_; }
  // "fd:N" for FOSSIL_COM<n> (N stays known after CloseChildEnd()).
  std::string FossilValue() const { return "fd:" + std::to_string(child_number_); }
  std::pair<std::string, std::string> FossilEnv(int port) const {
    return {"FOSSIL_COM" + std::to_string(port + 1), FossilValue()};
  }
  // Closes the test's copy of the door's end once the door has started, so
  // that the door closing (or ending) its end is seen as end of file.
  void CloseChildEnd();
  // The caller drops the connection (closes the test's end).
  void HangUp();

 private:
  int own_ = -1;
  int child_ = -1;
  int child_number_ = -1;
};

}  // namespace rig
