// A run for unit tests: the caller's line and the check modem in memory,
// the log a list, the clock fake. Every wait of the flow advances the fake
// clock and returns at once, so a flow of minutes takes milliseconds; an end
// of the run (EndRun) throws RunEnded back to the test.
//
//   TestRun t;                              // ANSI caller, 60 minutes, 300 s idle limit
//   t.caller.Arrive("y", 100);              // the caller's key, 100 ms from now
//   t.modem.OnDial("BUSY", 4000);           // the check modem's verdict, 4 s after ATD
//   EXPECT_EQ(t.RunUntilEnd(ShowIntroduction), std::nullopt);  // returned: consent given
//   EXPECT_TRUE(t.log.Has("..."));
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "door/line.h"
#include "door/log.h"
#include "door/run.h"
#include "os/clock.h"

namespace door {

// An in-memory line on a fake clock. Bytes arrive when the test schedules
// them; what the door sends is kept. A Receive with nothing scheduled any
// more finds the line gone, as when the caller has hung up.
class MemoryLine : public Line {
 public:
  explicit MemoryLine(platform::FakeClock& clock) : clock_(clock) {}

  // `bytes` arrive `after_ms` from now (all at that moment).
  void Arrive(std::string_view bytes, uint64_t after_ms = 0);
  // The carrier drops `after_ms` from now.
  void HangUp(uint64_t after_ms = 0);
  // What the door sent since the last call, taken.
  std::string TakeSent();
  // Everything the door sent.
  const std::string& AllSent() const { return all_sent_; }

  bool refuse_open = false;   // Open fails
  bool opened = false;
  bool closed = false;
  bool dtr = true;
  int purged_input = 0;       // PurgeInput calls

  bool Open() override;
  void Close() override { closed = true; }
  uint16_t Send(uint8_t byte) override;
  uint16_t Receive() override;
  bool ReceiveTimed(uint8_t* byte, int timeout_ms) override;
  bool ByteWaiting() override;
  uint16_t Status() override;
  void WaitForInput(int extra_fd, int timeout_ms) override;
  void Flush() override {}
  void PurgeOutput() override {}
  void PurgeInput() override;
  void SetDtr(bool raise) override { dtr = raise; }
  void Watchdog(bool) override {}
  uint16_t TicksPerSecond() override { return 18; }
  void StartTick(std::function<void()> handler) override;
  void StopTick() override;
  int TickPeriodMs() override { return kTickMs; }
  // Kept; accepted when `has_voice`.
  bool SetVoicePrompt(std::shared_ptr<const std::vector<int16_t>> pcm8k, int max_seconds) override {
    voice_prompt = std::move(pcm8k);
    voice_seconds = max_seconds;
    return has_voice;
  }
  bool SetVoicePromptMaker(fossil::VoicePromptMaker maker, int max_seconds) override {
    voice_maker = std::move(maker);
    voice_seconds = max_seconds;
    return has_voice;
  }
  bool has_voice = false;
  std::shared_ptr<const std::vector<int16_t>> voice_prompt;
  fossil::VoicePromptMaker voice_maker;
  int voice_seconds = 0;

  static constexpr int kTickMs = 55;

 protected:
  // Each byte the door sends, after it is kept (for a scripted peer).
  virtual void Sent(uint8_t) {}
  platform::FakeClock& clock_;

 private:
  bool Gone() const;
  // The time of the next byte scheduled, if any.
  std::optional<uint64_t> NextArrival() const;

  std::deque<std::pair<uint64_t, uint8_t>> input_;  // in order of arrival
  std::optional<uint64_t> hang_up_at_;
  std::string sent_, all_sent_;
  int tick_timer_ = 0;
};

// A Hayes modem in memory: every command line (up to CR) is answered "OK"
// at once, a dial (ATD...) with the reply OnDial set, after its delay; no
// reply at all when the dial's reply is empty. Replies end with CR LF.
class MemoryModem final : public MemoryLine {
 public:
  explicit MemoryModem(platform::FakeClock& clock) : MemoryLine(clock) {}

  void OnDial(std::string reply, uint64_t after_ms = 1000) {
    dial_reply_ = std::move(reply);
    dial_after_ms_ = after_ms;
  }
  // The answer to every other command line ("" for none).
  std::string command_reply = "OK";
  // The command lines received, without their CR.
  std::vector<std::string> commands;
  // What the line has for the log beside its replies (TakeNotes).
  std::vector<std::string> notes;
  std::vector<std::string> TakeNotes() override { return std::exchange(notes, {}); }

 protected:
  void Sent(uint8_t byte) override;

 private:
  std::string line_;
  std::string dial_reply_;
  uint64_t dial_after_ms_ = 1000;
};

// The log as a list of its events' texts.
class MemoryLog final : public EventLog {
 public:
  void Event(std::string_view text) override { lines.emplace_back(text); }
  bool Has(std::string_view text) const;
  std::vector<std::string> lines;
};

// Thrown by a TestRun's end.
struct RunEnded {
  int exit_code;
};

class TestRun {
 public:
  // A remote ANSI caller "Test Caller" on a fast line, 60 minutes left, an
  // inactivity limit of 300 s, sysop "The Sysop", the timer tick counting
  // (as OpenCallerPort leaves it); CALPRV.CFG's defaults with HomeDir
  // `home_dir` (the bad-number list is looked for there) and no log file.
  explicit TestRun(const std::string& home_dir = "/nonexistent/");
  TestRun(const TestRun&) = delete;
  TestRun& operator=(const TestRun&) = delete;

  // Runs `step` on the run: nothing when it returned, else the exit code
  // the run ended with.
  std::optional<int> RunUntilEnd(const std::function<void(Run&)>& step);
  platform::FakeClock clock{1000000};
  MemoryLine caller{clock};
  MemoryModem modem{clock};
  MemoryLog log;
  Run run;
};

}  // namespace door
