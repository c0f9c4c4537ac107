// Prints what the check line's limits cost a call, against the dial itself:
//  (a) libphonenumber's metadata loaded (once, at start-up);
//  (b) a number's kind judged (parse and kind), median over a mix of
//      numbers of three countries;
//  (c) the call counted in CALPRV.USE (open, lock, read, write, fsync,
//      close) on disk under /var/tmp, median;
//  (d) the dial itself: ATDT600 to BUSY through the sip: device against
//      kamailio on loopback (the provider answers 600 at once), median;
// and (b) + (c) as a share of (d) (goal: under 10%).
// Usage: dial_limits_bench [rounds]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/sip/device_line.h"
#include "door/number_kinds.h"
#include "door/use_file.h"
#include "port/fossil.h"
#include "sip/sip_device.h"
#include "tools/rig/temp_dir.h"
#include "tools/sippeers/sip_peers.h"

namespace {

using benchline::Clock;
using benchline::kPort;
using benchline::Ms;
using benchline::ReadLine;
using benchline::Send;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 40;

  // (a)
  auto t0 = Clock::now();
  std::string error;
  if (!door::LoadNumberMetadata(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const double load_ms = Ms(Clock::now() - t0);

  // (b)
  struct Number {
    const char* region;
    bool abroad;
    const char* digits;
  } const numbers[] = {{"GB", false, "01212345678"}, {"GB", false, "09098790000"}, {"DE", false, "015123456789"},
                       {"US", false, "12015550123"}, {"GB", true, "0104930123456"}, {"GB", false, "0123"}};
  std::vector<double> judge;
  for (int round = 0; round < rounds * 50; ++round) {
    const Number& n = numbers[size_t(round) % std::size(numbers)];
    auto start = Clock::now();
    const door::NumberJudgement j = door::JudgeNumber(n.digits, n.abroad, "010", n.region, door::kDefaultKinds);
    judge.push_back(Ms(Clock::now() - start));
    if (j.dial && !j.reason.empty()) return 2;  // keeps the call
  }

  // (c) on disk, as a board's home is.
  std::string tmpl = "/var/tmp/calprv-limits-XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string use = tmpl + "/CALPRV.USE";
  const door::Budgets budgets{.number_calls = 1000000, .user_calls = 1000000, .day_calls = 1000000};
  std::vector<double> count;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    const door::TakeResult r =
        door::TakeCall(use, budgets, door::UseTimeAt(1799017200 + round), "Bench Caller " + std::to_string(round % 7),
                       "0121234567" + std::to_string(round % 10), 0, platform::SteadyClock());
    count.push_back(Ms(Clock::now() - start));
    if (r.status != door::TakeResult::Status::kTaken) {
      std::fprintf(stderr, "CALPRV.USE: %s\n", r.error.c_str());
      return 1;
    }
  }
  unlink(use.c_str());
  rmdir(tmpl.c_str());

  // (d)
  rig::TempDir dir("dial-limits-bench");
  sippeers::Provider provider(dir.path(), "bench-password");
  setenv("FOSSIL_COM3", ("sip:bench@127.0.0.1:" + std::to_string(provider.port())).c_str(), 1);
  fossil::AddSipDeviceKind();
  if (fossil::Initialize(kPort) != fossil::kInitOk) {
    std::fprintf(stderr, "device: %s\n", fossil::InitializeFailure().c_str());
    return 1;
  }
  Send("ATZ\r");
  ReadLine(2000);
  std::vector<double> dial;
  for (int round = 0; round < rounds; ++round) {
    Send("ATDT60");
    fossil::FlushOutput(kPort);
    auto start = Clock::now();
    Send("0\r");
    if (ReadLine(5000) == "BUSY") dial.push_back(Ms(Clock::now() - start));
  }
  fossil::Deinitialize(kPort);

  const double judge_ms = Median(judge), count_ms = Median(count), dial_ms = Median(dial);
  const double share = dial_ms > 0 ? 100 * (judge_ms + count_ms) / dial_ms : 0;
  std::printf("metadata loaded once at start-up: %.2f ms\n", load_ms);
  std::printf("number kind judged (median of %zu): %.4f ms\n", judge.size(), judge_ms);
  std::printf("call counted in CALPRV.USE on disk, synced (median of %zu): %.3f ms\n", count.size(), count_ms);
  std::printf("dial to verdict through the sip: device (median of %zu): %.2f ms\n", dial.size(), dial_ms);
  std::printf("screening per call: %.3f ms, %.1f%% of the dial (goal under 10%%): %s\n", judge_ms + count_ms, share,
              share < 10 ? "met" : "MISSED");
  return 0;
}
