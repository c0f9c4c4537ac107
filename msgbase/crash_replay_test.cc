// Power loss during a post: the file layer records the writes and syncs of
// one note, and every disk state a crash may leave (os/crash_states.h)
// must open, hold every note reported stored -- the two before it, and the
// new one once WriteMessage has returned -- whole and counted, and take the
// next post. For JAM, Debian's crashmail tosses into each state as well.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "msgbase/crashmail_rig.h"
#include "msgbase/hudson_base.h"
#include "msgbase/jam_base.h"
#include "msgbase/test_support.h"
#include "os/crash_states.h"
#include "os/test_hooks.h"

namespace msgbase {
namespace {

using platform::crash_test::CrashState;
using platform::crash_test::CrashStates;
using platform::crash_test::FileOp;
using testing::ScratchDir;

std::string TextOf(int note) {
  std::string text;
  for (int line = 0; line < 3; ++line) text += "Note " + std::to_string(note) + " line " + std::to_string(line) + "\r";
  return text;
}

std::string Subject(int note) { return "Note " + std::to_string(note); }

Status Post(MessageBase& b, int note) {
  b.SetMailType(MailType::kEcho);
  b.StartMessage();
  b.SetFrom("Joe Caller");
  b.SetTo("Sysop Person");
  b.SetSubject(Subject(note));
  b.SetOrigAddress({2, 280, 5, 0});
  b.SetLocal(true);
  b.MarkForExport(true);
  for (int line = 0; line < 3; ++line) b.AddLine("Note " + std::to_string(note) + " line " + std::to_string(line));
  return b.WriteMessage();
}

// Subject -> text of every message the reader finds; "" on a text that
// does not end where its header says.
std::map<std::string, std::string> Notes(MessageBase& b) {
  std::map<std::string, std::string> notes;
  for (b.SeekFrom(0); b.SeekFound(); b.SeekNext()) {
    b.ReadHeader();
    b.ReadText();
    std::string text;
    while (!b.TextEnded()) text.push_back(b.NextChar());
    // JAM texts as the writer added them; crashmail's carry its own lines.
    notes[b.GetSubject()] = text;
  }
  return notes;
}

struct Format {
  const char* name;
  std::unique_ptr<MessageBase> (*make)(const std::string& dir);
  bool jam;    // made by crashmail's first toss (by CreateBase without it), and tossed into
  bool fresh;  // no base before the recorded post: it creates one
};

std::unique_ptr<MessageBase> MakeHudson(const std::string& dir) {
  auto b = HudsonMessageBase::New();
  b->SetPath("001" + dir);
  return b;
}

std::unique_ptr<MessageBase> MakeJam(const std::string& dir) {
  auto b = JamMessageBase::New();
  b->SetPath(dir + "/area");
  return b;
}

void PrintTo(const Format& f, std::ostream* os) { *os << f.name; }

class CrashReplay : public ::testing::TestWithParam<Format> {
 protected:
  void SetUp() override {
    if (!platform::TestHooksBuiltIn()) GTEST_SKIP() << "built without CALPRV_TEST_HOOKS";
    base_ = dir_ / "base";
    std::filesystem::create_directories(base_);
    testing::SetClock("2026-12-20 09:07:04");
  }
  void TearDown() override {
    unsetenv("CALPRV_TEST_CLOCK");
    unsetenv("CALPRV_RECORD_FILE_OPS");
  }

  std::unique_ptr<MessageBase> Open() {
    auto b = GetParam().make(base_);
    EXPECT_EQ(b->OpenBase(), 0);
    return b;
  }

  // Two notes stored, then the third recorded; gives the states.
  std::vector<CrashState> RecordThirdPost() {
    if (GetParam().jam && testing::CrashMailInstalled()) {
      tosser_ = std::make_unique<testing::CrashMail>(dir_, base_ + "/area");
      EXPECT_TRUE(tosser_->Toss("tossed first", "From the tosser"));
      tossed_.push_back("tossed first");
    }
    if (!GetParam().fresh) {
      auto b = GetParam().make(base_);
      if (GetParam().jam && !tosser_) {
        EXPECT_EQ(b->CreateBase(0, 0), 0);
      }
      EXPECT_EQ(b->OpenBase(), 0);
      EXPECT_EQ(Post(*b, 1), 0);
      EXPECT_EQ(Post(*b, 2), 0);
      b->CloseBase();
      before_ = {1, 2};
    }
    platform::crash_test::DiskState before = platform::crash_test::Snapshot(base_);
    const std::string log = dir_ / "ops";
    setenv("CALPRV_RECORD_FILE_OPS", log.c_str(), 1);
    {
      auto b = Open();
      EXPECT_EQ(Post(*b, 3), 0);
      b->CloseBase();
    }
    unsetenv("CALPRV_RECORD_FILE_OPS");
    ops_ = platform::crash_test::ReadFileOps(log);
    return CrashStates(before, ops_, base_);
  }

  // What every state must show our reader: the notes reported stored,
  // whole; any other note only whole. Counted too once a post has mended
  // the base (a message whose counters were lost is counted at the next).
  void ExpectNotes(MessageBase& b, std::vector<int> stored, std::vector<int> maybe, bool counted) {
    const std::map<std::string, std::string> notes = Notes(b);
    for (const std::string& subject : tossed_) EXPECT_TRUE(notes.count(subject)) << subject << " missing";
    for (int n : stored) {
      auto it = notes.find(Subject(n));
      EXPECT_TRUE(it != notes.end() && it->second == TextOf(n)) << Subject(n) << " missing or not whole";
    }
    for (int n : maybe) {
      auto it = notes.find(Subject(n));
      EXPECT_TRUE(it == notes.end() || it->second == TextOf(n)) << Subject(n) << " not whole";
    }
    EXPECT_LE(notes.size(), stored.size() + maybe.size() + tossed_.size());
    if (counted) {
      EXPECT_EQ(b.ActiveCount(), notes.size());
    }
  }

  ScratchDir dir_;
  std::string base_;
  std::vector<FileOp> ops_;
  std::unique_ptr<testing::CrashMail> tosser_;
  std::vector<std::string> tossed_;  // crashmail's messages, which every state holds
  std::vector<int> before_;          // the notes stored before the recorded one
};

std::vector<int> With(std::vector<int> notes, std::initializer_list<int> more) {
  notes.insert(notes.end(), more);
  return notes;
}

TEST_P(CrashReplay, EveryStateOpensHoldsTheStoredNotesAndTakesTheNextPost) {
  std::vector<CrashState> states = RecordThirdPost();
  ASSERT_FALSE(states.empty());
  for (const CrashState& state : states) {
    SCOPED_TRACE(state.description);
    platform::crash_test::Restore(state.files, base_);
    auto b = Open();
    if (state.after_last_change) {
      ExpectNotes(*b, With(before_, {3}), {}, false);
    } else {
      ExpectNotes(*b, before_, {3}, false);
    }
    ASSERT_EQ(Post(*b, 4), 0);
    if (state.after_last_change) {
      ExpectNotes(*b, With(before_, {3, 4}), {}, true);
    } else {
      ExpectNotes(*b, With(before_, {4}), {3}, true);
    }
    b->CloseBase();
    if (tosser_) {
      // The same state again, for crashmail to toss into; we read after it.
      platform::crash_test::Restore(state.files, base_);
      EXPECT_TRUE(tosser_->Toss("tossed after", "After the crash")) << tosser_->Log();
      tossed_.push_back("tossed after");
      auto r = Open();
      if (state.after_last_change) {
        ExpectNotes(*r, With(before_, {3}), {}, false);
      } else {
        ExpectNotes(*r, before_, {3}, false);
      }
      // And we post after crashmail. The count is not checked here: a header
      // left unindexed with its counters stored, once crashmail has indexed
      // a message after it, is no tail any more, and stays counted (as after
      // a writer killed there); no note is lost.
      ASSERT_EQ(Post(*r, 4), 0);
      if (state.after_last_change) {
        ExpectNotes(*r, With(before_, {3, 4}), {}, false);
      } else {
        ExpectNotes(*r, With(before_, {4}), {3}, false);
      }
      r->CloseBase();
      tossed_.pop_back();
    }
    if (HasFailure()) {
      ADD_FAILURE() << platform::crash_test::Describe(ops_);
      return;
    }
  }
  std::printf("%s: %zu crash states of %zu recorded changes, each opened, read and posted into%s\n",
              GetParam().name, states.size(), ops_.size(), tosser_ ? ", and tossed into by crashmail" : "");
}

INSTANTIATE_TEST_SUITE_P(Bases, CrashReplay,
                         ::testing::Values(Format{"Hudson", MakeHudson, false, false},
                                           Format{"HudsonCreatedByThePost", MakeHudson, false, true},
                                           Format{"JAM", MakeJam, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace msgbase

namespace msgbase {
namespace {

// The Hudson write order, step by step: what each step writes and that it
// is synced before the next. Changing the order is hudson_write.cc and this
// table; CrashReplay above then shows whether the new order is still safe.
TEST(HudsonWriteOrder, EachStepIsWrittenAndSyncedBeforeTheNext) {
  if (!platform::TestHooksBuiltIn()) GTEST_SKIP() << "built without CALPRV_TEST_HOOKS";
  ScratchDir dir;
  auto b = MakeHudson(dir.path());
  ASSERT_EQ(b->OpenBase(), 0);
  ASSERT_EQ(Post(*b, 1), 0);  // creates ECHOMAIL.BBS
  const std::string log = dir / "ops";
  setenv("CALPRV_RECORD_FILE_OPS", log.c_str(), 1);
  EXPECT_EQ(Post(*b, 2), 0);
  unsetenv("CALPRV_RECORD_FILE_OPS");
  std::vector<std::string> steps;
  for (const FileOp& op : platform::crash_test::ReadFileOps(log)) {
    std::string name = op.path.substr(op.path.rfind('/') + 1);
    if (op.op == 'W') name += " @" + std::to_string(op.number) + " +" + std::to_string(op.data.size());
    steps.push_back(std::string(1, op.op) + " " + name);
  }
  const std::vector<std::string> expected = {
      "W MSGTXT.BBS @256 +256",   "S MSGTXT.BBS",    // the text blocks
      "W MSGHDR.BBS @187 +187",   "S MSGHDR.BBS",    // the header
      "W MSGIDX.BBS @3 +3",       "S MSGIDX.BBS",    // the index record
      "W MSGTOIDX.BBS @36 +36",   "S MSGTOIDX.BBS",  // the receiver index record
      "W ECHOMAIL.BBS @2 +2",     "S ECHOMAIL.BBS",  // the export record
      "W MSGINFO.BBS @4 +402",    "S MSGINFO.BBS",   // the InfoRecord's counters
      "W MSGINFO.BBS @0 +4",      "S MSGINFO.BBS",   // and its lowest and highest numbers
  };
  EXPECT_EQ(steps, expected);
  b->CloseBase();
}

}  // namespace
}  // namespace msgbase
