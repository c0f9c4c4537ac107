/*
 * Runs one door over a socket pair and measures how it stands a flood. Run reads the door's output
 * until the question appears, then starts a sender thread and samples the door's CPU and peak
 * memory about every 10 ms until the door ends, the storm time is up or the deadline passes. The
 * threads share the client socket and three atomics: `stop` goes to the sender, `sent` and
 * `hung_up_at` come back. The sender is joined before the final figures are taken and the socket
 * is closed.
 */
#include "tests/flood/flood_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "tests/verify/door_run.h"

namespace flood {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kSb = 250, kSe = 240;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The flood's pattern, repeated to fill every write.
std::string Pattern(Kind kind) {
  switch (kind) {
    case Kind::kOptionStorm:
      return std::string{char(kIac), char(kDo), char(99)};
    case Kind::kSubnegotiations:
      return std::string{char(kIac), char(kSb), char(31), 0, char(80), 0, char(25), char(kIac), char(kSe)};
    case Kind::kBadUtf8:
      return "\x80\xbf\xff\xfe\xc0\xc1\xf5";
    case Kind::kKeys:
      return "x";
    case Kind::kEchoFlips:
      return std::string{char(kIac), char(kDont), 1, char(kIac), char(kDo), 1};
  }
  // A new Kind needs a case above: with an empty unit, Run's loop that fills the block would never
  // end.
  return {};
}

// Gives -1 when the file or its VmHWM line is missing, as for a process that has ended. atol skips
// the padding and stops at the unit, so "VmHWM:  4012 kB" gives 4012.
long PeakKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

void ReadSome(int fd, std::string* into) {
  char buf[65536];
  for (;;) {
    ssize_t r = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (r <= 0) return;
    into->append(buf, size_t(r));
  }
}

}  // namespace

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kOptionStorm: return "option storm";
    case Kind::kSubnegotiations: return "subnegotiations";
    case Kind::kBadUtf8: return "invalid UTF-8";
    case Kind::kKeys: return "keys";
    case Kind::kEchoFlips: return "echo flips";
  }
  return "?";
}

Figures Run(const Options& options) {
  Figures f;
  // A tick_ms of 5 gives 0.005 s; 0 gives the PC timer's 65536 / 1193182, about 0.0549 s.
  f.tick_seconds = options.tick_ms > 0 ? options.tick_ms / 1000.0 : 65536.0 / 1193182.0;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return f;
  const int client = sv[0];

  verify_test::DoorRun run;
  run.setup.caller_fd = sv[1];
  const bool negotiate = options.kind == Kind::kOptionStorm || options.kind == Kind::kEchoFlips;
  run.setup.socket_device = negotiate                                ? "telnet,negotiate"
                            : options.kind == Kind::kSubnegotiations ? "telnet"
                                                                     : "fd";
  run.setup.inactivity = options.inactivity;
  run.setup.minutes = options.minutes;
  if (options.tick_ms > 0) run.setup.env.push_back({"CALPRV_TEST_TICK_MS", std::to_string(options.tick_ms)});
  if (options.kind == Kind::kBadUtf8) run.setup.env.push_back({"CALPRV_CHARSET", "utf-8"});
  const auto started = Clock::now();
  run.Start();
  // This copy of the door's end must go: while it is open, send does not fail when the door closes
  // the line, and no hang-up is seen.
  close(sv[1]);

  // The introduction, read as a caller reads it; from its question on he
  // reads nothing.
  const auto deadline = started + std::chrono::duration<double>(options.deadline_seconds);
  while (Clock::now() < deadline && f.received.find("continue?") == std::string::npos && run.door().Running()) {
    pollfd p{client, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) ReadSome(client, &f.received);
  }
  f.introduced = f.received.find("continue?") != std::string::npos;
  if (!f.introduced) {
    close(client);
    return f;
  }
  const auto asked = Clock::now();
  const double start_offset = std::chrono::duration<double>(asked - started).count();

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> sent{0};
  std::atomic<double> hung_up_at{-1};
  std::thread flooder([&] {
    const std::string unit = Pattern(options.kind);
    // Whole units are added until 64 KiB is reached, so wrapping round never breaks a sequence:
    // 9-byte units make 7282 of them, 65538 bytes.
    std::string block;
    while (block.size() < 65536) block += unit;
    // A paced flood goes in pieces of about a hundredth of a second.
    const size_t piece = options.bytes_per_second > 0
                             ? std::max<size_t>(unit.size(), size_t(options.bytes_per_second / 100))
                             : block.size();
    size_t off = 0;
    while (!stop) {
      if (options.bytes_per_second > 0) {
        // At 1000 bytes a second, 500 bytes sent make the next piece due 0.5 s after the question.
        // When the line has held the sender up, the time is already past and it catches up without
        // sleeping.
        const auto due = asked + std::chrono::duration<double>(double(sent) / options.bytes_per_second);
        std::this_thread::sleep_until(std::chrono::time_point_cast<Clock::duration>(due));
      }
      const size_t want = std::min(piece, block.size() - off);
      // MSG_NOSIGNAL turns a closed line into an error instead of a SIGPIPE that would end the
      // test; MSG_DONTWAIT keeps a full line from blocking the thread past `stop`.
      ssize_t w = send(client, block.data() + off, want, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (w > 0) {
        sent += uint64_t(w);
        off = (off + size_t(w)) % block.size();  // the block is whole units
        continue;
      }
      if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        hung_up_at = Since(asked);  // the door closed the line
        return;
      }
      pollfd p{client, POLLOUT, 0};
      poll(&p, 1, 20);
    }
  });

  rig::PtyProcess& door = run.door();
  const double cpu0 = door.CpuSeconds();
  f.peak_before_kb = PeakKb(door.pid());
  double cpu = cpu0, cpu_at = 0;
  for (;;) {
    // Read before `hung_up_at` is tested, so a sample that is kept was taken before the hang-up
    // was recorded.
    const double cpu_now = door.CpuSeconds();
    const long peak = PeakKb(door.pid());
    // The CPU of the flood's time: up to the hang-up (the door's own pause
    // before its exit is not the flood's).
    if (cpu_now >= 0 && hung_up_at < 0) {
      cpu = cpu_now;
      cpu_at = Since(asked);
    }
    if (peak > 0) f.peak_kb = peak;
    if (!door.Running()) {
      f.ended = true;
      break;
    }
    if (options.storm_seconds > 0 && Since(asked) >= options.storm_seconds) break;
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // This is the door's exit only if `ended` is set; otherwise it is when the storm time or the
  // deadline stopped the sampling.
  f.exit_seconds = Since(asked);
  f.cpu_share = cpu_at > 0 ? (cpu - cpu0) / cpu_at : 0;
  stop = true;
  // Until the join the sender may still use the socket and change `sent` and `hung_up_at`.
  flooder.join();
  f.hung_up = hung_up_at >= 0;
  f.seconds = f.hung_up ? hung_up_at.load() : f.exit_seconds;
  f.from_start = f.seconds + start_offset;
  f.bytes_sent = sent;
  ReadSome(client, &f.received);
  close(client);
  f.log = run.LogText();
  return f;
}

// 10 door seconds at a 5 ms tick are 10 * 18 * 0.005 = 0.9 s; a limit in minutes is passed as 60
// for each.
double DoorSeconds(const Figures& f, double door_seconds) { return door_seconds * 18 * f.tick_seconds; }

std::string Describe(Kind kind, const Figures& f, double limit_seconds, bool limit_from_start) {
  char text[320];
  const double mb = double(f.bytes_sent) / (1024 * 1024);
  std::snprintf(text, sizeof text,
                "%s: %s %.2f s after the %s (limit %.2f s; exit %.2f s later), CPU %.1f%% of a core, "
                "peak memory %.1f MB, %.1f MB sent at %.1f MB/s",
                KindName(kind), f.hung_up ? "hung up" : f.ended ? "ended" : "still running",
                limit_from_start ? f.from_start : f.seconds, limit_from_start ? "door's start" : "question",
                limit_seconds, f.exit_seconds - f.seconds, f.cpu_share * 100, double(f.peak_kb) / 1024, mb,
                f.seconds > 0 ? mb / f.seconds : 0);
  return text;
}

}  // namespace flood
