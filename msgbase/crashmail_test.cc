// Interoperation with Debian's crashmail, a tosser with its own JAM
// library: it makes an area (with lower-case extensions) and tosses a
// message into it, we read that and append the door's message, and
// crashmail tosses another message after ours, numbering it from the base
// as we left it.
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "msgbase/jam_base.h"
#include "msgbase/test_support.h"

namespace msgbase {
namespace {

using testing::ScratchDir;

constexpr const char* kCrashMail = "/usr/bin/crashmail";
constexpr const char* kCrashWrite = "/usr/bin/crashwrite";

// Runs a program with arguments, output discarded; its exit code.
int RunProgram(const std::vector<std::string>& argv, const std::string& cwd) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    if (!freopen("/dev/null", "w", stdout)) _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class CrashMailInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kCrashMail, X_OK) != 0 || access(kCrashWrite, X_OK) != 0)
      GTEST_SKIP() << "crashmail is not installed";
    for (const char* d : {"in", "out", "tmp", "jam"}) std::filesystem::create_directory(dir_ / d);
    std::ofstream(dir_ / "crashmail.prefs")
        << "SYSOP \"Sam Sysop\"\n"
        << "LOGFILE \"" << dir_ / "crashmail.log" << "\"\nLOGLEVEL 6\n"
        << "DUPEFILE \"" << dir_ / "dupes" << "\" 200\nDUPEMODE IGNORE\nDEFAULTZONE 2\n"
        << "INBOUND \"" << dir_ / "in" << "\"\nOUTBOUND \"" << dir_ / "out" << "\"\n"
        << "TEMPDIR \"" << dir_ / "tmp" << "\"\nCREATEPKTDIR \"" << dir_ / "tmp" << "\"\n"
        << "PACKETDIR \"" << dir_ / "out" << "\"\nSTATSFILE \"" << dir_ / "stats" << "\"\n"
        << "AKA 2:280/5.0\nDOMAIN \"FidoNet\"\nNODE 2:280/1.0 \"\" \"\"\n"
        << "AREA \"LOCAL.TEST\" 2:280/5.0 JAM \"" << Base() << "\"\nEXPORT 2:280/1.0\n"
        << "AREA \"DEFAULT_BAD\" 2:280/5.0 JAM \"" << dir_ / "jam/bad" << "\"\n";
  }

  std::string Base() const { return dir_ / "jam/local"; }

  // A message from 2:280/1 in LOCAL.TEST, tossed by crashmail.
  void Toss(const std::string& subject, const std::string& text) {
    std::ofstream(dir_ / "text.txt") << text << "\n";
    ASSERT_EQ(RunProgram({kCrashWrite, "FROMNAME", "Net Poster", "FROMADDR", "2:280/1", "TONAME", "All", "TOADDR",
                   "2:280/5", "SUBJECT", subject, "PKTFROMADDR", "2:280/1", "PKTTOADDR", "2:280/5", "AREA",
                   "LOCAL.TEST", "TEXT", dir_ / "text.txt", "DIR", dir_ / "in"},
                  dir_.path()),
              0);
    ASSERT_EQ(RunProgram({kCrashMail, "SETTINGS", dir_ / "crashmail.prefs", "TOSS"}, dir_.path()), 0);
  }

  ScratchDir dir_;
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
