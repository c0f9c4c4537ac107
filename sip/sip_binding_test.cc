/*
 * Tests the parsing of SIP bindings and the reading of secret files. The binding tests run text
 * through ParseBinding and check the fields, the URIs built from them, or the reason for a
 * refusal. The SipSecret tests write real files with chosen content and modes into a temporary
 * directory of their own, and check both the result and that a refusal does not repeat the
 * password.
 */
#include "sip/sip_binding.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

namespace {

namespace sip = fossil::sip;

// Sets the port, transport, ring time, secret file and registration away from their defaults, so a
// parameter that is dropped shows up.
TEST(SipBinding, FullForm) {
  std::string err;
  auto b = sip::ParseBinding("door@pbx.example:5070;transport=tcp;noanswer=30;secret=/etc/s;register", &err);
  ASSERT_TRUE(b) << err;
  EXPECT_EQ(b->user, "door");
  EXPECT_EQ(b->host, "pbx.example");
  EXPECT_EQ(b->port, 5070);
  EXPECT_TRUE(b->tcp);
  EXPECT_EQ(b->noanswer_s, 30);
  EXPECT_EQ(b->secret_file, "/etc/s");
  EXPECT_TRUE(b->do_register);
  // The transport goes in the request and registrar URIs, never in the
  // addresses that name people (To, From).
  EXPECT_EQ(b->TargetUri("123"), "sip:123@pbx.example:5070;transport=tcp");
  EXPECT_EQ(b->DomainUri(), "sip:pbx.example:5070;transport=tcp");
  EXPECT_EQ(b->NumberUri("123"), "sip:123@pbx.example:5070");
  EXPECT_EQ(b->OwnUri(), "sip:door@pbx.example:5070");
  EXPECT_FALSE(b->LoopbackHost());
}

// With no parameters the port stays 0 and is left out of the URIs, while the transport is written
// out even when it is the default.
TEST(SipBinding, Defaults) {
  std::string err;
  auto b = sip::ParseBinding("100@127.0.0.1", &err);
  ASSERT_TRUE(b) << err;
  EXPECT_EQ(b->port, 0);
  EXPECT_FALSE(b->tcp);
  EXPECT_EQ(b->noanswer_s, 45);
  EXPECT_TRUE(b->secret_file.empty());
  EXPECT_EQ(b->TargetUri("5"), "sip:5@127.0.0.1;transport=udp");
  EXPECT_EQ(b->DomainUri(), "sip:127.0.0.1;transport=udp");
  EXPECT_TRUE(b->LoopbackHost());
  // The brackets must survive into the URI, or the port could not be told from the address.
  auto v6 = sip::ParseBinding("u@[::1]:5062", &err);
  ASSERT_TRUE(v6) << err;
  EXPECT_EQ(v6->TargetUri("5"), "sip:5@[::1]:5062;transport=udp");
  // Starts with tcp so that the result differs from the default if the later udp is not applied.
  auto udp = sip::ParseBinding("u@h;transport=tcp;transport=udp", &err);
  ASSERT_TRUE(udp) << err;
  EXPECT_FALSE(udp->tcp) << "the last one holds, and udp is accepted as written";
}

// The default port follows the transport: 5061 with TLS, 5060 without, and a port in the binding
// overrides both.
TEST(SipBinding, Tls) {
  std::string err;
  auto b = sip::ParseBinding("door@pbx.example;transport=tls;ca=/etc/callprover/ca.pem", &err);
  ASSERT_TRUE(b) << err;
  EXPECT_TRUE(b->tls);
  EXPECT_FALSE(b->tcp);
  EXPECT_EQ(b->ca_file, "/etc/callprover/ca.pem");
  EXPECT_EQ(b->TargetUri("123"), "sip:123@pbx.example;transport=tls");
  EXPECT_EQ(b->DomainUri(), "sip:pbx.example;transport=tls");
  EXPECT_EQ(b->PeerName(), "pbx.example:5061") << "TLS's own port by default";
  auto port = sip::ParseBinding("door@pbx.example:5071;transport=tls", &err);
  ASSERT_TRUE(port) << err;
  EXPECT_EQ(port->PeerName(), "pbx.example:5071");
  EXPECT_TRUE(port->ca_file.empty()) << "the system's CA store";
  // A later tcp must clear the tls flag as well, otherwise PeerName would still say 5061.
  auto tcp = sip::ParseBinding("door@pbx.example;transport=tls;transport=tcp", &err);
  ASSERT_TRUE(tcp) << err;
  EXPECT_FALSE(tcp->tls);
  EXPECT_EQ(tcp->PeerName(), "pbx.example:5060");
}

TEST(SipBinding, Refused) {
  // "door@host:70000" fits the digit limit and fails on the range; "door@host;ca=/etc/ca.pem" is
  // well formed and fails only because TLS is not on.
  for (const char* text : {"", "door", "@host", "door@", "door@host:", "door@host:0", "door@host:70000",
                           "do or@host", "door@ho st", "door@host;noanswer=0", "door@host;noanswer=x",
                           "door@host;transport=sctp", "door@host;secret=", "door@host;register=1",
                           "door@host;ca=/etc/ca.pem", "door@host;transport=tls;ca=",
                           "door@host;password=x", "door@[zz]", "door@host/x"}) {
    std::string err;
    EXPECT_FALSE(sip::ParseBinding(text, &err)) << text;
    // Looks for the fixed start of the message, which each refusal carries.
    EXPECT_NE(err.find("SIP device"), std::string::npos) << text;
  }
  // A password written into the binding is not repeated in the reason.
  for (const char* text : {"door:hunter2@host", "door@host;password=hunter2", "door@host:hunter2"}) {
    // Three misplaced passwords, caught at three points: the ':' in the user name, an unknown
    // parameter, and a port that is not a number.
    std::string err;
    EXPECT_FALSE(sip::ParseBinding(text, &err)) << text;
    EXPECT_EQ(err.find("hunter2"), std::string::npos) << err;
  }
}

// 0 and 0 stand for no limit, so a given range must start at 1 or above.
TEST(SipBinding, RtpPortRange) {
  std::string err;
  auto any = sip::ParseBinding("door@host", &err);
  ASSERT_TRUE(any) << err;
  EXPECT_EQ(any->rtp_min, 0);
  EXPECT_EQ(any->rtp_max, 0);
  auto b = sip::ParseBinding("door@host;rtp=10000-10099;register", &err);
  ASSERT_TRUE(b) << err;
  EXPECT_EQ(b->rtp_min, 10000);
  EXPECT_EQ(b->rtp_max, 10099);
  EXPECT_TRUE(b->do_register);
  // MIN equal to MAX is a valid range of one port.
  auto one = sip::ParseBinding("door@host;rtp=4000-4000", &err);
  ASSERT_TRUE(one) << err;
  EXPECT_EQ(one->rtp_min, 4000);
  // The bare ";rtp" has no '=' and is refused as an unknown parameter, whose name still puts "rtp"
  // into the reason. The others reach the range check itself.
  for (const char* text : {"door@host;rtp=", "door@host;rtp", "door@host;rtp=10000", "door@host;rtp=10000-",
                           "door@host;rtp=-10000", "door@host;rtp=20000-10000", "door@host;rtp=0-100",
                           "door@host;rtp=100-65536", "door@host;rtp=1x-20", "door@host;rtp=10-20-30"}) {
    EXPECT_FALSE(sip::ParseBinding(text, &err)) << text;
    // `err` is shared by the whole loop, but each refusal overwrites it.
    EXPECT_NE(err.find("rtp"), std::string::npos) << text << ": " << err;
  }
}

// Gives each test a fresh directory, removed afterwards with what is in it.
class SipSecret : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/calprv-secret-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  // Writes the same path each time, replacing the previous secret. The stream is a temporary,
  // closed at the end of its statement, so the text is on file before the mode changes. chmod sets
  // the exact mode, which the umask could narrow at creation.
  std::string Make(const std::string& text, mode_t mode) {
    std::string path = dir_ + "/secret";
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
    return path;
  }
  std::string dir_;
};

// Quotes, a comma, a blank and '%' belong to the password and come back unchanged; only the line
// end is taken off.
TEST_F(SipSecret, FirstLineOfAnOwnerOnlyFile) {
  std::string pw, err;
  ASSERT_TRUE(sip::ReadSecret(Make("pa\"ss, wo%rd\r\nsecond line\n", 0600), &pw, &err)) << err;
  EXPECT_EQ(pw, "pa\"ss, wo%rd");
  // The 0400 file comes last: an ordinary user could not open it for writing again in another
  // Make.
  ASSERT_TRUE(sip::ReadSecret(Make("nolineend", 0400), &pw, &err)) << err;
  EXPECT_EQ(pw, "nolineend");
}

TEST_F(SipSecret, RefusedWithoutSayingThePassword) {
  // One bit too many in each case, for reading or writing, by group or others. The owner keeps
  // write permission throughout, so the next round can rewrite the file.
  for (mode_t mode : {0644, 0640, 0604, 0620, 0602}) {
    std::string pw, err;
    EXPECT_FALSE(sip::ReadSecret(Make("hunter2\n", mode), &pw, &err)) << std::oct << mode;
    EXPECT_EQ(err.find("hunter2"), std::string::npos);
    EXPECT_TRUE(pw.empty());
  }
  std::string pw, err;
  // An empty first line is refused; the second line is not tried in its place.
  EXPECT_FALSE(sip::ReadSecret(Make("\nhunter2\n", 0600), &pw, &err));
  // A directory can be opened for reading, so it is the file type check that refuses it; the
  // missing file fails at the open.
  EXPECT_FALSE(sip::ReadSecret(dir_, &pw, &err));
  EXPECT_FALSE(sip::ReadSecret(dir_ + "/none", &pw, &err));
  // 300 bytes against a limit of 255.
  EXPECT_FALSE(sip::ReadSecret(Make(std::string(300, 'x') + "\n", 0600), &pw, &err));
  // The stack would cut the password at the colon.
  EXPECT_FALSE(sip::ReadSecret(Make("hunter:2\n", 0600), &pw, &err));
  EXPECT_NE(err.find("':'"), std::string::npos) << err;
  EXPECT_EQ(err.find("hunter"), std::string::npos) << err;
  EXPECT_TRUE(pw.empty());
}

TEST_F(SipSecret, NulOrCarriageReturnInThePasswordIsRefusedWithItsReason) {
  // Each would cut the password short where the stack reads it, and fail
  // every dial as a wrong password.
  const struct {
    // A std::string with an explicit length, because one built from the bare literal would end at
    // the NUL. "\0002" is the octal escape \000 followed by the digit 2, which makes nine bytes
    // with the LF.
    std::string text;
    const char* why;
  } cases[] = {
      {std::string("hunter\0002\n", 9), "NUL"},
      {std::string("\0hunter2\n", 9), "NUL"},
      {"hunter\r2\n", "CR"},
      {"hunter2\r\r\n", "CR"},
      {"hunter2\rsecond", "CR"},
  };
  // "hunter2\r\r\n" loses its LF and one CR, and the CR that remains is what refuses it.
  for (const auto& c : cases) {
    std::string pw, err;
    EXPECT_FALSE(sip::ReadSecret(Make(c.text, 0600), &pw, &err)) << c.why;
    EXPECT_NE(err.find(c.why), std::string::npos) << err;
    EXPECT_EQ(err.find("hunter"), std::string::npos) << err;
    EXPECT_TRUE(pw.empty());
  }
  std::string pw, err;
  // Here the CR is the last byte, so it counts as a line end and not as part of the password.
  ASSERT_TRUE(sip::ReadSecret(Make("hunter2\r", 0600), &pw, &err)) << err;
  EXPECT_EQ(pw, "hunter2") << "a CR LF file cut before its LF";
}

}  // namespace
