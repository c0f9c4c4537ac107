// Writers that die: a process posting one message is killed (as by kill -9)
// at each of its writes in turn, Hudson and JAM, before the write, after
// one byte of it or after a hundred. After each, a second post must
// succeed, and the base must hold every message reported stored, whole,
// numbered uniquely and in order, with counters that match the records;
// the killed message may be there (completed) or not, never in part.
// crashmail then tosses into the JAM base after us. And twelve nodes
// posting at the same moment into a Hudson base that does not exist yet.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "msgbase/crashmail_rig.h"
#include "msgbase/hudson_base.h"
#include "msgbase/jam_base.h"
#include "msgbase/test_support.h"
#include "os/bytes.h"

namespace msgbase {
namespace {

using testing::ReadAll;
using testing::ScratchDir;

enum class Kind { kHudson, kHudsonEcho, kHudsonNew, kJam };

constexpr int kBoard = 3;

bool IsJam(Kind k) { return k == Kind::kJam; }

std::string JamPath(const ScratchDir& dir) { return dir / "jam/local"; }

std::vector<std::string> Lines(const std::string& subject) {
  return {subject + " first line", "", std::string(300, 'x'), "end of " + subject};
}

std::unique_ptr<MessageBase> Make(Kind kind, const ScratchDir& dir) {
  std::unique_ptr<MessageBase> b;
  if (IsJam(kind)) {
    b = JamMessageBase::New();
    b->SetPath(JamPath(dir));
  } else {
    b = HudsonMessageBase::New();
    b->SetPath("00" + std::to_string(kBoard) + dir.path());
  }
  return b;
}

// The door's post: open, one private local note, close.
Status Post(Kind kind, const ScratchDir& dir, const std::string& subject) {
  std::unique_ptr<MessageBase> b = Make(kind, dir);
  if (Status e = b->OpenBase(); e != 0) return e;
  if (kind == Kind::kHudsonEcho) b->SetMailType(MailType::kEcho);
  b->StartMessage();
  b->SetFrom("Joe Caller");
  b->SetTo("Sysop Person");
  b->SetSubject(subject);
  b->SetLocal(true);
  b->SetPrivate(true);
  b->MarkForExport(kind == Kind::kHudsonEcho);
  for (const std::string& l : Lines(subject)) b->AddLine(l);
  Status e = b->WriteMessage();
  Status c = b->CloseBase();
  b->Destroy();
  return e != 0 ? e : c;
}

// Posts in a child that the fault hook kills at its n-th write, after
// `keep` bytes of it. True when it was killed; false when it finished (or
// failed) first.
bool PostKilledAt(Kind kind, const ScratchDir& dir, int n, int keep, const std::string& subject = "victim") {
  pid_t pid = fork();
  if (pid == 0) {
    std::string hook = std::to_string(n) + ":" + std::to_string(keep);
    setenv("CALPRV_KILL_AT_WRITE", hook.c_str(), 1);
    _exit(Post(kind, dir, subject) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

struct Stored {
  uint32_t number;
  std::string subject, text;
};

// Every message, read back through our reader, in order.
std::vector<Stored> ReadBack(MessageBase* b) {
  std::vector<Stored> all;
  for (b->SeekFrom(1); b->SeekFound(); b->SeekNext()) {
    b->ReadHeader();
    b->ReadText();
    std::string text;
    while (!b->TextEnded()) text.push_back(b->NextChar());
    all.push_back({b->GetMessageNumber(), b->GetSubject(), text});
  }
  return all;
}

std::string TextOf(const std::string& subject) {
  std::string text;
  for (const std::string& l : Lines(subject)) text += l + "\r";
  return text;
}

// The files agree with each other and with what the reader found.
void ExpectHudsonFilesAgree(const ScratchDir& dir, const std::vector<Stored>& all, bool echo) {
  HudsonMessageBase b;
  b.SetPath("000" + dir.path());
  EXPECT_EQ(b.CheckBaseFiles(), kBaseWhole);
  std::vector<uint8_t> hdr = ReadAll(dir / "MSGHDR.BBS"), idx = ReadAll(dir / "MSGIDX.BBS"),
                       toidx = ReadAll(dir / "MSGTOIDX.BBS"), info = ReadAll(dir / "MSGINFO.BBS");
  size_t headers = hdr.size() / kHudsonHeaderSize;
  ASSERT_EQ(hdr.size(), headers * kHudsonHeaderSize);
  EXPECT_EQ(idx.size(), headers * kIndexSize);
  EXPECT_EQ(toidx.size(), headers * kToIndexSize);
  ASSERT_EQ(headers, all.size());
  ASSERT_EQ(info.size(), kInfoRecordSize);
  EXPECT_EQ(bytes::GetU16(&info[kInfoActive]), all.size());
  EXPECT_EQ(bytes::GetU16(&info[kInfoBoardActive + 2 * (kBoard - 1)]), all.size());
  if (!all.empty()) {
    EXPECT_EQ(bytes::GetU16(&info[kInfoHighest]), all.back().number);
    const uint8_t* last = &hdr[(headers - 1) * kHudsonHeaderSize];
    EXPECT_EQ(FileSizeOf(dir / "MSGTXT.BBS"),
              int32_t((bytes::GetU16(last + 8) + bytes::GetU16(last + 10)) * kTextBlockSize));
  }
  for (size_t r = 0; r < headers; ++r) {
    EXPECT_EQ(bytes::GetU16(&idx[r * kIndexSize]), all[r].number) << r;
    EXPECT_EQ(testing::AsText(toidx, r * kToIndexSize + 1, 12), "Sysop Person") << r;
  }
  if (echo) {
    std::vector<uint8_t> exported = ReadAll(dir / "ECHOMAIL.BBS");
    ASSERT_EQ(exported.size(), 2 * headers);
    for (size_t r = 0; r < headers; ++r) EXPECT_EQ(bytes::GetU16(&exported[2 * r]), r);
  }
}

void ExpectJamFilesAgree(const ScratchDir& dir, const std::vector<Stored>& all) {
  std::vector<uint8_t> jhr = ReadAll(JamPath(dir) + ".jhr"), jdx = ReadAll(JamPath(dir) + ".jdx");
  ASSERT_GE(jhr.size(), kJamBaseHeaderSize);
  ASSERT_EQ(jdx.size(), 8 * all.size());
  EXPECT_EQ(bytes::GetU32(&jhr[12]), all.size());  // active
  uint64_t end = kJamBaseHeaderSize, text_end = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    uint32_t offset = bytes::GetU32(&jdx[8 * i + 4]);
    ASSERT_EQ(offset, end) << "record " << i << ": each header once, one after the other";
    ASSERT_LE(offset + kJamMessageHeaderSize, jhr.size());
    EXPECT_EQ(testing::AsText(jhr, offset, 4), std::string("JAM\0", 4));
    EXPECT_EQ(bytes::GetU32(&jhr[offset + 48]), all[i].number);
    end = offset + kJamMessageHeaderSize + bytes::GetU32(&jhr[offset + 8]);
    text_end = uint64_t(bytes::GetU32(&jhr[offset + 60])) + bytes::GetU32(&jhr[offset + 64]);
  }
  EXPECT_EQ(jhr.size(), end) << "no header past the last indexed one";
  EXPECT_EQ(uint64_t(FileSizeOf(JamPath(dir) + ".jdt")), text_end) << "no text past the last message's";
}

// Every message in `required` exactly once and whole, the victim (and the
// post killed while mending after it, "repairer") at most once, nothing else; numbers rising by one; counters and files agreeing.
void ExpectBase(Kind kind, const ScratchDir& dir, const std::vector<std::string>& required) {
  std::unique_ptr<MessageBase> b = Make(kind, dir);
  ASSERT_EQ(b->OpenBase(), 0);
  std::vector<Stored> all = ReadBack(b.get());
  std::map<std::string, int> seen;
  for (size_t i = 0; i < all.size(); ++i) {
    const Stored& m = all[i];
    ++seen[m.subject];
    if (i > 0) {
      EXPECT_EQ(m.number, all[i - 1].number + 1) << m.subject;
    }
    if (m.subject != "tossed first" && m.subject != "tossed after") {
      EXPECT_EQ(m.text, TextOf(m.subject)) << m.subject;
    }
  }
  for (const std::string& s : required) EXPECT_EQ(seen[s], 1) << s;
  EXPECT_LE(seen["victim"], 1);
  EXPECT_LE(seen["repairer"], 1);
  EXPECT_EQ(all.size(), required.size() + seen["victim"] + seen["repairer"]);
  EXPECT_EQ(b->ActiveCount(), all.size());
  if (!all.empty()) {
    EXPECT_EQ(b->HighestNumber(), all.back().number);
  }
  ASSERT_EQ(b->CloseBase(), 0);
  if (IsJam(kind))
    ExpectJamFilesAgree(dir, all);
  else
    ExpectHudsonFilesAgree(dir, all, kind == Kind::kHudsonEcho);
}

struct Case {
  const char* what;
  Kind kind;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class DeadWriter : public ::testing::TestWithParam<Case> {};

TEST_P(DeadWriter, KilledAtEveryWriteOfAPostLeavesABaseTheNextPostMends) {
  const Kind kind = GetParam().kind;
  const bool crashmail = IsJam(kind) && testing::CrashMailInstalled();
  int killed_at_every_write = 0;
  for (int keep : {0, 1, 100}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE("killed at write " + std::to_string(n) + " after " + std::to_string(keep) + " bytes of it");
      ASSERT_LT(n, 30) << "the post never ends";
      ScratchDir dir;
      std::vector<std::string> required;
      std::unique_ptr<testing::CrashMail> tosser;
      if (IsJam(kind)) {
        std::filesystem::create_directories(dir / "jam");
        if (crashmail) {
          tosser = std::make_unique<testing::CrashMail>(dir, JamPath(dir));
          ASSERT_TRUE(tosser->Toss("tossed first", "From the tosser"));
          required.push_back("tossed first");
        } else {
          auto b = JamMessageBase::New();
          b->SetPath(JamPath(dir));
          ASSERT_EQ(b->CreateBase(0, 0), 0);
          for (const char* ext : {"JHR", "JDT", "JDX", "JLR"})
            std::filesystem::rename(JamPath(dir) + "." + ext,
                                    JamPath(dir) + "." + std::string(1, char(ext[0] + 32)) +
                                        char(ext[1] + 32) + char(ext[2] + 32));
        }
      }
      if (kind != Kind::kHudsonNew) {
        for (const char* s : {"before 1", "before 2"}) {
          ASSERT_EQ(Post(kind, dir, s), 0);
          required.push_back(s);
        }
      }
      if (!PostKilledAt(kind, dir, n, keep)) break;
      if (keep == 0) ++killed_at_every_write;
      ASSERT_EQ(Post(kind, dir, "after"), 0);
      required.push_back("after");
      ExpectBase(kind, dir, required);
      if (tosser) {
        ASSERT_TRUE(tosser->Toss("tossed after", "After the door")) << tosser->Log();
        required.push_back("tossed after");
        ExpectBase(kind, dir, required);
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
  // Every post writes at least its text, header, index and counters.
  EXPECT_GE(killed_at_every_write, 4);
}

INSTANTIATE_TEST_SUITE_P(Bases, DeadWriter,
                         ::testing::Values(Case{"hudson", Kind::kHudson}, Case{"hudson_echo", Kind::kHudsonEcho},
                                           Case{"hudson_created_by_the_post", Kind::kHudsonNew},
                                           Case{"jam", Kind::kJam}),
                         [](const auto& info) { return std::string(info.param.what); });

// The post that mends a dead writer's tail may die too, at any of its
// writes (the mending's own included): the post after it must still find a
// base it can mend, with the counters right and every export record there.
TEST_P(DeadWriter, KilledWhileMendingADeadWritersTailLeavesABaseTheNextPostMends) {
  const Kind kind = GetParam().kind;
  for (int n = 1;; ++n) {
    ASSERT_LT(n, 30) << "the post never ends";
    bool writer_killed = true;
    for (int m = 1;; ++m) {
      SCOPED_TRACE("writer killed at write " + std::to_string(n) + ", mending post at write " + std::to_string(m));
      ASSERT_LT(m, 60) << "the mending post never ends";
      ScratchDir dir;
      if (IsJam(kind)) {
        std::filesystem::create_directories(dir / "jam");
        auto b = JamMessageBase::New();
        b->SetPath(JamPath(dir));
        ASSERT_EQ(b->CreateBase(0, 0), 0);
        for (const char* ext : {"JHR", "JDT", "JDX", "JLR"})
          std::filesystem::rename(JamPath(dir) + "." + ext, JamPath(dir) + "." + std::string(1, char(ext[0] + 32)) +
                                                              char(ext[1] + 32) + char(ext[2] + 32));
      }
      std::vector<std::string> required;
      if (kind != Kind::kHudsonNew) required = {"before 1", "before 2"};
      for (const std::string& s : required) ASSERT_EQ(Post(kind, dir, s), 0);
      if (!PostKilledAt(kind, dir, n, 0)) {
        writer_killed = false;
        break;
      }
      bool mender_killed = PostKilledAt(kind, dir, m, 0, "repairer");
      ASSERT_EQ(Post(kind, dir, "after"), 0);
      required.push_back("after");
      ExpectBase(kind, dir, required);
      if (::testing::Test::HasFailure() || !mender_killed) break;
    }
    if (::testing::Test::HasFailure() || !writer_killed) return;
  }
}

// What a writer that died left with the older order of writes: a Hudson
// header and receiver index without index and text (header first), a JAM
// index record without its header (index first). The next post mends it.
TEST(DeadWriterTails, OfTheOlderWriteOrderAreMended) {
  {
    SCOPED_TRACE("Hudson: header and receiver index, no index, no text");
    ScratchDir dir;
    for (const char* s : {"before 1", "before 2"}) ASSERT_EQ(Post(Kind::kHudson, dir, s), 0);
    std::vector<uint8_t> hdr = ReadAll(dir / "MSGHDR.BBS"), toidx = ReadAll(dir / "MSGTOIDX.BBS");
    std::vector<uint8_t> header(hdr.end() - kHudsonHeaderSize, hdr.end());
    bytes::PutU16(&header[0], 3);
    bytes::PutU16(&header[8], uint16_t(FileSizeOf(dir / "MSGTXT.BBS") / kTextBlockSize));
    hdr.insert(hdr.end(), header.begin(), header.end());
    toidx.insert(toidx.end(), toidx.end() - kToIndexSize, toidx.end());
    testing::WriteAll(dir / "MSGHDR.BBS", hdr);
    testing::WriteAll(dir / "MSGTOIDX.BBS", toidx);
    ASSERT_EQ(Post(Kind::kHudson, dir, "after"), 0);
    ExpectBase(Kind::kHudson, dir, {"before 1", "before 2", "after"});
  }
  {
    SCOPED_TRACE("JAM: index record, no header");
    ScratchDir dir;
    std::filesystem::create_directories(dir / "jam");
    auto b = JamMessageBase::New();
    b->SetPath(JamPath(dir));
    ASSERT_EQ(b->CreateBase(0, 0), 0);
    for (const char* ext : {"JHR", "JDT", "JDX", "JLR"})
      std::filesystem::rename(JamPath(dir) + "." + ext, JamPath(dir) + "." + std::string(1, char(ext[0] + 32)) +
                                                          char(ext[1] + 32) + char(ext[2] + 32));
    for (const char* s : {"before 1", "before 2"}) ASSERT_EQ(Post(Kind::kJam, dir, s), 0);
    std::vector<uint8_t> jdx = ReadAll(JamPath(dir) + ".jdx");
    uint8_t record[8];
    bytes::PutU32(record, 0x12345678);
    bytes::PutU32(record + 4, uint32_t(FileSizeOf(JamPath(dir) + ".jhr")));
    jdx.insert(jdx.end(), record, record + 8);
    testing::WriteAll(JamPath(dir) + ".jdx", jdx);
    ASSERT_EQ(Post(Kind::kJam, dir, "after"), 0);
    ExpectBase(Kind::kJam, dir, {"before 1", "before 2", "after"});
  }
}

// Twelve nodes find no Hudson base and post at the same moment: the first
// to hold the lock creates it, and every note is stored once.
TEST(HudsonCreation, TwelveNodesPostIntoABaseThatDoesNotExistYet) {
  constexpr int kNodes = 12;
  for (int round = 0; round < 11; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ScratchDir dir;
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> nodes;
    for (int k = 0; k < kNodes; ++k) {
      pid_t pid = fork();
      if (pid == 0) {
        close(go[1]);
        char c;
        (void)!read(go[0], &c, 1);  // all start when the pipe closes
        SetLockWaitBound(15000);
        _exit(Post(Kind::kHudsonNew, dir, "note " + std::to_string(k)) == 0 ? 0 : 1);
      }
      nodes.push_back(pid);
    }
    close(go[0]);
    close(go[1]);
    for (pid_t pid : nodes) {
      int status = 0;
      waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a node could not store its note";
    }
    std::vector<std::string> notes;
    for (int k = 0; k < kNodes; ++k) notes.push_back("note " + std::to_string(k));
    ExpectBase(Kind::kHudsonNew, dir, notes);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace msgbase
