// The sip: line over TLS against kamailio's TLS module on loopback, with
// certificates from a CA the test makes (openssl): every request over TLS
// and nothing in the clear; a certificate that is self-signed, signed by
// another CA, expired, or for another name refused with its reason; a bad
// ;ca= file refused at start-up; and Asterisk 16 over TLS (chan_sip).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "port/fossil.h"
#include "tests/sip/sip_modem.h"
#include "tools/rig/temp_dir.h"
#include "tools/sippeers/asterisk_pbx.h"
#include "tools/sippeers/sip_peers.h"
#include "tools/sippeers/test_ca.h"

namespace {

using sippeers::Duration;
using sippeers::Issued;
using sippeers::Provider;
using sippeers::TestCa;
using siptest::Modem;

// Puts a recording relay between the device and a TLS peer, then judges a call from three sides:
// the modem's result lines and notes, the peer's own log, and the bytes captured on the way. Apart
// from the CA file test, the order is fixed: certificate, peer, Tap aimed at the peer's TLS port,
// Modem bound to the Tap's port, since each needs a file or port from the one before. The relay
// doesn't end TLS itself, so the device checks the peer's certificate through it, against
// 127.0.0.1.
constexpr const char* kPassword = "Tls-s3cret";

// A TCP relay on loopback between the device and the provider's TLS port
// that keeps every byte it passes, both ways: the capture of the call.
class Tap {
 public:
  // Listening starts before the thread does, so port() is valid at once and an early connection
  // waits in the backlog until Run accepts it.
  explicit Tap(int to_port) : to_port_(to_port) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    // The port was left 0 in bind, so the kernel picked a free one; this reads back which.
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(listen_, 8);
    thread_ = std::thread([this] { Run(); });
  }
  // Run looks at stop_ after each poll of at most 50 ms, so the join is short. The listener is
  // closed only after it, because the thread polls that socket to the end.
  ~Tap() {
    stop_ = true;
    thread_.join();
    close(listen_);
  }
  int port() const { return port_; }
  // From now on new connections go to `to_port`; those open now are closed
  // (as a provider closes an idle one). Returns once they are.
  void Redirect(int to_port) {
    // Set before the drop is asked for, so a device that reconnects the moment its connection
    // closes already gets the new port.
    to_port_ = to_port;
    // A ticket: the first call gets 1 and waits until drops_done_ reaches 1. Only Run moves that
    // count, so the thread must still be running.
    const int want = ++drops_asked_;
    while (drops_done_.load() < want) usleep(1000);
  }
  // Gives a copy taken under the lock, so the caller can search it while the relay goes on
  // appending.
  std::string Bytes() {
    std::lock_guard<std::mutex> g(mu_);
    return bytes_;
  }
  int Connections() const { return connections_.load(); }

 private:
  // The pairs belong to this thread alone and need no lock; other threads reach it through the
  // atomics and through bytes_ under mu_. Each round serves a drop request first, then data, then
  // a new connection.
  void Run() {
    std::vector<std::pair<int, int>> pairs;  // (from device, to provider)
    while (!stop_) {
      // Rebuilt every round, as the pairs change. Slot 0 is the listener and pair i has slots 1 +
      // 2i and 2 + 2i, so pair 1 is found at 3 and 4.
      std::vector<pollfd> fds{{listen_, POLLIN, 0}};
      for (auto [a, b] : pairs) {
        fds.push_back({a, POLLIN, 0});
        fds.push_back({b, POLLIN, 0});
      }
      if (const int asked = drops_asked_.load(); drops_done_.load() < asked) {
        for (auto [a, b] : pairs) {
          close(a);
          close(b);
        }
        pairs.clear();
        // Stored after the closes, which is what Redirect's promise rests on. Storing `asked`
        // rather than adding one lets a single drop answer several requests: with 2 asked and 0
        // done, both callers are released.
        drops_done_ = asked;
        continue;
      }
      // The 50 ms limit bounds how long a stop or a drop request goes unnoticed on a quiet line.
      if (poll(fds.data(), fds.size(), 50) <= 0) continue;
      // The pairs polled (a connection accepted below waits for the next round).
      const size_t polled = pairs.size();
      for (size_t i = 0; i < polled; ++i) {
        const pollfd& from_dev = fds[1 + 2 * i];
        const pollfd& from_prov = fds[2 + 2 * i];
        bool gone = false;
        for (auto [in, out, ev] : {std::tuple{pairs[i].first, pairs[i].second, from_dev.revents},
                                   std::tuple{pairs[i].second, pairs[i].first, from_prov.revents}}) {
          // Hang-ups and errors go to read as well, which then gives 0 or -1 and marks the pair
          // gone. Skipped, they would make poll return at once, round after round.
          if (!(ev & (POLLIN | POLLHUP | POLLERR))) continue;
          char buf[16384];
          ssize_t r = read(in, buf, sizeof buf);
          if (r <= 0) {
            gone = true;
            continue;
          }
          {
            // Kept before it is passed on, so whatever a peer has reacted to is already in the
            // capture.
            std::lock_guard<std::mutex> g(mu_);
            bytes_.append(buf, size_t(r));
          }
          // Without MSG_NOSIGNAL, sending to an end that has just closed would raise SIGPIPE and
          // kill the whole test process.
          send(out, buf, size_t(r), MSG_NOSIGNAL);
        }
        if (gone) {
          // One end closing ends both, so the device sees the provider's close and the other way
          // round.
          close(pairs[i].first);
          close(pairs[i].second);
          pairs.erase(pairs.begin() + long(i));
          // The erase shifts the later pairs away from their slots in fds, so the round stops
          // here. Data still waiting on them is reported again by the next poll.
          break;
        }
      }
      if (fds[0].revents & POLLIN) {
        int a = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        int b = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(to_port_.load()));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Counted only when both ends are joined. If the provider can't be reached, the device's
        // side is closed and it sees a dropped connection.
        if (a >= 0 && connect(b, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
          pairs.emplace_back(a, b);
          ++connections_;
        } else {
          if (a >= 0) close(a);
          close(b);
        }
      }
    }
    for (auto [a, b] : pairs) {
      close(a);
      close(b);
    }
  }

  std::atomic<int> to_port_;
  // Equal when no drop is pending; done trails asked while Redirect waits.
  std::atomic<int> drops_asked_{0}, drops_done_{0};
  int listen_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex mu_;
  std::string bytes_;
  std::thread thread_;
};

// What SIP text would show in the clear.
bool HoldsSipText(const std::string& bytes) {
  for (const char* t : {"SIP/2.0", "INVITE", "REGISTER", "sip:", "Digest", "door@"})
    if (bytes.find(t) != std::string::npos) return true;
  return false;
}

class SipTls : public ::testing::Test {
 protected:
  std::string Secret() {
    std::string path = dir_.File("secret");
    rig::WriteFile(path, std::string(kPassword) + "\n");
    chmod(path.c_str(), 0600);
    return path;
  }
  std::unique_ptr<Provider> TlsProvider(const Issued& cert) {
    sippeers::ProviderOptions o;
    o.tls_cert = cert.cert;
    o.tls_key = cert.key;
    return std::make_unique<Provider>(dir_.path(), kPassword, o);
  }
  // An empty `ca` leaves ;ca= out altogether, which is how the certificate cases choose the
  // system's store.
  std::string Binding(int port, const std::string& ca, const std::string& extra = "") {
    return "sip:door@127.0.0.1:" + std::to_string(port) + ";transport=tls" + (ca.empty() ? "" : ";ca=" + ca) +
           ";secret=" + Secret() + ";noanswer=3" + extra;
  }
  rig::TempDir dir_{"siptls"};
};

TEST_F(SipTls, EveryRequestGoesOverTlsAndNothingInTheClear) {
  TestCa ca(dir_.path(), "ours");
  auto provider = TlsProvider(ca.Issue("127.0.0.1"));
  Tap tap(provider->tls_port());
  {
    Modem modem(Binding(tap.port(), ca.cert(), ";register"));
    ASSERT_TRUE(modem.ok()) << fossil::InitializeFailure();
    EXPECT_EQ(modem.WaitForNote(), "SIP line registered as door at 127.0.0.1:" + std::to_string(tap.port()));
    EXPECT_EQ(modem.Dial("600"), "BUSY");
    EXPECT_EQ(modem.Dial("4801"), "NO ANSWER");
    EXPECT_EQ(modem.Dial("603"), "NO CARRIER");
  }
  auto& log = provider->process();
  EXPECT_TRUE(log.WaitFor("AUTHENTICATED INVITE 603", Duration(5000)));
  // By that reckoning there are 2 + 3 × 2 = 8 requests, so the bound of 6 leaves some room.
  EXPECT_GE(log.Count("over tls"), 6u) << "REGISTER twice, INVITE twice a dial";
  EXPECT_EQ(log.Count("over udp"), 0u);
  EXPECT_EQ(log.Count("over tcp"), 0u);
  // Gives the next check its weight: an empty capture would hold no SIP text either.
  EXPECT_GE(tap.Bytes().size(), 1000u) << "the capture holds the whole exchange";
  EXPECT_FALSE(HoldsSipText(tap.Bytes())) << "SIP text in the clear";
  EXPECT_EQ(tap.Bytes().find(kPassword), std::string::npos);
}

// Each certificate is wrong in one way and right in the others: the one from another CA has the
// right name, and the one with another name comes from the trusted CA. The reason in the note can
// therefore be pinned to a single cause.
TEST_F(SipTls, CertificatesThatFailAreNoDialtoneWithTheirReason) {
  TestCa ours(dir_.path(), "ours"), other(dir_.path(), "other");
  const struct {
    const char* name;
    Issued cert;
    bool system_store;  // no ;ca=: the system's CA store, which knows neither test CA
    const char* why;
  } cases[] = {
      {"self-signed", TestCa::SelfSigned(dir_.path(), "127.0.0.1"), false, "self-signed"},
      {"another CA", other.Issue("127.0.0.1"), false, "signed by an unknown authority"},
      {"expired", ours.Issue("127.0.0.1", true), false, "expired"},
      {"another name", ours.Issue("sip.example.org"), false, "name mismatch"},
      {"our CA, unknown to the system", ours.Issue("127.0.0.1"), true, "signed by an unknown authority"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto provider = TlsProvider(c.cert);
    Tap tap(provider->tls_port());
    // Without ;register the dial is the first to meet the certificate; with it the registration
    // fails first and leaves its own note, which has to be taken before the dial's.
    for (bool reg : {false, true}) {
      Modem modem(Binding(tap.port(), c.system_store ? "" : ours.cert(), reg ? ";register" : ""));
      ASSERT_TRUE(modem.ok()) << fossil::InitializeFailure();
      const std::string note = "SIP TLS: certificate of 127.0.0.1 not trusted: " + std::string(c.why);
      if (reg) {
        EXPECT_EQ(modem.WaitForNote(), note);
      }
      EXPECT_EQ(modem.Dial("600"), "NO DIALTONE");
      EXPECT_EQ(modem.WaitForNote(), note);
    }
    // At least one for each of the two Modems, which shows that the refusals came after reaching
    // the provider.
    EXPECT_GE(tap.Connections(), 2);
    EXPECT_EQ(provider->process().Count("REQ "), 0u) << "no request got through";
    EXPECT_FALSE(HoldsSipText(tap.Bytes())) << "SIP text in the clear";
  }
}

// Once a connection has been answered on, our own look at the certificate
// is not made again: a new connection, after the provider closed the idle
// one, is checked by the stack's own verification, which must refuse it
// before any request goes.
TEST_F(SipTls, ANewConnectionAfterAnIdleCloseIsVerifiedAgain) {
  TestCa ca(dir_.path(), "ours");
  auto good = TlsProvider(ca.Issue("127.0.0.1"));
  auto wrong_name = TlsProvider(ca.Issue("sip.example.org"));
  Tap tap(good->tls_port());
  Modem modem(Binding(tap.port(), ca.cert()));
  ASSERT_TRUE(modem.ok()) << fossil::InitializeFailure();
  EXPECT_EQ(modem.Dial("600"), "BUSY");
  // The BUSY before this shows the first certificate was accepted. Redirect returns once that
  // connection is closed, so the next dial has to open a new one, and it lands on the provider
  // with the wrong name.
  tap.Redirect(wrong_name->tls_port());
  EXPECT_EQ(modem.Dial("600"), "NO DIALTONE");
  EXPECT_EQ(modem.WaitForNote(), "SIP TLS: certificate of 127.0.0.1 not trusted: name mismatch");
  EXPECT_GE(tap.Connections(), 2);
  EXPECT_EQ(wrong_name->process().Count("REQ "), 0u) << "a request got through";
  EXPECT_FALSE(HoldsSipText(tap.Bytes())) << "SIP text in the clear";
}

// The certificate itself is good here, so only the protocol version can be the cause of the
// refusal.
TEST_F(SipTls, APeerThatSpeaksOnlyTlsOlderThan12IsRefused) {
  TestCa ca(dir_.path(), "ours");
  const Issued cert = ca.Issue("127.0.0.1");
  sippeers::ProviderOptions o;
  o.tls_cert = cert.cert;
  o.tls_key = cert.key;
  o.tls_method = "TLSv1.1";
  Provider provider(dir_.path(), kPassword, o);
  Tap tap(provider.tls_port());
  Modem modem(Binding(tap.port(), ca.cert()));
  ASSERT_TRUE(modem.ok());
  EXPECT_EQ(modem.Dial("600"), "NO DIALTONE");
  const std::string note = modem.WaitForNote();
  // rfind with position 0 matches only at the start, so this checks the note's beginning and
  // leaves its ending free.
  EXPECT_EQ(note.rfind("SIP TLS: no TLS 1.2 (or later) connection with 127.0.0.1:" + std::to_string(tap.port()), 0),
            0u)
      << note;
  EXPECT_EQ(provider.process().Count("REQ "), 0u);
  EXPECT_FALSE(HoldsSipText(tap.Bytes()));
}

// No provider runs in this test: the refusal has to come from Initialize, before there is a call.
TEST_F(SipTls, BadCaFilesAreRefusedAtStartUp) {
  const std::string garbage = dir_.File("garbage.pem");
  rig::WriteFile(garbage, "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n");
  const std::string empty = dir_.File("empty.pem");
  rig::WriteFile(empty, "");
  const struct {
    std::string ca;
    const char* why;
  } cases[] = {
      {dir_.File("missing.pem"), "No such file or directory"},
      {dir_.path(), "Is a directory"},
      {garbage, "holds no PEM certificate"},
      {empty, "holds no PEM certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ca);
    Modem modem("sip:door@127.0.0.1:5061;transport=tls;ca=" + c.ca);
    EXPECT_FALSE(modem.ok());
    EXPECT_EQ(fossil::InitializeFailure(), "SIP TLS CA file " + c.ca + ": " + c.why);
  }
  Modem plain("sip:door@127.0.0.1:5061;ca=" + garbage);
  EXPECT_FALSE(plain.ok()) << "a CA file without TLS";
  // The file is a bad one too, so the text is what tells this refusal from those in the table.
  EXPECT_NE(fossil::InitializeFailure().find("transport=tls"), std::string::npos);
}

}  // namespace

namespace {

TEST(SipTlsPbx, AsteriskOverTlsRegistersAndGivesItsResults) {
  rig::TempDir dir("siptls-pbx");
  TestCa ca(dir.path(), "pbx");
  const Issued cert = ca.Issue("127.0.0.1");
  sippeers::PbxOptions o;
  o.tls_cert = cert.cert;
  o.tls_key = cert.key;
  sippeers::Pbx pbx(dir.path(), kPassword, o);
  const std::string secret = dir.File("secret");
  rig::WriteFile(secret, std::string(kPassword) + "\n");
  chmod(secret.c_str(), 0600);
  Tap tap(pbx.tls_port());
  {
    Modem modem("sip:door@127.0.0.1:" + std::to_string(tap.port()) + ";transport=tls;ca=" + ca.cert() +
                ";secret=" + secret + ";register;noanswer=3");
    ASSERT_TRUE(modem.ok()) << fossil::InitializeFailure();
    EXPECT_EQ(modem.WaitForNote(), "SIP line registered as door at 127.0.0.1:" + std::to_string(tap.port()));
    EXPECT_EQ(modem.Dial("486"), "BUSY");
    EXPECT_EQ(modem.Dial("999"), "NO CARRIER");
    EXPECT_EQ(modem.Dial("200"), "CONNECT");
  }
  // Shows that the log names the transport of what it reads, without which the two zero counts
  // below would prove nothing.
  EXPECT_TRUE(pbx.WaitForLog("SIP read from TLS:", Duration(5000)));
  EXPECT_EQ(pbx.CountLog("SIP read from UDP:"), 0u);
  EXPECT_EQ(pbx.CountLog("SIP read from TCP:"), 0u);
  EXPECT_FALSE(HoldsSipText(tap.Bytes())) << "SIP text in the clear";
}

}  // namespace
