// The sip: device as the door sees it, for the SIP tests: COM3 bound by
// FOSSIL_COM3 and driven with Hayes commands through the FOSSIL layer.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "port/fossil.h"
#include "sip/sip_device.h"
#include "tools/sippeers/sip_peers.h"

namespace siptest {

constexpr uint8_t kPort = 2;  // COM3

class Modem {
 public:
  explicit Modem(const std::string& binding) {
    setenv("FOSSIL_COM3", binding.c_str(), 1);
    fossil::AddSipDeviceKind();
    ok_ = fossil::Initialize(kPort) == fossil::kInitOk;
  }
  ~Modem() { fossil::Deinitialize(kPort); }
  Modem(const Modem&) = delete;
  Modem& operator=(const Modem&) = delete;
  bool ok() const { return ok_; }

  void Send(const std::string& text) {
    for (char c : text) fossil::TransmitWait(kPort, uint8_t(c));
  }
  // The next result line, "" when none comes within `timeout`.
  // `scaled`: the time-out stretched for slow builds (false where the time
  // itself is what is tested).
  std::string Reply(sippeers::Duration timeout = sippeers::Duration(15000), bool scaled = true) {
    using Clock = std::chrono::steady_clock;
    std::string line;
    auto end = Clock::now() + (scaled ? sippeers::Scaled(timeout) : timeout);
    while (Clock::now() < end) {
      uint8_t c;
      if (!fossil::ReceiveTimed(kPort, &c, 50)) continue;
      if (c == '\n') return line;
      if (c != '\r') line.push_back(char(c));
    }
    return "";
  }
  // The next line the device has for the log ("" when none comes in time);
  // the port's result lines are left to Reply.
  std::string WaitForNote(sippeers::Duration timeout = sippeers::Duration(10000)) {
    auto end = std::chrono::steady_clock::now() + sippeers::Scaled(timeout);
    while (std::chrono::steady_clock::now() < end) {
      auto notes = fossil::TakeLineNotes(kPort);
      if (!notes.empty()) return notes.back();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
  }
  // Dials `number` and gives the dial's result line.
  std::string Dial(const std::string& number, sippeers::Duration timeout = sippeers::Duration(15000)) {
    Send("ATDT" + number + "\r");
    return Reply(timeout);
  }

 private:
  bool ok_ = false;
};

}  // namespace siptest
