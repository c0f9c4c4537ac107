// Prints two figures of the caller's line:
//  (a) CPU used by the door during a 10-second key wait, as a share of one
//      core (goal: under 1%); the wait runs GetKey with the tick thread
//      going, as in a session, and a key arrives after the 10 seconds;
//  (b) write system calls made on the caller's line for one screen of
//      about 1.5 KB with colour codes (goal: under 10), on a socket and on
//      a pseudo-terminal.
// Usage: serial_bench [seconds]   (default 10)
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "door/caller_port.h"
#include "door/startup.h"
#include "door/terminal.h"
#include "os/console.h"
#include "port/fossil.h"

namespace {

constexpr uint8_t kPort = 0;

double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void Bind(const std::string& binding) { setenv("FOSSIL_COM1", binding.c_str(), 1); }

// An introduction-sized screen: 20 lines of 72 characters with a colour
// change on each, about 1.5 KB on the line.
std::string Screen() {
  std::string s;
  for (int line = 0; line < 20; ++line) {
    s += door::Colour(line % 16, line % 8);
    s += std::string(72, char('A' + line));
    s += "\r";
  }
  return s;
}

void DrainPeer(int fd, bool* stop) {
  char buf[4096];
  while (!*stop) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) > 0 && read(fd, buf, sizeof buf) <= 0) return;
  }
}

unsigned WritesForScreen(door::Run& run, const std::string& binding, int peer, size_t* bytes_sent) {
  Bind(binding);
  if (fossil::Initialize(kPort) != fossil::kInitOk) return 0;
  bool stop = false;
  std::thread drain(DrainPeer, peer, &stop);
  std::string screen = Screen();
  uint64_t before = fossil::DeviceWrites(kPort);
  door::Show(run, screen);
  fossil::FlushOutput(kPort);
  uint64_t writes = fossil::DeviceWrites(kPort) - before;
  stop = true;
  drain.join();
  fossil::Deinitialize(kPort);
  *bytes_sent = screen.size();
  return unsigned(writes);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  if (seconds <= 0) seconds = 10;
  platform::Console::Init(true);
  static door::ProgramRun* const program = new door::ProgramRun;
  door::Run& s = program->run;
  s.LocalMode = false;
  s.AnsiMode = true;
  s.CallerPort = kPort;
  s.ExitInfo.SetMinutesLeft(60);
  bytes::PutU16(s.ConfigRa.raw.data() + door::ConfigRaRecord::kInactivityLimit, 600);

  // (b) first: writes per screen.
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 1;
  size_t bytes = 0;
  unsigned socket_writes = WritesForScreen(s, "fd:" + std::to_string(sv[0]), sv[1], &bytes);
  int master = -1, slave = -1;
  char name[256];
  unsigned pty_writes = 0;
  if (openpty(&master, &slave, name, nullptr, nullptr) == 0) {
    pty_writes = WritesForScreen(s, name, master, &bytes);
  }
  std::printf("writes per %zu-byte screen: %u on a socket, %u on a pseudo-terminal (goal < 10)\n",
              bytes, socket_writes, pty_writes);

  // (a) CPU of an idle key wait with the tick running.
  Bind("fd:" + std::to_string(sv[0]));
  if (fossil::Initialize(kPort) != fossil::kInitOk) return 1;
  fossil::InstallTickHandler([&s] { door::TimerTick(s); });
  std::thread typist([&] {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    if (write(sv[1], "k", 1) != 1) std::perror("write");
  });
  double cpu0 = CpuSeconds();
  auto t0 = std::chrono::steady_clock::now();
  uint8_t key = door::GetKey(s);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double cpu = CpuSeconds() - cpu0;
  typist.join();
  fossil::RestoreTickHandler();
  fossil::Deinitialize(kPort);
  std::printf("key wait of %.1f s (key '%c'): %.3f s CPU = %.3f%% of one core (goal < 1%%)\n", wall,
              key, cpu, 100.0 * cpu / wall);
  return 0;
}
