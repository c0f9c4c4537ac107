// Interoperation with Debian's crashmail, a tosser with its own JAM
// library: it makes an area (with lower-case extensions) and tosses a
// message into it, we read that and append the door's message, and
// crashmail tosses another message after ours, numbering it from the base
// as we left it.
#include <gtest/gtest.h>

#include "msgbase/crashmail_rig.h"
#include "msgbase/jam_base.h"

namespace msgbase {
namespace {

using testing::ScratchDir;

class CrashMailInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::CrashMailInstalled()) GTEST_SKIP() << "crashmail is not installed";
  }

  std::string Base() const { return dir_ / "jam/local"; }

  void Toss(const std::string& subject, const std::string& text) { ASSERT_TRUE(crashmail_.Toss(subject, text)); }

  ScratchDir dir_;
  testing::CrashMail crashmail_{dir_, Base()};
};

TEST_F(CrashMailInterop, WeAppendToItsAreaAndItTossesAfterUs) {
  Toss("tossed first", "Hello from the tosser");
  ASSERT_TRUE(std::filesystem::exists(Base() + ".jhr"));  // made by crashmail, lower case
  {
    JamMessageBase b;
    b.SetPath(Base());
    ASSERT_EQ(b.OpenBase(), 0);
    ASSERT_EQ(b.HighestNumber(), 1u);
    b.SeekFrom(1);
    ASSERT_TRUE(b.SeekFound());
    b.ReadHeader();
    EXPECT_EQ(b.GetFrom(), "Net Poster");
    EXPECT_EQ(b.GetSubject(), "tossed first");
    EXPECT_EQ(b.GetOrigAddress(), (NetAddress{2, 280, 1, 0}));
    b.ReadText();
    std::string text;
    while (!b.TextEnded()) text.push_back(b.NextChar());
    EXPECT_NE(text.find("Hello from the tosser\r"), std::string::npos) << text;

    // The door's message, as an echo message to go out.
    b.SetMailType(MailType::kEcho);
    b.StartMessage();
    b.SetFrom("Joe Caller");
    b.SetTo("Sysop Person");
    b.SetSubject("Callprover failure!");
    b.SetOrigAddress({2, 280, 5, 0});
    b.SetLocal(true);
    b.AddLine("appended by the door");
    b.AddLine("second line of it");
    ASSERT_EQ(b.WriteMessage(), 0);
    ASSERT_EQ(b.CloseBase(), 0);
  }
  Toss("tossed third", "After the door");
  JamMessageBase b;
  b.SetPath(Base());
  ASSERT_EQ(b.OpenBase(), 0);
  std::vector<std::string> subjects;
  uint32_t expect = 1;
  for (b.SeekFrom(1); b.SeekFound(); b.SeekNext(), ++expect) {
    b.ReadHeader();
    EXPECT_EQ(b.GetMessageNumber(), expect);
    subjects.push_back(b.GetSubject());
  }
  EXPECT_EQ(subjects, (std::vector<std::string>{"tossed first", "Callprover failure!", "tossed third"}));
  EXPECT_EQ(b.ActiveCount(), 3u);
}

}  // namespace
}  // namespace msgbase
