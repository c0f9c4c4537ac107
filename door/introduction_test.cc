// The introduction and its consent, on an in-memory run.
#include "door/introduction.h"

#include <gtest/gtest.h>

#include "door/test_run.h"

namespace door {
namespace {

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
