// A test call on the check line, made as the door makes its check call: the
// port opened, up to ten tries at the initialisation string until the OK
// reply, the dial command with the number, then the line's replies until one
// decides, judged by the door's own rules (door/modem_reply.h) against
// CALPRV.CFG's reply texts, within the door's bound. It never reads or
// writes CALPRV.NUM. Step by step, so that a screen can show each reply as
// it comes and the sysop can hang up at any moment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/config_record.h"
#include "door/line.h"
#include "os/clock.h"

namespace cfgapp {

struct TestCallEvent {
  enum class Kind { kCommand, kReply, kNote, kVerdict };
  Kind kind;
  int64_t ms_since_dial;  // -1 before the dial
  std::string text;
};

class TestCall {
 public:
  // `line` is the check line (not open yet); `bound_ms` the longest wait for
  // a deciding reply from the dial on; `voice_code` whether the door would
  // ask an answered call for the voice code.
  TestCall(const config::ConfigRecord& cfg, door::Line& line, platform::Clock& clock, std::string number,
           uint64_t bound_ms, bool voice_code);
  ~TestCall();

  // Works for at most about `wait_ms` (less once something happens).
  void Step(int wait_ms);
  // The sysop ends the call (Esc): hung up at once.
  void HangUp();

  bool Done() const { return state_ == State::kDone; }
  // Events since the last call, oldest first.
  std::vector<TestCallEvent> TakeEvents();
  // Seconds since the dial (0 before it) and to the bound (the bound's
  // seconds before the dial).
  int SecondsSinceDial() const;
  int SecondsLeft() const;
  bool Dialled() const { return dialled_at_ != 0 || state_ == State::kWait; }

  // Once done: the door's verdict as a sentence ("BUSY: a caller on this
  // number would be accepted"), the result for the log ("BUSY", "NO
  // CARRIER", "no response", ...), and whether the line answered busy.
  const std::string& Verdict() const { return verdict_; }
  const std::string& Result() const { return result_; }
  bool Busy() const { return busy_; }

 private:
  enum class State { kOpen, kInitSend, kInitDelay, kInitRead, kDial, kWait, kDone };
  void Emit(TestCallEvent::Kind kind, std::string text);
  void Notes();
  void Finish(std::string result, std::string verdict, bool busy = false);
  // Reads reply bytes for at most `wait_ms`; true when a line is complete.
  bool ReadLine(int wait_ms, uint64_t silence_ms);
  void Judge(const std::string& reply);

  const config::ConfigRecord& cfg_;
  door::Line& line_;
  platform::Clock& clock_;
  std::string number_;
  uint64_t bound_ms_;
  bool voice_code_;
  State state_ = State::kOpen;
  bool opened_ = false;
  int attempt_ = 0;
  uint64_t since_ = 0;       // of the state's wait
  uint64_t dialled_at_ = 0;
  std::string reply_;
  uint64_t last_byte_ = 0, first_byte_ = 0;
  bool any_byte_ = false;
  std::vector<TestCallEvent> events_;
  std::string verdict_, result_;
  bool busy_ = false;
};

// The verdict sentence of the door for `reply`, judged by CALPRV.CFG's texts:
// "BUSY: a caller on this number would be accepted"; "" when the reply
// decides nothing.
std::string VerdictOfReply(const std::string& reply, const config::ConfigRecord& cfg, bool voice_code,
                           bool* busy);

}  // namespace cfgapp
