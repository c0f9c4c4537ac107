// The introduction and its consent, on an in-memory run.
#include "door/introduction.h"

#include <gtest/gtest.h>

#include "door/test_run.h"

namespace door {
namespace {

// The rows the caller's terminal shows, ANSI sequences left out: each row
// as its characters from column 1.
std::vector<std::string> ShownRows(const std::string& sent) {
  std::vector<std::string> rows(1);
  for (size_t i = 0; i < sent.size(); ++i) {
    if (sent[i] == '\x1b' && i + 1 < sent.size() && sent[i + 1] == '[') {
      i += 2;
      while (i < sent.size() && !((sent[i] >= 'A' && sent[i] <= 'Z') || (sent[i] >= 'a' && sent[i] <= 'z'))) ++i;
      continue;
    }
    if (sent[i] == '\r' && i + 1 < sent.size() && sent[i + 1] == '\n') {
      rows.emplace_back();
      ++i;
      continue;
    }
    rows.back() += sent[i];
  }
  return rows;
}

// The introduction's text, row by row from row 9 (below the banner and the
// box's top edge), each at its column.
TEST(Introduction, TextStandsInItsBox) {
  struct Row {
    int column;
    const char* text;
  } const rows[] = {
      {5, "You will shortly be asked to enter the telephone number from which you"},
      {5, "are calling.  This number will be automatically verified while you stay"},
      {5, "connected to the system.  Please note the following points:"},
      {0, ""},
      {5, "1.  Your sysop has already configured sequences of numbers which will"},
      {9, "not be permitted."},
      {5, "2.  If the verification fails, you will either be warned or disconnected"},
      {9, "depending on how this software has been configured."},
      {5, "3.  Your details have already been recorded in the system log."},
      {5, "4.  Using false information in an attempt to gain access to a computer"},
      {9, "system is an offence under the Computer Misuse Act."},
  };
  TestRun t;
  t.caller.Arrive("y", 100);
  ASSERT_EQ(t.RunUntilEnd(ShowIntroduction), std::nullopt);
  const std::vector<std::string> shown = ShownRows(t.caller.AllSent());
  ASSERT_GE(shown.size(), 9 + std::size(rows));
  EXPECT_NE(shown[2].find("Callprover v2.0"), std::string::npos);  // the banner's title, row 3
  for (size_t i = 0; i < std::size(rows); ++i) {
    const std::string& row = shown[8 + i];  // rows 9 on
    SCOPED_TRACE(row);
    if (rows[i].column == 0) {
      EXPECT_EQ(row.find_first_not_of(" \xB3\xBA\xDB\xB1"), std::string::npos);  // an empty row of the box
      continue;
    }
    EXPECT_EQ(row.substr(size_t(rows[i].column - 1), std::string(rows[i].text).size()), rows[i].text);
  }
}

TEST(Introduction, YesGoesOnAfterHalfASecond) {
  for (const char* key : {"y", "Y"}) {
    TestRun t;
    t.caller.Arrive(key, 1000);
    const uint64_t start = t.clock.NowMs();
    EXPECT_EQ(t.RunUntilEnd(ShowIntroduction), std::nullopt) << key;
    EXPECT_EQ(t.clock.NowMs() - start, 1500u);  // the key, then half a second
    const std::string sent = t.caller.TakeSent();
    EXPECT_NE(sent.find("Do you wish to continue?  "), std::string::npos);
    EXPECT_EQ(sent.substr(sent.size() - 3), "Yes");
    EXPECT_TRUE(t.log.lines.empty());
  }
}

TEST(Introduction, NoIsLoggedAndDisconnects) {
  TestRun t;
  t.caller.Arrive("xn", 10);  // other keys are not an answer
  EXPECT_EQ(t.RunUntilEnd(ShowIntroduction), 0);
  EXPECT_EQ(t.log.lines, (std::vector<std::string>{"Test Caller declined Callprover verification",
                                                   "Disconnecting Test Caller..."}));
  EXPECT_NE(t.caller.AllSent().find("No"), std::string::npos);
  EXPECT_FALSE(t.caller.dtr);
}

TEST(Introduction, KeysTypedBeforeTheQuestionAreDropped) {
  TestRun t;
  t.caller.Arrive("n");       // waiting before the screen: dropped
  t.caller.Arrive("y", 100);  // typed once the question is there
  EXPECT_EQ(t.RunUntilEnd(ShowIntroduction), std::nullopt);
}

}  // namespace
}  // namespace door
