// The sip: device as the benchmarks drive it: bound to COM3 (port 2),
// commands sent byte by byte, its answers read a line at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "port/fossil.h"

namespace benchline {

using Clock = std::chrono::steady_clock;
constexpr uint8_t kPort = 2;

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

inline void Send(const std::string& s) {
  for (char c : s) fossil::TransmitWait(kPort, uint8_t(c));
}

// The next line from the device, "" after `ms`.
inline std::string ReadLine(int ms) {
  std::string line;
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    uint8_t c;
    if (!fossil::ReceiveTimed(kPort, &c, 20)) continue;
    if (c == '\n') return line;
    if (c != '\r') line.push_back(char(c));
  }
  return "";
}

}  // namespace benchline
