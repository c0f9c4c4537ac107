// A scripted Hayes modem on a pseudo-terminal line, for the door's check
// modem: it reads command lines ending in CR, records them in order and
// answers them from a small table.
//
//   rig::ScriptedModem modem;                 // "OK" to every AT line
//   modem.On("ATD", "BUSY", Duration(1000));  // dial: BUSY after a second
//   o.env.push_back(modem.FossilEnv(1));      // FOSSIL_COM2=/dev/pts/N
//   ...
//   ASSERT_TRUE(modem.WaitForCommands(2));
//   EXPECT_EQ(modem.Commands()[0], "ATZ");
//
// Replies are framed as a real modem in verbose mode sends them: CR LF
// before and after ("\r\nOK\r\n"); SetFraming changes that. With echo on,
// every received byte is sent straight back, as a modem in E1 does. A rule
// matches a command line by prefix, ignoring ASCII case; the first rule
// that matches answers, and lines that match none get the default reply
// when they start with "AT" (a real modem ignores other lines; a lone CR
// gets nothing). An empty reply means silence. A rule with several replies
// gives them in turn and then keeps repeating the last.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/rig/peer.h"
#include "tools/rig/pty_line.h"

namespace rig {

class ScriptedModem {
 public:
  ScriptedModem();
  ~ScriptedModem();
  ScriptedModem(const ScriptedModem&) = delete;
  ScriptedModem& operator=(const ScriptedModem&) = delete;

  const std::string& SlavePath() const { return line_.SlavePath(); }
  std::pair<std::string, std::string> FossilEnv(int port) const { return line_.FossilEnv(port); }

  // Set before the program starts (they may be changed later; the change
  // applies to the next command line).
  void On(const std::string& prefix, const std::string& reply, Duration delay = Duration(0));
  void On(const std::string& prefix, const std::vector<std::string>& replies, Duration delay = Duration(0));
  // Rule for exactly this line (for instance "" for a lone CR).
  void OnExact(const std::string& line, const std::string& reply, Duration delay = Duration(0));
  void SetDefaultReply(const std::string& reply);  // "OK"; "" for silence
  void SetEcho(bool on);
  void SetSilent(bool silent);  // answers nothing at all (echo included)
  void SetFraming(const std::string& before, const std::string& after);

  // Sends bytes unasked (RING, NO CARRIER...), unframed.
  void Send(const std::string& bytes);

  // Command lines received so far, without their CR (LF bytes dropped).
  std::vector<std::string> Commands() const;
  // Every byte received, as it came.
  std::string Received() const;
  bool WaitForCommands(size_t count, Duration timeout = DefaultTimeout());
  // Everything sent to the program (echo and replies), as it went.
  std::string Sent() const;

  // The modem's line drops (closes the master).
  void HangUp();

 private:
  struct Rule {
    std::string match;
    bool exact;
    std::vector<std::string> replies;
    Duration delay;
    size_t used = 0;
  };
  void Run();
  void Answer(const std::string& line);
  void Write(const std::string& bytes);

  PtyLine line_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Rule> rules_;
  std::string default_reply_ = "OK";
  bool echo_ = false;
  bool silent_ = false;
  std::string before_ = "\r\n";
  std::string after_ = "\r\n";
  std::vector<std::string> commands_;
  std::string received_;
  std::string sent_;
  std::string pending_;  // the command line being received
  // Replies due later (a dial's answer), sent by the modem thread in order.
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> scheduled_;
  int wake_[2] = {-1, -1};
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace rig
