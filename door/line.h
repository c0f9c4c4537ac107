// A line of the door: the caller's line and the check modem are each one
// FOSSIL port, reached through this interface so that a test can put an
// in-memory line (door/test_run.h) in the place of either.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "port/fossil.h"

namespace door {

class Line {
 public:
  virtual ~Line() = default;

  // FOSSIL 04h: true when the driver has the port. OpenFailure tells why
  // the last Open failed where the device can say ("" otherwise).
  virtual bool Open() = 0;
  virtual std::string OpenFailure() { return {}; }
  virtual void Close() = 0;                    // 05h
  virtual uint16_t Send(uint8_t byte) = 0;     // 01h: the status word after queueing
  virtual uint16_t Receive() = 0;              // 02h: waits; low byte the character
  // A byte within `timeout_ms`, false when none came.
  virtual bool ReceiveTimed(uint8_t* byte, int timeout_ms) = 0;
  virtual bool ByteWaiting() = 0;              // 0Ch
  virtual uint16_t Status() = 0;               // 03h
  // Sleeps until a byte waits (or the carrier changes), `extra_fd` (-1 for
  // none) is readable, a signal flag is raised, or `timeout_ms` passes.
  virtual void WaitForInput(int extra_fd, int timeout_ms) = 0;
  virtual void Flush() = 0;                    // 08h: until all is sent
  virtual void PurgeOutput() = 0;              // 09h
  virtual void PurgeInput() = 0;               // 0Ah
  virtual void SetDtr(bool raise) = 0;         // 06h
  virtual void Watchdog(bool enable) = 0;      // 14h
  // Lines the device has for the log beside its replies, each given once
  // (a sip: line says when a tone in the call's early media decided it).
  virtual std::vector<std::string> TakeNotes() { return {}; }

  // The timer tick that comes with the driver: ticks a second (07h), the
  // handler's installation and removal, and the period in milliseconds.
  virtual uint16_t TicksPerSecond() = 0;
  virtual void StartTick(std::function<void()> handler) = 0;
  virtual void StopTick() = 0;
  virtual int TickPeriodMs() = 0;

  // The speech a check line says into an answered call (8 kHz linear),
  // read whole again and again for at most `max_seconds`; false when the
  // line has no voice (any line but a sip: one).
  virtual bool SetVoicePrompt(std::shared_ptr<const std::vector<int16_t>> pcm8k, int max_seconds) {
    (void)pcm8k;
    (void)max_seconds;
    return false;
  }
  // The same speech made only for a call that rings or is answered, by
  // `maker` (fossil.h: SetVoicePromptMaker); false as above.
  virtual bool SetVoicePromptMaker(fossil::VoicePromptMaker maker, int max_seconds) {
    (void)maker;
    (void)max_seconds;
    return false;
  }
};

// The line on the FOSSIL driver's port whose number `port` holds (read at
// every call, so the line can be made before start-up knows the number).
class FossilLine final : public Line {
 public:
  explicit FossilLine(const uint8_t& port) : port_(port) {}

  bool Open() override;
  std::string OpenFailure() override;
  void Close() override;
  uint16_t Send(uint8_t byte) override;
  uint16_t Receive() override;
  bool ReceiveTimed(uint8_t* byte, int timeout_ms) override;
  bool ByteWaiting() override;
  uint16_t Status() override;
  void WaitForInput(int extra_fd, int timeout_ms) override;
  void Flush() override;
  void PurgeOutput() override;
  void PurgeInput() override;
  void SetDtr(bool raise) override;
  void Watchdog(bool enable) override;
  std::vector<std::string> TakeNotes() override;
  uint16_t TicksPerSecond() override;
  void StartTick(std::function<void()> handler) override;
  void StopTick() override;
  int TickPeriodMs() override;
  bool SetVoicePrompt(std::shared_ptr<const std::vector<int16_t>> pcm8k, int max_seconds) override;
  bool SetVoicePromptMaker(fossil::VoicePromptMaker maker, int max_seconds) override;

 private:
  const uint8_t& port_;
};

}  // namespace door
