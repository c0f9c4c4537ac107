// Interoperation with an independent JAM implementation: Debian's jamnntpd
// (built on jamlib) serves a JAM area over NNTP, reads what we wrote and
// posts messages that we then append to.
//
// Two facts about the tool shape these tests: it opens the area's files
// with lower-case extensions (.jhr, ...), which we find by the DOS case
// rule; and version 1.3 on 64-bit machines takes index records as 16
// bytes instead of 8: it lists only half of an area's messages, reads its
// article n from index record 2(n-1), numbers a post of its own after the
// first wrongly and cannot read its own posts back. The messages checked
// through it are ours, placed where it reads correctly, and it posts into
// an area only while it is empty.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "msgbase/jam_base.h"
#include "msgbase/test_support.h"
#include "os/system.h"

namespace msgbase {
namespace {

using testing::ScratchDir;

constexpr const char* kJamNntpd = "/usr/sbin/jamnntpd";

int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

// jamnntpd serving one area, LOCAL.TEST, from `base`, for as long as the
// object lives.
class NntpServer {
 public:
  NntpServer(const ScratchDir& dir, const std::string& base) {
    std::ofstream(dir / "groups") << "LOCAL.TEST A 2:280/5.0 " << base << "\n";
    std::ofstream(dir / "allow") << "127.0.0.1 * *\n";
    std::ofstream(dir / "users") << "";
    log_ = dir / "log";
    port_ = FreePort();
    pid_ = fork();
    if (pid_ == 0) {
      std::string port = std::to_string(port_);
      execl(kJamNntpd, kJamNntpd, "-p", port.c_str(), "-g", (dir / "groups").c_str(), "-a",
            (dir / "allow").c_str(), "-u", (dir / "users").c_str(), "-x", "/etc/jamnntpd.xlat", "-l",
            (dir / "log").c_str(), "-notearline", "-notzutc", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~NntpServer() {
    if (fd_ >= 0) {
      // jamlib writes through stdio buffers: only a session that ends with
      // QUIT has its messages on disk. Wait until the server says so in
      // its log before stopping it.
      Command("QUIT");
      while (!ReadLine().empty()) {
      }
      close(fd_);
      uint64_t end = platform::MonotonicMs() + 10000;
      while (platform::MonotonicMs() < end) {
        std::ifstream log(log_);
        std::string all((std::istreambuf_iterator<char>(log)), {});
        if (all.find("Connection closed") != std::string::npos) break;
        platform::SleepMs(20);
      }
    }
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Connects, waiting up to 10 s for the server to listen.
  bool Connect() {
    uint64_t end = platform::MonotonicMs() + 10000;
    while (platform::MonotonicMs() < end) {
      fd_ = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(port_));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        std::string greeting = ReadLine();
        if (greeting.starts_with("200")) return true;
        fprintf(stderr, "jamnntpd said: %s\n", greeting.c_str());
        return false;
      }
      close(fd_);
      fd_ = -1;
      platform::SleepMs(50);
    }
    return false;
  }

  std::string Command(const std::string& line) {
    Send(line);
    return ReadLine();
  }

  // A multi-line answer, up to the lone full stop, dot-stuffing undone.
  std::vector<std::string> ReadBlock() {
    std::vector<std::string> lines;
    for (;;) {
      std::string l = ReadLine();
      if (l == "." || l == "\x04") break;
      if (l.starts_with("..")) l.erase(0, 1);
      lines.push_back(l);
    }
    return lines;
  }

  std::string Post(const std::string& from, const std::string& subject, const std::string& body) {
    std::string r = Command("POST");
    if (!r.starts_with("340")) return r;
    Send("From: " + from + " <poster@example.org>");
    Send("Newsgroups: LOCAL.TEST");
    Send("Subject: " + subject);
    Send("");
    Send(body);
    return Command(".");
  }

 private:
  void Send(const std::string& line) {
    std::string data = line + "\r\n";
    (void)!write(fd_, data.data(), data.size());
  }
  std::string ReadLine() {
    std::string line;
    char c;
    while (read(fd_, &c, 1) == 1) {
      if (c == '\n') break;
      if (c != '\r') line.push_back(c);
    }
    return line;
  }

  std::string log_;
  int port_ = 0;
  pid_t pid_ = -1;
  int fd_ = -1;
};

// A new area whose files carry the lower-case extensions a Linux tool
// expects.
void CreateLowerCaseArea(const std::string& base) {
  JamMessageBase b;
  b.SetPath(base);
  ASSERT_EQ(b.CreateBase(0, 0), 0);
  for (const char* ext : {"JHR", "JDT", "JDX", "JLR"}) {
    std::string lower = ext;
    for (char& c : lower) c = char(c + 32);
    std::filesystem::rename(base + "." + ext, base + "." + lower);
  }
}

Status DoorMessage(JamMessageBase* b, const std::string& from, const std::string& to,
                   const std::vector<std::string>& lines) {
  b->StartMessage();
  b->SetFrom(from);
  b->SetTo(to);
  b->SetSubject("Callprover failure!");
  b->SetLocal(true);
  b->SetCost(0);
  b->SetReplyTo(0);
  b->SetReplyNext(0);
  b->SetPrivate(true);
  for (const std::string& l : lines) b->AddLine(l);
  return b->WriteMessage();
}

std::string Header(const std::vector<std::string>& article, const std::string& name) {
  for (const std::string& l : article) {
    if (l.empty()) break;
    if (l.starts_with(name + ": ")) return l.substr(name.size() + 2);
  }
  return {};
}

std::vector<std::string> Body(const std::vector<std::string>& article) {
  auto blank = std::find(article.begin(), article.end(), std::string());
  if (blank == article.end()) return {};
  return std::vector<std::string>(blank + 1, article.end());
}

class JamInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kJamNntpd, X_OK) != 0 || access("/etc/jamnntpd.xlat", R_OK) != 0)
      GTEST_SKIP() << "jamnntpd is not installed";
  }
};

TEST_F(JamInterop, JamnntpdReadsTheDoorsMessage) {
  ScratchDir dir;
  const std::string base = dir / "local";
  CreateLowerCaseArea(base);
  {
    JamMessageBase b;
    b.SetPath(base);
    ASSERT_EQ(b.OpenBase(), 0);
    ASSERT_EQ(DoorMessage(&b, "Joe Caller", "Sysop Person", {"first line", "", std::string(70, 'x'), "end"}), 0);
    // A second message, so that the first is in the half jamnntpd lists.
    ASSERT_EQ(DoorMessage(&b, "Ann Other", "Sysop Person", {"second"}), 0);
    ASSERT_EQ(b.CloseBase(), 0);
  }
  NntpServer server(dir, base);
  ASSERT_TRUE(server.Connect());
  std::string group = server.Command("GROUP LOCAL.TEST");
  ASSERT_TRUE(group.starts_with("211 1 1 1 ")) << group;
  ASSERT_TRUE(server.Command("ARTICLE 1").starts_with("220")) << "article 1";
  std::vector<std::string> article = server.ReadBlock();
  // jamnntpd shows the receiver in the From line: "Joe Caller -> Sysop Person".
  EXPECT_NE(Header(article, "From").find("Joe Caller -> Sysop Person"), std::string::npos)
      << Header(article, "From");
  EXPECT_EQ(Header(article, "Subject"), "Callprover failure!");
  EXPECT_EQ(Body(article), (std::vector<std::string>{"first line", "", std::string(70, 'x'), "end"}));
}

TEST_F(JamInterop, WeAppendToWhatJamnntpdWrote) {
  ScratchDir dir;
  const std::string base = dir / "local";
  CreateLowerCaseArea(base);
  {
    // One post only: with the 16-byte index records, jamlib would give a
    // second post of its own the number of the first.
    NntpServer server(dir, base);
    ASSERT_TRUE(server.Connect());
    ASSERT_TRUE(server.Post("Net Poster", "posted by jamnntpd", "Hello from the news side").starts_with("240"));
  }
  {
    JamMessageBase b;
    b.SetPath(base);
    ASSERT_EQ(b.OpenBase(), 0);
    EXPECT_EQ(b.HighestNumber(), 1u);
    b.SeekFrom(1);
    ASSERT_TRUE(b.SeekFound());
    b.ReadHeader();
    EXPECT_EQ(b.GetFrom(), "Net Poster");
    EXPECT_EQ(b.GetSubject(), "posted by jamnntpd");
    b.ReadText();
    EXPECT_EQ(b.ReadTextLine(79), "Hello from the news side");
    for (int i = 2; i <= 4; ++i)
      ASSERT_EQ(DoorMessage(&b, "Caller " + std::to_string(i), "Sysop Person", {"appended", "number " + std::to_string(i)}), 0);
    EXPECT_EQ(b.HighestNumber(), 4u);
    EXPECT_EQ(b.ActiveCount(), 4u);
    ASSERT_EQ(b.CloseBase(), 0);
  }
  // With four index records jamnntpd lists two articles; it reads the
  // index 16 bytes at a time, so its article 2 is the third record: our
  // message 3, header, subfields and text.
  NntpServer server(dir, base);
  ASSERT_TRUE(server.Connect());
  std::string group = server.Command("GROUP LOCAL.TEST");
  ASSERT_TRUE(group.starts_with("211 2 1 2 ")) << group;
  // (Its article 1, the record jamlib wrote itself, it cannot read back on
  // a 64-bit machine; we read it above.)
  std::string answer = server.Command("ARTICLE 2");
  ASSERT_TRUE(answer.starts_with("220")) << answer;
  std::vector<std::string> article = server.ReadBlock();
  EXPECT_NE(Header(article, "From").find("Caller 3 -> Sysop Person"), std::string::npos)
      << Header(article, "From");
  EXPECT_EQ(Header(article, "Subject"), "Callprover failure!");
  EXPECT_EQ(Body(article), (std::vector<std::string>{"appended", "number 3"}));

  // And we read all four, numbers in order.
  JamMessageBase b;
  b.SetPath(base);
  ASSERT_EQ(b.OpenBase(), 0);
  std::vector<std::string> from;
  uint32_t expect = 1;
  for (b.SeekFrom(1); b.SeekFound(); b.SeekNext(), ++expect) {
    b.ReadHeader();
    EXPECT_EQ(b.GetMessageNumber(), expect);
    from.push_back(b.GetFrom());
  }
  EXPECT_EQ(from, (std::vector<std::string>{"Net Poster", "Caller 2", "Caller 3", "Caller 4"}));
}

}  // namespace
}  // namespace msgbase
