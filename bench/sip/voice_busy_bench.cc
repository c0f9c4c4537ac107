// What the voice code costs a caller who never hears it: the real door on a
// pseudo-terminal, its check line the sip: device against kamailio on
// loopback, the caller's number one the provider answers "600 Busy
// Everywhere" (BUSY: accepted, no call answered), run alternately with
// CALPRV_VOICE_CODE set and without it. Printed for each: the time from the
// start to the first screen ("Do you wish to continue?"), the CPU of the
// whole run and the door's peak memory, medians of the rounds, and their
// ratios (goal: no difference beyond noise).
//
// Usage: voice_busy_bench [rounds]   (default 7)
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tools/bbsfixture/bbsfixture.h"
#include "tools/rig/pty_process.h"
#include "tools/rig/temp_dir.h"
#include "tools/sippeers/sip_peers.h"

namespace {

constexpr const char* kPassword = "bench-Pa55word";

double ChildrenCpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

long PeakKb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Run {
  double first_screen_ms = 0;
  double cpu_ms = 0;
  double peak_kb = 0;
  bool busy = false;
};

bool Step(rig::PtyProcess& door, const char* text, const std::string& keys) {
  if (!door.WaitForText(text)) {
    std::fprintf(stderr, "voice_busy_bench: no \"%s\"\n%s", text, door.Screen().Dump().c_str());
    return false;
  }
  for (char c : keys) door.Send(std::string(1, c));
  return true;
}

Run OneRun(const std::string& root, int round, const std::string& line, bool voice) {
  Run r;
  const std::string base = root + "/run" + std::to_string(round) + (voice ? "v" : "n");
  const std::string home = base + "/door/", bbs = base + "/bbs/";
  mkdir(base.c_str(), 0755);
  mkdir(home.c_str(), 0755);
  mkdir(bbs.c_str(), 0755);
  bbsfixture::Layout host;
  host.config = bbsfixture::DefaultConfig(home);
  host.config->ComPort.set("2");
  host.config->ModemInit.set("ATZ");
  host.config->OkResponse.set("OK");
  host.config->LogFileName.set(home + "CALPRV.LOG");
  host.config_dir = home;
  host.config_ra->InactivityLimit = 600;
  std::string err;
  if (!bbsfixture::WriteBbs(bbs, host, &err)) {
    std::fprintf(stderr, "voice_busy_bench: %s\n", err.c_str());
    std::exit(1);
  }
  rig::ProcessOptions o;
  o.program = rig::CopyProgram("calprv", home);
  o.workDir = bbs;
  o.encoding = rig::Encoding::Cp437;
  o.env = {{"RA", bbs}, {"FOSSIL_COM1", "stdio"}, {"FOSSIL_COM2", line}};
  if (voice) o.env.push_back({"CALPRV_VOICE_CODE", "6"});
  const double cpu0 = ChildrenCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  {
    rig::PtyProcess door(o);
    if (!Step(door, "Do you wish to continue?", "y")) std::exit(1);
    r.first_screen_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!Step(door, "Are you calling from within", "y") || !Step(door, "Your telephone number :", "600\r") ||
        !Step(door, "Did you enter your number correctly?", "y"))
      std::exit(1);
    // The verdict's screen, while the door still runs: its peak memory.
    if (door.WaitForText("Thank you")) r.peak_kb = double(PeakKb(door.pid()));
    door.WaitExit(rig::Duration(30000));
  }
  r.cpu_ms = (ChildrenCpuSeconds() - cpu0) * 1e3;
  std::ifstream log(home + "CALPRV.LOG");
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  r.busy = text.find("Modem response = BUSY") != std::string::npos;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  rig::TempDir tmp("voicebusy");
  sippeers::Provider provider(tmp.path(), kPassword);
  const std::string secret = tmp.path() + "/secret";
  {
    std::ofstream(secret) << kPassword << "\n";
  }
  chmod(secret.c_str(), 0600);
  const std::string line =
      "sip:door@127.0.0.1:" + std::to_string(provider.port()) + ";secret=" + secret + ";noanswer=10";
  std::vector<double> screen[2], cpu[2], peak[2];
  bool busy = true;
  for (int round = 0; round < rounds; ++round) {
    for (int voice = 0; voice < 2; ++voice) {
      Run r = OneRun(tmp.path(), round, line, voice == 1);
      busy = busy && r.busy;
      screen[voice].push_back(r.first_screen_ms);
      cpu[voice].push_back(r.cpu_ms);
      peak[voice].push_back(r.peak_kb);
    }
  }
  std::printf("a BUSY run of the door on a sip: check line, medians of %d rounds each%s\n", rounds,
              busy ? "" : "  [NOT EVERY RUN ENDED BUSY]");
  std::printf("%-22s %16s %12s %14s\n", "", "first screen ms", "CPU ms", "peak memory kB");
  for (int voice = 0; voice < 2; ++voice) {
    std::printf("%-22s %16.1f %12.1f %14.0f\n", voice ? "with the voice code" : "without it (floor)",
                Median(screen[voice]), Median(cpu[voice]), Median(peak[voice]));
  }
  std::printf("%-22s %15.2fx %11.2fx %13.2fx   (goal: no difference beyond noise)\n", "ratio",
              Median(screen[1]) / Median(screen[0]), Median(cpu[1]) / Median(cpu[0]),
              Median(peak[1]) / Median(peak[0]));
  return busy ? 0 : 1;
}
