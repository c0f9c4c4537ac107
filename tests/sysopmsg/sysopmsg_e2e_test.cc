// A failed caller's note to the sysop, end to end: the real door with a
// scripted caller and modem, the editor's screen checked cell by cell, the
// log line by line, and the note read back from the message base.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "msgbase/hudson_base.h"
#include "msgbase/jam_base.h"
#include "tests/verify/door_run.h"
#include "tests/verify/screens.h"

namespace verify_test {
namespace {

using Lines = std::vector<std::string>;
using rig::Duration;

constexpr int kBlack = 0, kCyan = 3, kRed = 4, kMagenta = 5, kGrey = 7, kYellow = 14, kWhite = 15;
constexpr int kBlinkWhite = 143;

const std::string kNumber = "01632960731";
const std::string kLine70 = "The quick brown fox jumps over the lazy dog; pack my box with jugs.ABC";
const Lines kTyped = {"Please call me back", "", kLine70, "Thanks"};

Lines LogUpTo(const Lines& more) {
  Lines l = {"Callprover activated", "Modem response = OK", "Callprovering John Caller", "Dialling " + kNumber,
             "Modem response = NO CARRIER", kNumber + " FAILED!"};
  l.insert(l.end(), more.begin(), more.end());
  l.insert(l.end(), {"User John Caller has been rejected", "Disconnecting John Caller...", "Callprover exiting..."});
  return l;
}

// The failure screen after "Yes": the editor, the save question with its
// answer, and the "Disconnecting...." box below.
ExpectedScreen EditorScreen(const Lines& typed, const std::string& answer) {
  ExpectedScreen s(kGrey, kBlack);
  s.RaisedBox(19, 1, 40, 6, kRed, kWhite, kBlack);
  s.Text(25, 3, "Your telephone number failed", kWhite, kRed);
  s.Text(25, 4, "the Callprover procedure.", kWhite, kRed);
  s.Text(16, 8, "Do you want to leave a message for the sysop?  ", kYellow, kBlack);
  s.Text(63, 8, "Yes", kWhite, kBlack);
  int col = 1;
  auto put = [&](const std::string& text, int fg) {
    s.Text(col, 10, text, fg, kBlack);
    col += int(text.size());
  };
  put("To: ", kMagenta);
  put("Sam Sysop", kCyan);
  put("  ", kCyan);
  put("From: ", kMagenta);
  put("John Caller", kCyan);
  put("  ", kCyan);
  put("Re: ", kMagenta);
  put("Callprover failure", kCyan);
  for (int n = 1; n <= 4; ++n)
    s.Text(1, 11 + n, std::to_string(n) + "/4 > " + typed[size_t(n - 1)], kGrey, kBlack);
  s.Text(1, 17, "Save this message?  ", kYellow, kBlack);
  s.Text(21, 17, answer, kWhite, kBlack);
  s.RaisedBox(19, 19, 40, 5, kRed, kWhite, kBlack);
  s.Text(32, 21, "Disconnecting....", kBlinkWhite, kRed);
  return s;
}

::testing::AssertionResult ShowsCaller(const DoorRun& run, const ExpectedScreen& want) {
  std::string why;
  if (run.WaitCaller(
          [&](const rig::ScreenShot& s) {
            why = want.Compare(s);
            return why.empty();
          },
          rig::DefaultTimeout()))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << why;
}

// Every file below `dir` with its size, to show that nothing was touched.
std::map<std::string, uintmax_t> Files(const std::string& dir) {
  std::map<std::string, uintmax_t> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files[e.path().string()] = e.file_size();
  return files;
}

class SysopMessage : public ::testing::Test {
 protected:
  void SetUp() override {
    run.setup.config.FailureAction = 2;
    run.setup.config.LeaveMessage = 1;
    run.setup.socket_caller = true;
    base_dir = run.bbs() + "/msgbase";
    mkdir(base_dir.c_str(), 0755);
  }

  void UseJam(bool create) {
    run.setup.config.MessageBaseKind = 0;
    run.setup.config.JamBaseName.assign_clean(base_dir + "/local");
    if (create) {
      msgbase::JamMessageBase b;
      b.SetPath(base_dir + "/local");
      ASSERT_EQ(b.CreateBase(0, 0), 0);
    }
  }

  void UseHudson(const std::string& board, uint16_t kind = 1) {
    run.setup.config.MessageBaseKind = kind;
    run.setup.config.HudsonBoard.assign_clean(board);
    run.setup.config.HudsonPath.assign_clean(base_dir + "/");
  }

  // From the start to the save question, typing `typed`.
  void ToSaveQuestion(const Lines& typed) {
    run.modem.On("ATD", "NO CARRIER", Duration(300));
    run.Start();
    ASSERT_TRUE(run.WaitCallerText("Do you wish to continue?"));
    ASSERT_TRUE(run.caller().Send("y"));
    ASSERT_TRUE(run.WaitCallerText("Are you calling from within"));
    ASSERT_TRUE(run.caller().Send("y"));
    ASSERT_TRUE(run.WaitCallerText("Your telephone number :"));
    ASSERT_TRUE(TypeKeys(run.caller(), "01632 960731"));
    ASSERT_TRUE(run.caller().Send("\r"));
    ASSERT_TRUE(run.WaitCallerText("Did you enter your number correctly?"));
    ASSERT_TRUE(run.caller().Send("y"));
    ASSERT_TRUE(run.WaitCallerText("Do you want to leave a message for the sysop?"));
    ASSERT_TRUE(run.caller().Send("y"));
    for (int n = 1; n <= 4; ++n) {
      ASSERT_TRUE(run.WaitCallerText(std::to_string(n) + "/4 > ")) << run.CallerScreen().Dump();
      const std::string& line = typed[size_t(n - 1)];
      // Keys past the 70th are not taken (and not echoed): send them blind.
      ASSERT_TRUE(TypeKeys(run.caller(), line.substr(0, 70)));
      if (line.size() > 70) {
        ASSERT_TRUE(run.caller().Send(line.substr(70)));
      }
      ASSERT_TRUE(run.caller().Send("\r"));
    }
    ASSERT_TRUE(run.WaitCallerText("Save this message?")) << run.CallerScreen().Dump();
  }

  void Finish(const Lines& typed, const std::string& answer) {
    EXPECT_TRUE(ShowsCaller(run, EditorScreen(typed, answer)));
    EXPECT_TRUE(run.caller().WaitForEof());
    EXPECT_TRUE(run.WaitExit()) << run.door().Screen().Dump();
  }

  // The note as the sysop's reader finds it.
  void ExpectNote(msgbase::MessageBase* b, uint32_t first) {
    b->SeekFrom(first);
    ASSERT_TRUE(b->SeekFound());
    b->ReadHeader();
    EXPECT_EQ(b->GetFrom(), "John Caller");
    EXPECT_EQ(b->GetTo(), "Sam Sysop");
    EXPECT_EQ(b->GetSubject(), "Callprover failure!");
    EXPECT_EQ(b->GetDate(), "03-01-26");
    EXPECT_EQ(b->GetTime(), "09:05");
    EXPECT_TRUE(b->IsPrivate());
    EXPECT_TRUE(b->IsLocal());
    EXPECT_EQ(b->GetReplyTo(), 0u);
    EXPECT_EQ(b->GetCost(), 0);
    b->ReadText();
    std::string text;
    while (!b->TextEnded()) text.push_back(b->NextChar());
    EXPECT_EQ(text, "Please call me back\r\r" + kLine70 + "\rThanks\r");
    b->SeekNext();
    EXPECT_FALSE(b->SeekFound());  // exactly one message
  }

  DoorRun run;
  std::string base_dir;
};

TEST_F(SysopMessage, SavedIntoTheJamBase) {
  UseJam(true);
  ToSaveQuestion({kTyped[0], kTyped[1], kTyped[2] + "XYZ", kTyped[3]});  // 73 keys: 70 taken
  ASSERT_TRUE(run.caller().Send("y"));
  Finish(kTyped, "Yes");
  EXPECT_EQ(run.LogLines(), LogUpTo({"User left message to sysop"}));
  msgbase::JamMessageBase b;
  b.SetPath(base_dir + "/local");
  ASSERT_EQ(b.OpenBase(), 0);
  EXPECT_EQ(b.HighestNumber(), 1u);
  EXPECT_EQ(b.ActiveCount(), 1u);
  ExpectNote(&b, 1);
}

TEST_F(SysopMessage, SavedIntoHudsonBoard7CreatingTheBase) {
  UseHudson("7");
  ToSaveQuestion(kTyped);
  ASSERT_TRUE(run.caller().Send("y"));
  Finish(kTyped, "Yes");
  EXPECT_EQ(run.LogLines(), LogUpTo({"User left message to sysop"}));
  msgbase::HudsonMessageBase b;
  b.SetPath("007" + base_dir);
  EXPECT_EQ(b.CheckBaseFiles(), msgbase::kBaseWhole);
  ASSERT_EQ(b.OpenBase(), 0);
  EXPECT_EQ(b.ActiveCount(), 1u);  // board 7's count
  EXPECT_EQ(b.TotalCount(), 1u);
  ExpectNote(&b, 0);
  EXPECT_EQ(b.GetBoard(), 7);
}

TEST_F(SysopMessage, LeadingSpacesAndAnyNonZeroKindSelectHudson) {
  UseHudson("  7", 2);
  ToSaveQuestion(kTyped);
  ASSERT_TRUE(run.caller().Send("y"));
  Finish(kTyped, "Yes");
  EXPECT_EQ(run.LogLines(), LogUpTo({"User left message to sysop"}));
  msgbase::HudsonMessageBase b;
  b.SetPath("007" + base_dir);
  ASSERT_EQ(b.OpenBase(), 0);
  ExpectNote(&b, 0);
}

TEST_F(SysopMessage, NoAtTheSaveQuestionTouchesNoBase) {
  UseJam(true);
  auto before = Files(base_dir);
  ToSaveQuestion({"", "", "", ""});
  ASSERT_TRUE(run.caller().Send("n"));
  Finish({"", "", "", ""}, "No");
  EXPECT_EQ(run.LogLines(), LogUpTo({"User declined to leave message"}));
  EXPECT_EQ(Files(base_dir), before);
}

// Enter pressed four times, then Yes: a note of four empty lines is stored,
// four carriage returns and nothing else.
TEST_F(SysopMessage, FourEmptyLinesAreStored) {
  UseJam(true);
  const Lines empty = {"", "", "", ""};
  ToSaveQuestion(empty);
  ASSERT_TRUE(run.caller().Send("y"));
  Finish(empty, "Yes");
  EXPECT_EQ(run.LogLines(), LogUpTo({"User left message to sysop"}));
  EXPECT_EQ(rig::ReadFile(base_dir + "/local.JDT"), "\r\r\r\r");
  msgbase::JamMessageBase b;
  b.SetPath(base_dir + "/local");
  ASSERT_EQ(b.OpenBase(), 0);
  EXPECT_EQ(b.HighestNumber(), 1u);
  b.SeekFrom(1);
  ASSERT_TRUE(b.SeekFound());
  b.ReadHeader();
  EXPECT_EQ(b.GetSubject(), "Callprover failure!");
}

// The disk refuses the index record: the write is logged as failed, the
// base is left as it was, and the caller is disconnected all the same.
TEST_F(SysopMessage, JamBaseThatCannotBeWrittenIsLeftAsItWas) {
  UseJam(true);
  run.setup.env.push_back({"CALPRV_FAIL_WRITES", "local.JDX:0"});
  auto before = Files(base_dir);
  ToSaveQuestion(kTyped);
  ASSERT_TRUE(run.caller().Send("y"));
  Finish(kTyped, "Yes");
  EXPECT_EQ(run.LogLines(), LogUpTo({"User left message to sysop", "Could not write to JAM message base"}));
  EXPECT_EQ(Files(base_dir), before);
}

struct Trouble {
  const char* what;
  uint16_t kind;       // 0 JAM, else Hudson
  const char* board;   // Hudson
  bool make_jam;       // JAM: the base exists
  bool damage_hudson;  // Hudson: a damaged base
  const char* logged;
};

void PrintTo(const Trouble& t, std::ostream* os) { *os << t.what; }

class SysopMessageTrouble : public SysopMessage, public ::testing::WithParamInterface<Trouble> {};

TEST_P(SysopMessageTrouble, LoggedAndTheCallerIsDisconnectedAllTheSame) {
  const Trouble t = GetParam();
  if (t.kind == 0) {
    UseJam(t.make_jam);
  } else {
    UseHudson(t.board, t.kind);
    if (t.damage_hudson) rig::WriteFile(base_dir + "/MSGINFO.BBS", std::string(100, '\0'));
  }
  auto before = Files(base_dir);
  ToSaveQuestion(kTyped);
  ASSERT_TRUE(run.caller().Send("y"));
  Finish(kTyped, "Yes");
  EXPECT_EQ(run.LogLines(), LogUpTo({"User left message to sysop", t.logged}));
  EXPECT_EQ(Files(base_dir), before);  // nothing stored, nothing created
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SysopMessageTrouble,
    ::testing::Values(Trouble{"letters", 1, "x7", false, false, "Illegal Hudson message base no."},
                      Trouble{"empty", 1, "", false, false, "Illegal Hudson message base no."},
                      Trouble{"trailing space", 3, "7 ", false, false, "Illegal Hudson message base no."},
                      Trouble{"jam absent", 0, "", false, false, "Could not open JAM message base"},
                      Trouble{"hudson damaged", 1, "7", false, true, "Could not open Hudson message base"}),
    [](const ::testing::TestParamInfo<Trouble>& i) {
      std::string n = i.param.what;
      for (char& c : n) c = std::isalnum(uint8_t(c)) ? c : '_';
      return n;
    });

// A board the base has no place for: the door's message is refused by the
// base and nothing is written.
TEST_F(SysopMessage, BoardOutsideTheBaseIsNotWritten) {
  UseHudson("0");
  {
    msgbase::HudsonMessageBase b;
    b.SetPath("001" + base_dir);
    ASSERT_EQ(b.OpenBase(), 0);
  }
  auto before = Files(base_dir);
  ToSaveQuestion(kTyped);
  ASSERT_TRUE(run.caller().Send("y"));
  Finish(kTyped, "Yes");
  EXPECT_EQ(run.LogLines(), LogUpTo({"User left message to sysop", "Could not write to Hudson message base"}));
  EXPECT_EQ(Files(base_dir), before);
}

// Another node's door was killed (kill -9) half-way through its note: the
// JAM or Hudson base has the other note's text and header but not its index
// records or counters. This door mends that under the lock, keeps the other
// note whole and stores its own after it, numbered on.
struct DeadNode {
  const char* what;
  bool jam;
};

void PrintTo(const DeadNode& d, std::ostream* os) { *os << d.what; }

class SysopMessageAfterADeadNode : public SysopMessage, public ::testing::WithParamInterface<DeadNode> {};

TEST_P(SysopMessageAfterADeadNode, NoteStoredAfterTheMendedOne) {
  const bool jam = GetParam().jam;
  std::unique_ptr<msgbase::MessageBase> other;
  if (jam) {
    UseJam(true);
    other = msgbase::JamMessageBase::New();
    other->SetPath(base_dir + "/local");
  } else {
    UseHudson("7");
    other = msgbase::HudsonMessageBase::New();
    other->SetPath("007" + base_dir);
  }
  ASSERT_EQ(other->OpenBase(), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // Writes: text, header, then (Hudson) the index, (JAM) the counters.
    setenv("CALPRV_KILL_AT_WRITE", "3", 1);
    other->StartMessage();
    other->SetFrom("Other Caller");
    other->SetTo("Sam Sysop");
    other->SetSubject("Callprover failure!");
    other->AddLine("from the node that died");
    other->WriteMessage();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the other node was not killed";
  other->CloseBase();

  ToSaveQuestion(kTyped);
  ASSERT_TRUE(run.caller().Send("y"));
  Finish(kTyped, "Yes");
  EXPECT_EQ(run.LogLines(), LogUpTo({"User left message to sysop"}));
  ASSERT_EQ(other->OpenBase(), 0);
  other->SeekFrom(1);
  ASSERT_TRUE(other->SeekFound());
  other->ReadHeader();
  EXPECT_EQ(other->GetFrom(), "Other Caller");
  EXPECT_EQ(other->GetMessageNumber(), 1u);
  EXPECT_EQ(other->ActiveCount(), 2u);
  EXPECT_EQ(other->HighestNumber(), 2u);
  ExpectNote(other.get(), 2);
  EXPECT_EQ(other->GetMessageNumber(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Bases, SysopMessageAfterADeadNode,
                         ::testing::Values(DeadNode{"jam", true}, DeadNode{"hudson", false}),
                         [](const ::testing::TestParamInfo<DeadNode>& i) { return std::string(i.param.what); });

}  // namespace
}  // namespace verify_test
