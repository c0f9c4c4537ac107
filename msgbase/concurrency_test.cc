// Several processes writing into one base at the same time, as nodes of a
// BBS do.
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include <gtest/gtest.h>

#include "msgbase/hudson_base.h"
#include "msgbase/jam_base.h"
#include "msgbase/test_support.h"
#include "os/bytes.h"

namespace msgbase {
namespace {

using testing::ReadAll;
using testing::ScratchDir;

constexpr int kWriters = 8;
constexpr int kMessagesEach = 200;

// Built piece by piece: g++ 12 at -O2 warns (-Wrestrict, wrongly) about
// a literal + to_string chain.
std::string Subject(int writer, int i) {
  std::string s = "P";
  s += std::to_string(writer);
  s += " M";
  s += std::to_string(i);
  return s;
}
std::string Text(int writer, int i) { return "Message " + std::to_string(i) + " of writer " + std::to_string(writer) + "\r"; }

// Runs `work(k)` in kWriters child processes at once; true when every
// child exited with 0.
template <typename Work>
bool RunWriters(Work work) {
  int go[2];
  if (pipe(go) != 0) return false;
  std::vector<pid_t> children;
  for (int k = 0; k < kWriters; ++k) {
    pid_t pid = fork();
    if (pid == 0) {
      close(go[1]);
      char c;
      // All start together once the last one is forked.
      while (read(go[0], &c, 1) < 0) {
      }
      _exit(work(k));
    }
    children.push_back(pid);
  }
  close(go[0]);
  close(go[1]);  // end of file releases every child at once
  bool all_ok = true;
  for (pid_t pid : children) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) all_ok = false;
  }
  return all_ok;
}

// Every message once, numbers unique and ascending, each writer's messages
// in its own order, each text whole.
void ExpectAllMessagesOnce(MessageBase* b, uint32_t first_position) {
  std::set<std::string> seen;
  std::vector<int> next(kWriters, 0);
  uint32_t last_number = 0;
  int count = 0;
  for (b->SeekFrom(first_position); b->SeekFound(); b->SeekNext()) {
    b->ReadHeader();
    uint32_t number = b->GetMessageNumber();
    EXPECT_GT(number, last_number);
    last_number = number;
    std::string subject = b->GetSubject();
    EXPECT_TRUE(seen.insert(subject).second) << subject;
    int writer = -1, i = -1;
    ASSERT_EQ(sscanf(subject.c_str(), "P%d M%d", &writer, &i), 2) << subject;
    ASSERT_GE(writer, 0);
    ASSERT_LT(writer, kWriters);
    EXPECT_EQ(i, next[size_t(writer)]) << subject;
    next[size_t(writer)] = i + 1;
    b->ReadText();
    std::string text;
    while (!b->TextEnded()) text.push_back(b->NextChar());
    EXPECT_EQ(text, Text(writer, i));
    ++count;
  }
  EXPECT_EQ(count, kWriters * kMessagesEach);
  EXPECT_EQ(last_number, uint32_t(kWriters * kMessagesEach));
}

template <typename Base>
int WriteMany(const std::string& path, int writer) {
  Base b;
  b.SetPath(path);
  if (Status s = b.OpenBase(); s != 0) {
    fprintf(stderr, "writer %d: OpenBase gave %u\n", writer, unsigned(s));
    return 1;
  }
  for (int i = 0; i < kMessagesEach; ++i) {
    b.StartMessage();
    b.SetFrom("Writer " + std::to_string(writer));
    b.SetTo("Sysop");
    b.SetSubject(Subject(writer, i));
    b.SetLocal(true);
    b.AddText(Text(writer, i));
    if (Status s = b.WriteMessage(); s != 0) {
      fprintf(stderr, "writer %d message %d: status %u\n", writer, i, unsigned(s));
      return 2;
    }
  }
  return b.CloseBase() == 0 ? 0 : 3;
}

TEST(Concurrency, EightWritersIntoOneHudsonBase) {
  ScratchDir dir;
  const std::string path = "003" + dir.path();
  {
    HudsonMessageBase b;
    b.SetPath(path);
    ASSERT_EQ(b.OpenBase(), 0);
  }
  ASSERT_TRUE(RunWriters([&](int k) { return WriteMany<HudsonMessageBase>(path, k); }));
  HudsonMessageBase b;
  b.SetPath(path);
  EXPECT_EQ(b.CheckBaseFiles(), kBaseWhole);
  ASSERT_EQ(b.OpenBase(), 0);
  const uint32_t total = kWriters * kMessagesEach;
  EXPECT_EQ(b.HighestNumber(), total);
  EXPECT_EQ(b.TotalCount(), total);
  EXPECT_EQ(b.ActiveCount(), total);
  EXPECT_EQ(b.IndexCount(), total);
  std::vector<uint8_t> idx = ReadAll(dir / "MSGIDX.BBS");
  for (uint32_t r = 0; r < total; ++r) ASSERT_EQ(bytes::GetU16(&idx[r * 3]), r + 1) << r;
  ExpectAllMessagesOnce(&b, 0);
}

TEST(Concurrency, EightWritersIntoOneJamBase) {
  ScratchDir dir;
  const std::string path = dir / "area";
  {
    JamMessageBase b;
    b.SetPath(path);
    ASSERT_EQ(b.CreateBase(0, 0), 0);
  }
  ASSERT_TRUE(RunWriters([&](int k) { return WriteMany<JamMessageBase>(path, k); }));
  JamMessageBase b;
  b.SetPath(path);
  ASSERT_EQ(b.OpenBase(), 0);
  const uint32_t total = kWriters * kMessagesEach;
  EXPECT_EQ(b.HighestNumber(), total);
  EXPECT_EQ(b.ActiveCount(), total);
  std::vector<uint8_t> jhr = ReadAll(path + ".JHR");
  EXPECT_EQ(bytes::GetU32(&jhr[8]), total);  // modification counter
  ExpectAllMessagesOnce(&b, 1);
}

// A Hudson base that does not exist yet, found missing by every writer at
// once: it is made once and nobody's messages are wiped by a late creator.
TEST(Concurrency, WritersRacingToCreateAHudsonBaseLoseNothing) {
  ScratchDir dir;
  const std::string path = "001" + dir.path();
  auto work = [&](int k) {
    HudsonMessageBase b;
    b.SetPath(path);
    Status s = kHudsonDamaged;
    // Opening while another node is half-way through making the files
    // can find the base damaged for a moment; a node retries later.
    for (int attempt = 0; attempt < 200 && s == kHudsonDamaged; ++attempt) {
      s = b.OpenBase();
      if (s == kHudsonDamaged) usleep(5000);
    }
    if (s != 0) return 1;
    b.StartMessage();
    b.SetSubject(Subject(k, 0));
    b.AddLine("hello");
    return b.WriteMessage() == 0 ? 0 : 2;
  };
  ASSERT_TRUE(RunWriters(work));
  HudsonMessageBase b;
  b.SetPath(path);
  EXPECT_EQ(b.CheckBaseFiles(), kBaseWhole);
  ASSERT_EQ(b.OpenBase(), 0);
  EXPECT_EQ(b.TotalCount(), uint32_t(kWriters));
  EXPECT_EQ(b.HighestNumber(), uint32_t(kWriters));
}

}  // namespace
}  // namespace msgbase
