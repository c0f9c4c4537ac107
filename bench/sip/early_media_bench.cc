// Prints two figures of the sip: check line listening to early media,
// against kamailio and the scripted early-media callee on loopback:
//  (a) time from the callee's first RTP packet of a busy tone to "BUSY" at
//      the door's port, for the North American (0.5/0.5 s) and UK
//      (0.375/0.375 s) busy tones (goal: two cadence cycles plus 50 ms);
//      median and worst of several calls each;
//  (b) CPU of the process, the callee's own thread left out, while the
//      device listens to an announcement that is no tone until the
//      no-answer time (default 20 s), as a share of one core (goal: under
//      2%).
// Usage: early_media_bench [listen-seconds]
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "port/fossil.h"
#include "sip/sip_device.h"
#include "tools/rig/temp_dir.h"
#include "tools/sippeers/early_media_callee.h"
#include "tools/sippeers/sip_peers.h"
#include "tools/sippeers/tone_audio.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint8_t kPort = 2;
constexpr int kRounds = 5;
constexpr const char* kPassword = "bench-Pa55";

// CPU seconds of this process's threads but the callee's.
double CpuSecondsButCallee() {
  const long hz = sysconf(_SC_CLK_TCK);
  double total = 0;
  DIR* d = opendir("/proc/self/task");
  if (!d) return 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (stat.substr(open + 1, close - open - 1) == sippeers::EarlyMediaCallee::kThreadName) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field) fields.push_back(field);
    // After the name: state is field 3, utime 14 and stime 15.
    if (fields.size() > 12) total += double(std::atoll(fields[11].c_str()) + std::atoll(fields[12].c_str())) / double(hz);
  }
  closedir(d);
  return total;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Dials `user` and returns the result line (waiting up to `timeout_s`).
std::string Dial(const std::string& user, int timeout_s) {
  for (char c : "ATDT" + user + "\r") fossil::TransmitWait(kPort, uint8_t(c));
  std::string line;
  auto end = Clock::now() + std::chrono::seconds(timeout_s);
  while (Clock::now() < end) {
    uint8_t c;
    if (!fossil::ReceiveTimed(kPort, &c, 5)) continue;
    if (c == '\n') return line;
    if (c != '\r') line.push_back(char(c));
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  const int listen_s = argc > 1 ? std::max(5, std::atoi(argv[1])) : 20;
  rig::TempDir dir("embench");
  sippeers::Provider provider(dir.path(), kPassword);
  const std::string secret = dir.File("secret");
  rig::WriteFile(secret, std::string(kPassword) + "\n");
  chmod(secret.c_str(), 0600);
  const std::string binding = "sip:door@127.0.0.1:" + std::to_string(provider.port()) + ";secret=" + secret +
                              ";noanswer=" + std::to_string(listen_s);
  setenv("FOSSIL_COM3", binding.c_str(), 1);
  fossil::AddSipDeviceKind();
  if (fossil::Initialize(kPort) != fossil::kInitOk) {
    std::fprintf(stderr, "device: %s\n", fossil::InitializeFailure().c_str());
    return 1;
  }

  struct Busy {
    const char* tone;
    double goal_ms;
  } busies[] = {{"North American busy", 2 * 1000 + 50}, {"UK busy", 2 * 750 + 50}};
  int user = 8100;
  for (const Busy& b : busies) {
    std::vector<double> ms;
    for (int round = 0; round < kRounds; ++round) {
      sippeers::CalleeScript script;
      script.audio = sippeers::Cadence(sippeers::TableTone(b.tone), 6, -20);
      sippeers::EarlyMediaCallee callee(std::to_string(++user), provider.port(), std::move(script));
      std::string result = Dial(std::to_string(user), 30);
      const auto at = Clock::now();
      if (result != "BUSY" || callee.PacketsSent() == 0) {
        std::fprintf(stderr, "%s: got \"%s\"\n", b.tone, result.c_str());
        return 1;
      }
      ms.push_back(Ms(at - callee.FirstPacketAt()));
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%s, first packet to BUSY (%d calls): median %.0f ms, worst %.0f ms (goal %.0f ms)%s\n", b.tone,
                kRounds, ms[ms.size() / 2], ms.back(), b.goal_ms, ms.back() <= b.goal_ms ? "" : "  OVER GOAL");
  }

  // An announcement, looped to the no-answer time.
  sippeers::CalleeScript script;
  const sippeers::Pcm speech = sippeers::Speech("The number you have called is not available. Please try later.");
  while (script.audio.size() < size_t(listen_s + 5) * 8000) sippeers::Append(&script.audio, speech);
  sippeers::EarlyMediaCallee callee(std::to_string(++user), provider.port(), std::move(script));
  const double cpu0 = CpuSecondsButCallee();
  const auto t0 = Clock::now();
  std::string result = Dial(std::to_string(user), listen_s + 15);
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const double cpu = CpuSecondsButCallee() - cpu0;
  if (result != "NO ANSWER") {
    std::fprintf(stderr, "announcement: got \"%s\"\n", result.c_str());
    return 1;
  }
  std::printf("CPU while listening to %.1f s of early media (%llu packets): %.3f%% of a core (goal under 2%%)%s\n",
              wall, static_cast<unsigned long long>(callee.PacketsSent()), 100 * cpu / wall,
              100 * cpu / wall < 2 ? "" : "  OVER GOAL");
  fossil::Deinitialize(kPort);
  return 0;
}
