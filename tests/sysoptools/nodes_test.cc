// Eight nodes of a BBS run the door at once from one home, each caller
// rejected by a check line that answers NO CARRIER, so that each door adds
// its caller's number to the shared CALPRV.NUM; meanwhile the sysop unbars
// and bars other entries with `calpcfg unbar` and `calpcfg bar` from a few
// shells, over and over until the last door has ended. Afterwards every
// number the doors added and every barred pattern is in the list once, every
// unbarred line is gone, and the rest (the lines left alone, their order,
// what the Ctrl-Z hides) is as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/verify/door_run.h"
#include "tools/bbsfixture/bbsfixture.h"
#include "tools/rig/caller.h"
#include "tools/rig/pty_process.h"
#include "tools/rig/temp_dir.h"

namespace {

constexpr int kNodes = 8;
constexpr int kSeeds = 1000;  // more lines than the sysop gets through while the doors run
constexpr int kShells = 4;
constexpr int kLeastEdits = 4;  // rounds of each shell

struct Node {
  std::string bbs, number;
  std::unique_ptr<rig::ScriptedCaller> caller;
  std::unique_ptr<rig::PtyProcess> door;
};

// One calpcfg command from a shell; its exit code, -1 when it did not end.
int Calpcfg(const std::string& program, const std::string& home, const std::vector<std::string>& args,
            std::string* output) {
  rig::ProcessOptions o;
  o.program = program;
  o.args = args;
  o.workDir = home;
  rig::PtyProcess p(o);
  const auto st = p.WaitExit(rig::Scaled(rig::Duration(30000)));
  p.WaitForEof();
  *output = p.Raw();
  return st && st->exited ? st->code : -1;
}

std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::string Seed(int k) { return "09" + std::to_string(1000 + k); }
std::string Pattern(int k) { return "07*" + std::to_string(k); }

TEST(EightNodes, DoorsAddingRejectedNumbersWhileTheSysopUnbarsAndBarsLoseNothing) {
  rig::TempDir dir("nodes");
  const std::string home = dir.File("door");
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  const std::string door_program = rig::CopyProgram("calprv", home);
  const std::string calpcfg = rig::CopyProgram("calpcfg", home);
  std::string seeded;
  for (int k = 0; k < kSeeds; ++k) seeded += Seed(k) + "\r\n";
  const std::string hidden = "\x1a" "kept behind the mark\r\n";
  ASSERT_TRUE(rig::WriteFile(home + "/CALPRV.NUM", seeded + hidden));

  config::ConfigRecord cfg = bbsfixture::DefaultConfig(home);
  cfg.ComPort.assign_clean("3");
  cfg.InternationalPrefix.assign_clean("00");
  cfg.CountryName.assign_clean("the United Kingdom");
  cfg.FailureAction = 0;  // no warning screen to wait through

  std::vector<Node> nodes(kNodes);
  for (int n = 0; n < kNodes; ++n) {
    Node& node = nodes[n];
    node.bbs = dir.File("node" + std::to_string(n + 1));
    node.number = "0163296070" + std::to_string(n);
    bbsfixture::Layout bbs;
    bbs.exit_info->UserName = "Caller Number" + std::to_string(n + 1);
    bbs.exit_info->SecurityLevel = 50;
    bbs.modem_ra->CallerComPort = 1;
    if (n == 0) {  // one CALPRV.CFG in the shared home
      bbs.config = cfg;
      bbs.config_dir = home;
    }
    std::string err;
    ASSERT_TRUE(bbsfixture::WriteBbs(node.bbs, bbs, &err)) << err;
  }
  for (Node& node : nodes) {
    node.caller = std::make_unique<rig::ScriptedCaller>(80, 25, rig::Encoding::BbsCp437);
    rig::ProcessOptions o;
    o.program = door_program;
    o.workDir = home;
    o.env = {{"RA", node.bbs},
             {"CALPRV_TEST_CLOCK", "2026-03-01 09:05:03"},
             {"FOSSIL_COM3", "sim:NO CARRIER"},
             node.caller->FossilEnv(0)};
    node.door = std::make_unique<rig::PtyProcess>(o);
  }
  // Each step for every caller before the next, so that the doors dial and
  // add their numbers close together.
  auto each = [&](const std::string& prompt, const std::function<bool(Node&)>& answer) {
    for (Node& node : nodes) {
      ASSERT_TRUE(node.caller->WaitForText(prompt)) << node.caller->Screen().Dump() << node.door->Screen().Dump();
      ASSERT_TRUE(answer(node));
    }
  };
  each("Do you wish to continue?", [](Node& node) { return node.caller->Send("y"); });
  if (::testing::Test::HasFatalFailure()) return;
  each("Are you calling from within", [](Node& node) { return node.caller->Send("y"); });
  if (::testing::Test::HasFatalFailure()) return;
  each("Your telephone number :", [](Node& node) {
    return verify_test::TypeKeys(*node.caller, node.number) && node.caller->Send("\r");
  });
  each("Did you enter your number correctly?", [](Node&) { return true; });
  if (::testing::Test::HasFatalFailure()) return;

  // The sysop, from the moment the doors are about to dial until the last
  // has ended, in several shells at once: each round of a shell unbars one
  // seeded line and bars one pattern (shell s takes the lines k with
  // k % kShells == s).
  std::atomic<bool> doors_done{false};
  std::vector<int> rounds(kShells, 0);
  std::vector<std::vector<std::string>> failures(kShells);
  std::vector<std::thread> shells;
  for (int s = 0; s < kShells; ++s) {
    shells.emplace_back([&, s] {
      for (int k = s; k < kSeeds && (rounds[s] < kLeastEdits || !doors_done); k += kShells, ++rounds[s]) {
        std::string out;
        if (int code = Calpcfg(calpcfg, home, {"unbar", Seed(k)}, &out); code != 0)
          failures[s].push_back("unbar " + Seed(k) + ": exit " + std::to_string(code) + ": " + out);
        if (int code = Calpcfg(calpcfg, home, {"bar", Pattern(k)}, &out); code != 0)
          failures[s].push_back("bar " + Pattern(k) + ": exit " + std::to_string(code) + ": " + out);
      }
    });
  }
  for (Node& node : nodes) EXPECT_TRUE(node.caller->Send("y"));
  for (Node& node : nodes) {
    const auto st = node.door->WaitExit(rig::Scaled(rig::Duration(60000)));
    EXPECT_TRUE(st && st->exited && st->code == 0) << (st ? st->Str() : "still running") << "\n"
                                                   << node.door->Screen().Dump();
    if (!st) node.door->Kill(SIGKILL);
  }
  doors_done = true;
  std::set<int> edited;
  for (int s = 0; s < kShells; ++s) {
    shells[s].join();
    EXPECT_EQ(failures[s], std::vector<std::string>{});
    EXPECT_LT(s + rounds[s] * kShells, kSeeds) << "a shell ran out of lines before the doors ended";
    for (int r = 0; r < rounds[s]; ++r) edited.insert(s + r * kShells);
  }

  // Every door rejected its caller and added the number without a complaint.
  const std::string log = rig::ReadFile(home + "/CALPRV.LOG");
  for (const Node& node : nodes) {
    EXPECT_NE(log.find("Dialling " + node.number + "\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(node.number + " FAILED!\r\n"), std::string::npos) << log;
  }
  EXPECT_EQ(log.find("Could not add"), std::string::npos) << log;

  // The list: the seeded lines not unbarred first, in their order; then
  // each added number and pattern once, in whatever order they came; then
  // what the Ctrl-Z hides, untouched.
  const std::string list = rig::ReadFile(home + "/CALPRV.NUM");
  ASSERT_GE(list.size(), hidden.size());
  EXPECT_EQ(list.substr(list.size() - hidden.size()), hidden);
  const size_t mark = list.find('\x1a');
  ASSERT_EQ(mark, list.size() - hidden.size());
  std::string kept;
  for (int k = 0; k < kSeeds; ++k)
    if (!edited.count(k)) kept += Seed(k) + "\r\n";
  ASSERT_EQ(list.compare(0, kept.size(), kept), 0) << list.substr(0, 200);
  std::map<std::string, int> added;
  for (const std::string& line : CrLfLines(list.substr(kept.size(), mark - kept.size()))) ++added[line];
  std::map<std::string, int> want;
  for (const Node& node : nodes) want[node.number] = 1;
  for (int k : edited) want[Pattern(k)] = 1;
  EXPECT_EQ(added, want);
}

}  // namespace
