// Helpers shared by the FOSSIL layer's tests: binding a port, talking to it
// through the driver functions, and the test's own end of a socket pair.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "port/fossil.h"

namespace fossil_test {

using Clock = std::chrono::steady_clock;

// Binds port `port` (0 = COM1) to `binding` through FOSSIL_COM<port+1>.
inline void Bind(uint8_t port, const std::string& binding) {
  std::string name = "FOSSIL_COM" + std::to_string(unsigned(port) + 1);
  setenv(name.c_str(), binding.c_str(), 1);
}

inline void Send(uint8_t port, const std::string& s) {
  for (char c : s) fossil::TransmitWait(port, uint8_t(c));
}

// Reads from `port` until `want` bytes have arrived or `ms` passed.
inline std::string ReadFor(uint8_t port, size_t want, int ms = 3000) {
  std::string got;
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  uint8_t c;
  while (got.size() < want && Clock::now() < end) {
    if (fossil::ReceiveTimed(port, &c, 50)) got.push_back(char(c));
  }
  return got;
}

// Everything the peer descriptor receives within `ms`, up to `want` bytes.
inline std::string Drain(int fd, size_t want, int ms = 3000) {
  std::string got;
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  char buf[4096];
  while (got.size() < want && Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      ssize_t r = read(fd, buf, sizeof buf);
      if (r <= 0) break;
      got.append(buf, size_t(r));
    }
  }
  return got;
}

// A connected pair of stream sockets: `ours` for the port, `peer` for the
// test playing the other end.
struct SocketPair {
  int ours = -1, peer = -1;
  SocketPair() {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ours = sv[0];
    peer = sv[1];
  }
  ~SocketPair() {
    if (ours >= 0) close(ours);
    if (peer >= 0) close(peer);
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
};

}  // namespace fossil_test
