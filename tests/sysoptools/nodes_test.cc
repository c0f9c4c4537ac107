// The nodes of one BBS running the door at once from one home.
//
// Eight nodes, each caller rejected by a check line that answers NO
// CARRIER, so that each door adds its caller's number to the shared
// CALPRV.NUM; meanwhile the sysop unbars and bars other entries with
// `calpcfg unbar` and `calpcfg bar` from a few shells, over and over until
// the last door has ended. Afterwards every number the doors added and
// every barred pattern is in the list once, every unbarred line is gone,
// and the rest (the lines left alone, their order, what the Ctrl-Z hides)
// is as it was.
//
// Sixteen nodes whose callers confirm their numbers together on a line
// with a day's budget of check calls: exactly the budget's calls are
// dialled, the others go back to the BBS told that the check is not
// available now, and the sysop gets one note.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "door/use_file.h"
#include "msgbase/jam_base.h"
#include "tests/verify/door_run.h"
#include "tools/bbsfixture/bbsfixture.h"
#include "tools/rig/caller.h"
#include "tools/rig/pty_process.h"
#include "tools/rig/temp_dir.h"

namespace {

constexpr int kSeeds = 1000;  // more lines than the sysop gets through while the doors run
constexpr int kShells = 4;
constexpr int kLeastEdits = 4;  // rounds of each shell

struct Node {
  std::string bbs, user, number;
  std::unique_ptr<rig::ScriptedCaller> caller;
  std::unique_ptr<rig::PtyProcess> door;
};

// A board whose nodes share one home: the programs copied into it, the one
// CALPRV.CFG there, and each node's BBS directory with a caller of its own
// ("Caller Number1", ...) who will give the number `number(n)`.
struct Board {
  explicit Board(const rig::TempDir& dir) : home(dir.File("door")) {
    EXPECT_EQ(mkdir(home.c_str(), 0755), 0);
    door_program = rig::CopyProgram("calprv", home);
    calpcfg = rig::CopyProgram("calpcfg", home);
  }

  // Writes the nodes' files (CALPRV.CFG, `cfg`, with the first).
  void Lay(const rig::TempDir& dir, const config::ConfigRecord& cfg, int count,
           const std::function<std::string(int)>& number) {
    nodes.resize(size_t(count));
    for (int n = 0; n < count; ++n) {
      Node& node = nodes[size_t(n)];
      node.bbs = dir.File("node" + std::to_string(n + 1));
      node.user = "Caller Number" + std::to_string(n + 1);
      node.number = number(n);
      bbsfixture::Layout bbs;
      bbs.exit_info->UserName = node.user;
      bbs.exit_info->SecurityLevel = 50;
      bbs.modem_ra->CallerComPort = 1;
      if (n == 0) {
        bbs.config = cfg;
        bbs.config_dir = home;
      }
      std::string err;
      ASSERT_TRUE(bbsfixture::WriteBbs(node.bbs, bbs, &err)) << err;
    }
  }

  // Every node's door started, its check line and settings in `env`.
  void Start(const std::vector<std::pair<std::string, std::string>>& env) {
    for (Node& node : nodes) {
      node.caller = std::make_unique<rig::ScriptedCaller>(80, 25, rig::Encoding::BbsCp437);
      rig::ProcessOptions o;
      o.program = door_program;
      o.workDir = home;
      o.env = env;
      o.env.push_back({"RA", node.bbs});
      o.env.push_back(node.caller->FossilEnv(0));
      node.door = std::make_unique<rig::PtyProcess>(o);
    }
  }

  // Each step for every caller before the next, so that the doors come to
  // the dial close together: up to the last question before it, which is
  // left for the test to answer.
  void ToConfirmation() {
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
    if (::testing::Test::HasFatalFailure()) return;
    each("Did you enter your number correctly?", [](Node&) { return true; });
  }

  // The door of `node` waited for; its exit code, or nothing (and killed)
  // when it did not end.
  static std::optional<int> Exit(Node& node) {
    const auto st = node.door->WaitExit(rig::Scaled(rig::Duration(60000)));
    if (!st) node.door->Kill(SIGKILL);
    if (st && st->exited) return st->code;
    ADD_FAILURE() << (st ? st->Str() : "still running") << "\n" << node.door->Screen().Dump();
    return std::nullopt;
  }

  std::string home, door_program, calpcfg;
  std::vector<Node> nodes;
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

// The lines of the log that hold `text`.
int LogLinesWith(const std::string& log, const std::string& text) {
  int count = 0;
  for (const std::string& line : CrLfLines(log)) count += line.find(text) != std::string::npos;
  return count;
}

std::string Seed(int k) { return "09" + std::to_string(1000 + k); }
std::string Pattern(int k) { return "07*" + std::to_string(k); }

TEST(EightNodes, DoorsAddingRejectedNumbersWhileTheSysopUnbarsAndBarsLoseNothing) {
  rig::TempDir dir("nodes");
  Board board(dir);
  const std::string& home = board.home;
  const std::string& calpcfg = board.calpcfg;
  std::vector<Node>& nodes = board.nodes;
  std::string seeded;
  for (int k = 0; k < kSeeds; ++k) seeded += Seed(k) + "\r\n";
  const std::string hidden = "\x1a" "kept behind the mark\r\n";
  ASSERT_TRUE(rig::WriteFile(home + "/CALPRV.NUM", seeded + hidden));

  config::ConfigRecord cfg = bbsfixture::DefaultConfig(home);
  cfg.ComPort.assign_clean("3");
  cfg.InternationalPrefix.assign_clean("00");
  cfg.CountryName.assign_clean("the United Kingdom");
  cfg.FailureAction = 0;  // no warning screen to wait through
  board.Lay(dir, cfg, 8, [](int n) { return "0163296070" + std::to_string(n); });
  if (HasFatalFailure()) return;
  board.Start({{"CALPRV_TEST_CLOCK", "2026-03-01 09:05:03"}, {"FOSSIL_COM3", "sim:NO CARRIER"}});
  board.ToConfirmation();
  if (HasFatalFailure()) return;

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
  for (Node& node : nodes) EXPECT_EQ(Board::Exit(node), 0);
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


TEST(SixteenNodes, TheDaysBudgetOfCheckCallsIsSpentByExactlyThatManyDials) {
  constexpr int kDoors = 16;
  constexpr int kDayCalls = 5;
  rig::TempDir dir("budget");
  Board board(dir);
  const std::string base = dir.File("msgbase");
  ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
  msgbase::JamMessageBase created;
  created.SetPath(base + "/local");
  ASSERT_EQ(created.CreateBase(0, 0), 0);

  config::ConfigRecord cfg = bbsfixture::DefaultConfig(board.home);
  cfg.ComPort.assign_clean("3");
  cfg.MessageBaseKind = 0;
  cfg.JamBaseName.assign_clean(base + "/local");
  board.Lay(dir, cfg, kDoors, [](int n) { return "016329607" + std::to_string(10 + n); });
  if (HasFatalFailure()) return;
  board.Start({{"CALPRV_TEST_CLOCK", "2026-03-01 09:05:03"},
               {"FOSSIL_COM3", "sim:BUSY"},
               {"CALPRV_DAY_CALLS", std::to_string(kDayCalls)},
               {"CALPRV_DIAL_KINDS", "any"},
               {"CALPRV_VERDICT_EXIT", "1"}});  // 0 accepted, 2 no verdict
  board.ToConfirmation();
  if (HasFatalFailure()) return;
  for (Node& node : board.nodes) EXPECT_TRUE(node.caller->Send("y"));

  // Each caller was dialled and accepted, or went back unchecked and told
  // why; the log has his dial or his caller's screen has the notice.
  const std::string spent = "Check call not made: the day's budget of " + std::to_string(kDayCalls) +
                            " check calls is spent (CALPRV_DAY_CALLS)";
  std::map<std::optional<int>, int> exits;
  for (Node& node : board.nodes) ++exits[Board::Exit(node)];
  EXPECT_EQ(exits, (std::map<std::optional<int>, int>{{0, kDayCalls}, {2, kDoors - kDayCalls}}));
  const std::string log = rig::ReadFile(board.home + "/CALPRV.LOG");
  int dialled = 0;
  for (Node& node : board.nodes) {
    if (LogLinesWith(log, "Dialling " + node.number) == 1) {
      ++dialled;
      EXPECT_EQ(LogLinesWith(log, "User " + node.user + " has been accepted"), 1) << log;
    } else {
      EXPECT_TRUE(node.caller->WaitForText("The telephone check is not available now."))
          << node.user << "\n" << node.caller->Screen().Dump() << log;
    }
  }
  EXPECT_EQ(dialled, kDayCalls) << log;
  EXPECT_EQ(LogLinesWith(log, "Dialling "), kDayCalls) << log;
  EXPECT_EQ(LogLinesWith(log, spent), kDoors - kDayCalls) << log;
  EXPECT_EQ(LogLinesWith(log, "Telling the sysop that the day's budget is spent"), 1) << log;
  EXPECT_EQ(LogLinesWith(log, "message base"), 0) << log;  // no complaint of the base

  // The count all nodes keep, and the note the sysop got once.
  door::DayUse use;
  std::string error;
  ASSERT_TRUE(door::ReadDayUse(board.home + "/CALPRV.USE", &use, &error)) << error;
  EXPECT_EQ(use.day, "2026-03-01");
  EXPECT_EQ(use.calls, uint32_t(kDayCalls));
  EXPECT_TRUE(use.calls_noted);

  msgbase::JamMessageBase notes;
  notes.SetPath(base + "/local");
  ASSERT_EQ(notes.OpenBase(), 0);
  EXPECT_EQ(notes.ActiveCount(), 1u);
  notes.SeekFrom(1);
  ASSERT_TRUE(notes.SeekFound());
  notes.ReadHeader();
  EXPECT_EQ(notes.GetFrom(), "Callprover");
  EXPECT_EQ(notes.GetTo(), "Sam Sysop");
  EXPECT_EQ(notes.GetSubject(), "Callprover budget spent!");
  notes.ReadText();
  std::string text;
  while (!notes.TextEnded()) text.push_back(notes.NextChar());
  EXPECT_NE(text.find("spent: " + std::to_string(kDayCalls) + " check calls (CALPRV_DAY_CALLS)."), std::string::npos)
      << text;
  notes.SeekNext();
  EXPECT_FALSE(notes.SeekFound());
}

}  // namespace
