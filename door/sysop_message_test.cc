// The note a failed caller leaves the sysop, on an in-memory run with a
// JAM base in a scratch directory.
#include "door/sysop_message.h"

#include <gtest/gtest.h>

#include "door/test_run.h"
#include "msgbase/jam_base.h"
#include "tools/bbsfixture/bbsfixture.h"

namespace door {
namespace {

// Each test gets its own scratch directory with an empty JAM base, and a run configured to use it.
class SysopNote : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = bbsfixture::MakeTempDir("calprv_note");
    t_.run.Config.MessageBaseKind = 0;
    t_.run.Config.JamBaseName.set(dir_ + "local");
    msgbase::JamMessageBase b;
    b.SetPath(dir_ + "local");
    // The base has to exist beforehand, because PostMessage opens one but does not create it. A
    // failure here keeps the test body from running.
    ASSERT_EQ(b.CreateBase(0, 0), 0);
  }
  void TearDown() override { bbsfixture::RemoveTree(dir_); }
  // The four lines, then the answer to "Save this message?" once it shows.
  void Type(const std::string& lines, const std::string& save) {
    t_.caller.Arrive(lines, 100);
    t_.caller.Arrive(save, 200);
  }

  std::string dir_;
  TestRun t_;
};

TEST_F(SysopNote, SavedIntoTheBaseAsAPrivateLocalMessage) {
  // Covers three kinds of line: ordinary text, an empty second line, and 75 characters against the
  // limit of 70.
  Type("Please call me back\r\r" + std::string(75, 'x') + "\rThanks\r", "y");
  // nullopt means that the step came back by itself; leaving a note does not end the run.
  EXPECT_EQ(t_.RunUntilEnd(WriteSysopMessage), std::nullopt);
  EXPECT_EQ(t_.log.lines, std::vector<std::string>{"User left message to sysop"});
  const std::string sent = t_.caller.AllSent();
  for (const char* text : {"To: ", "The Sysop", "From: ", "Test Caller", "Re: ", "Callprover failure", "1/4 > ",
                           "4/4 > ", "Save this message?  ", "Yes"}) {
    EXPECT_NE(sent.find(text), std::string::npos) << text;
  }

  // A second base object reads the message back from disk, so the checks see what was really
  // stored.
  msgbase::JamMessageBase b;
  b.SetPath(dir_ + "local");
  ASSERT_EQ(b.OpenBase(), 0);
  EXPECT_EQ(b.ActiveCount(), 1u);
  b.SeekFrom(1);
  // Fatal on failure, since the header and text reads below need a message to stand on.
  ASSERT_TRUE(b.SeekFound());
  b.ReadHeader();
  EXPECT_EQ(b.GetFrom(), "Test Caller");
  EXPECT_EQ(b.GetTo(), "The Sysop");
  EXPECT_EQ(b.GetSubject(), "Callprover failure!");
  EXPECT_TRUE(b.IsPrivate());
  EXPECT_TRUE(b.IsLocal());
  b.ReadText();
  std::string text;
  while (!b.TextEnded()) text.push_back(b.NextChar());
  // The empty line is kept as a lone "\r", and the last five x characters are gone.
  EXPECT_EQ(text, "Please call me back\r\r" + std::string(70, 'x') + "\rThanks\r");  // 70 characters a line
  b.CloseBase();
}

TEST_F(SysopNote, NoAtTheSaveQuestionStoresNothing) {
  Type("a\rb\rc\rd\r", "n");
  EXPECT_EQ(t_.RunUntilEnd(WriteSysopMessage), std::nullopt);
  EXPECT_EQ(t_.log.lines, std::vector<std::string>{"User declined to leave message"});
  msgbase::JamMessageBase b;
  b.SetPath(dir_ + "local");
  // The base must still open, so that the count of 0 means an empty base and not a missing one.
  ASSERT_EQ(b.OpenBase(), 0);
  EXPECT_EQ(b.ActiveCount(), 0u);
  b.CloseBase();
}

TEST_F(SysopNote, BaseTroubleIsLogged) {
  // The first case fails on opening, in a directory that doesn't exist. The second stops earlier,
  // because "x7" is no board number. The field of the kind not in use is ignored.
  struct Case {
    uint16_t kind;
    std::string jam, board;
    const char* log;
  } const cases[] = {
      {0, "/nonexistent/dir/local", "1", "Could not open JAM message base"},
      {1, "", "x7", "Illegal Hudson message base no."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    // A run for each case, so that the log compared below holds that case's lines only.
    TestRun t;
    t.run.Config.MessageBaseKind = c.kind;
    t.run.Config.JamBaseName.set(c.jam);
    t.run.Config.HudsonBoard.set(c.board);
    t.caller.Arrive("a\rb\rc\rd\r", 100);
    t.caller.Arrive("y", 200);
    EXPECT_EQ(t.RunUntilEnd(WriteSysopMessage), std::nullopt);
    // The "left message" line comes first even though nothing was stored, because it is logged
    // before the base is tried.
    EXPECT_EQ(t.log.lines, (std::vector<std::string>{"User left message to sysop", c.log}));
  }
}

}  // namespace
}  // namespace door
