// The sip: device against real peers on loopback: kamailio as the provider,
// baresip lines that ring, answer or are in a call. The device runs in this
// process, driven through the FOSSIL functions as the door drives a modem.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "port/fossil.h"
#include "tests/sip/sip_modem.h"
#include "sip/sip_call.h"
#include "tools/rig/temp_dir.h"
#include "tools/sippeers/scripted_callee.h"
#include "tools/sippeers/sip_peers.h"

namespace {

using sippeers::Duration;
using sippeers::Line;
using sippeers::Provider;
using Clock = std::chrono::steady_clock;

using siptest::kPort;
constexpr const char* kPassword = "s3cret-Pa55";
// The wait for a first response comes from the device's own constant, so a test that must end
// before that limit follows it when it changes.
constexpr int64_t DialCallNoResponseMs() { return fossil::sip::DialCall::kNoResponseMs; }

// The check modem on COM3, bound to `binding`.
using siptest::Modem;

// A peer on one loopback UDP socket that answers the device's requests as
// the test scripts, for responses no real peer here can be made to give.
class ScriptedPeer {
 public:
  // One storage struct serves both address families: it is filled through a cast to the family's
  // own type, and `len` carries that type's size, which bind needs. No port is set, so the kernel
  // picks a free one. On a host without IPv6 loopback the bind fails and bound() tells the test to
  // skip.
  explicit ScriptedPeer(bool ipv6 = false) : v6_(ipv6) {
    s_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    sockaddr_storage a{};
    socklen_t len = ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (ipv6) {
      reinterpret_cast<sockaddr_in6*>(&a)->sin6_family = AF_INET6;
      reinterpret_cast<sockaddr_in6*>(&a)->sin6_addr = in6addr_loopback;
    } else {
      reinterpret_cast<sockaddr_in*>(&a)->sin_family = AF_INET;
      reinterpret_cast<sockaddr_in*>(&a)->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    bound_ = bind(s_, reinterpret_cast<sockaddr*>(&a), len) == 0;
    // Reads back the port the kernel chose; Binding() needs it, and without this step the device
    // could not be told where the peer listens.
    getsockname(s_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                       : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  }
  ~ScriptedPeer() { close(s_); }
  bool bound() const { return bound_; }
  int port() const { return port_; }
  // A binding of the device with this peer as its proxy.
  std::string Binding(const std::string& extra = "") const {
    // An IPv6 address goes in brackets, as a SIP URI requires, so that its own colons are not
    // mixed up with the one before the port. Respond() uses the same string as its Contact, so
    // later requests in the dialog come back to this socket.
    return std::string("sip:door@") + (v6_ ? "[::1]" : "127.0.0.1") + ":" + std::to_string(port_) + extra;
  }

  // The next request of `method` ("" when none comes in time); the stack's
  // keep-alive OPTIONS are passed over.
  std::string Next(std::string_view method, Duration timeout = Duration(5000)) {
    // The deadline is fixed once, before the loop, so requests that are passed over use up the
    // wait rather than start it again.
    auto end = Clock::now() + sippeers::Scaled(timeout);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      pollfd p{s_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, int(left)) <= 0) return "";
      char buf[65536];
      // recvfrom overwrites the length with the size of the address it stored, so it is set back
      // to the full size before each read. The sender kept here is where Respond() sends.
      from_len_ = sizeof from_;
      ssize_t r = recvfrom(s_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from_), &from_len_);
      if (r <= 0) continue;
      std::string req(buf, size_t(r));
      // The space after the method is part of the match, so the whole first word must be equal. A
      // request of another method is dropped and the wait goes on with what is left of the time.
      if (req.compare(0, method.size() + 1, std::string(method) + " ") == 0) return req;
    }
  }
  // A response to `req` from this peer's dialog, with `headers` (each ending
  // in CR LF) added.
  void Respond(const std::string& req, const std::string& status, const std::string& headers = "") {
    // Via, From, Call-ID and CSeq are copied from the request, since the stack matches a response
    // to its transaction by them. Header() ends its line in CR LF, so inserting at size - 2 puts
    // the tag just before that ending: "To: <sip:123@h>" becomes "To: <sip:123@h>;tag=scripted".
    // The tag is the same for each response, so a 183 and a later 486 belong to one dialog.
    std::string to = Header(req, "To", "t");
    to.insert(to.size() - 2, ";tag=scripted");
    std::string r = "SIP/2.0 " + status + "\r\n" + Header(req, "Via", "v") + Header(req, "From", "f") + to +
                    Header(req, "Call-ID", "i") + Header(req, "CSeq", "") + "Contact: <" + Binding() + ">\r\n" +
                    headers + "Content-Length: 0\r\n\r\n";
    // The response goes to the sender of the datagram that Next() read last, not to an address
    // taken from `req`, so Next() must have run before this.
    sendto(s_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from_), from_len_);
  }

 private:
  // Every line of header `name` (or its compact form) in `msg`, written
  // under its full name.
  static std::string Header(const std::string& msg, const std::string& name, const std::string& compact) {
    // Lines are added up in the order they stand in the message, which matters for Via: a response
    // has to carry the request's Via lines complete and in order. A header that is not there gives
    // an empty string.
    std::string out;
    for (const std::string& n : {name, compact}) {
      // CSeq has no compact form and is asked for with ""; without this check the search would be
      // for a line that starts with a colon.
      if (n.empty()) continue;
      for (size_t at = msg.find("\r\n" + n + ":"); at != std::string::npos;
           at = msg.find("\r\n" + n + ":", at + 2)) {
        // `at` is the CR LF before the header, so the value starts after those two characters, the
        // name and the colon. With the name "v" found at 40, that is 40 + 2 + 1 + 1 = 44. The CR
        // LF that ends the value is also the one in front of the next header, which is why the
        // search goes on from at + 2 and not from beyond `end`.
        size_t value = at + 2 + n.size() + 1, end = msg.find("\r\n", value);
        out += name + ":" + msg.substr(value, end - value) + "\r\n";
      }
    }
    return out;
  }

  bool v6_;
  int s_ = -1;
  int port_ = 0;
  bool bound_ = false;
  // Sender of the last datagram, written by Next() and read by Respond(); the two share it, so the
  // peer talks to one device socket at a time.
  sockaddr_storage from_{};
  socklen_t from_len_ = 0;
};

// Counts the names in a directory that do not start with a dot. For /proc/self/fd the count
// includes the descriptor that opendir itself holds; as that is so in each call, two counts can
// still be compared.
int EntriesIn(const char* dir) {
  int n = 0;
  DIR* d = opendir(dir);
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

// Gives the tests a directory of their own for the secret file and the peers' files, and the usual
// binding through a kamailio provider.
class SipDevice : public ::testing::Test {
 protected:
  // Writes the password as one line and returns the path. The name is fixed, so a second call in a
  // test overwrites the first file. The mode is set by chmod afterwards, because the mode given
  // when a file is created is cut down by the umask, and one test needs exactly 0644.
  std::string Secret(const std::string& password, mode_t mode = 0600) {
    std::string path = dir_.File("secret");
    rig::WriteFile(path, password + "\n");
    chmod(path.c_str(), mode);
    return path;
  }
  // The ring time is two seconds, to keep the tests that let it run out short. `extra` comes last
  // in the binding; tests that need a longer ring append another noanswer there.
  std::string Via(const Provider& p, const std::string& extra = "") {
    return "sip:door@127.0.0.1:" + std::to_string(p.port()) + ";secret=" + Secret(kPassword) +
           ";noanswer=2" + extra;
  }
  rig::TempDir dir_{"sip"};
};

// The first answer is read byte by byte from the port, because Reply() hands back the text without
// its line ending. Four bytes are expected: O, K, CR and LF; a byte that does not come within five
// seconds ends the loop, and the comparison then fails.
TEST_F(SipDevice, InitStringAndCommandsAnsweredOkWithCrLf) {
  Provider provider(dir_.path(), kPassword);
  Modem modem(Via(provider));
  ASSERT_TRUE(modem.ok()) << fossil::InitializeFailure();
  modem.Send("ATZ\r");
  uint8_t c;
  std::string got;
  while (got.size() < 4 && fossil::ReceiveTimed(kPort, &c, 5000)) got.push_back(char(c));
  EXPECT_EQ(got, "OK\r\n");
  // Several settings in one line, with spaces between them and a LF after the CR, are to give a
  // single OK; a second answer would be picked up by the next Reply() and shift the ones after it.
  modem.Send("AT&F E0 V1 S7=45\r\n");
  EXPECT_EQ(modem.Reply(), "OK");
  modem.Send("ATH0\r");
  EXPECT_EQ(modem.Reply(), "OK");
}

TEST_F(SipDevice, BusyLineThroughTheProxyAfterItsChallenge) {
  Provider provider(dir_.path(), kPassword);
  Line busy(dir_.path(), "201", Line::Mode::kBusyWhenInCall, provider.port());
  // The second line calls the first one directly, past the provider, to put it in a call. The dial
  // below has to wait until that call is established, or it could reach a line that is still free.
  Line holder(dir_.path(), "209", Line::Mode::kRing, 0, busy.DirectUri());
  ASSERT_TRUE(busy.process().WaitFor("Call established", Duration(10000)));
  Modem modem(Via(provider));
  ASSERT_TRUE(modem.ok());
  EXPECT_EQ(modem.Dial("201"), "BUSY");
  EXPECT_TRUE(provider.process().WaitFor("CHALLENGE INVITE 201", Duration(5000)));
  EXPECT_TRUE(provider.process().WaitFor("AUTHENTICATED INVITE 201", Duration(5000)));
  // The line's log must show two INVITEs: the busy result is then the line's own answer to our
  // call, passed on by the proxy, and not something the provider made up.
  EXPECT_TRUE(busy.process().WaitFor("\nINVITE sip:", Duration(5000), 2)) << "the holder's call and ours";
}

// No provider here: the binding names the port of the busy line itself as the proxy, so its
// refusal reaches the device with no hop and no challenge between.
TEST_F(SipDevice, BusyLineDialledDirectly) {
  Line busy(dir_.path(), "201", Line::Mode::kBusyWhenInCall, 0);
  Line holder(dir_.path(), "209", Line::Mode::kRing, 0, busy.DirectUri());
  ASSERT_TRUE(busy.process().WaitFor("Call established", Duration(10000)));
  Modem modem("sip:door@127.0.0.1:" + std::to_string(busy.port()));
  ASSERT_TRUE(modem.ok());
  EXPECT_EQ(modem.Dial("201"), "BUSY");
}

// The number dialled selects the response the provider gives. One modem dials them one after the
// other, so the test also shows that a failed call leaves the line ready for the next. The same
// status can end in two results, as 480 and 4800 do, so the status alone does not decide.
TEST_F(SipDevice, ProviderResponsesGiveTheirResults) {
  Provider provider(dir_.path(), kPassword);
  Modem modem(Via(provider));
  ASSERT_TRUE(modem.ok());
  const struct {
    const char* number;
    const char* result;
  } cases[] = {
      {"600", "BUSY"},         {"480", "BUSY"},        {"4800", "NO CARRIER"},
      {"404", "NO CARRIER"},   {"484", "NO CARRIER"},  {"603", "NO CARRIER"},
      {"503", "NO DIALTONE"},
  };
  for (const auto& c : cases) EXPECT_EQ(modem.Dial(c.number), c.result) << c.number;
}

// The "REQ" lines of a provider's log, each "<method> <user> from <user> over <protocol>".
std::vector<std::string> Requests(Provider& provider) {
  // "REQ " is four characters long, so "REQ INVITE 600 from door over udp" gives "INVITE 600 from
  // door over udp". When the last line has no line feed yet, the length wraps round to a huge
  // number and substr stops at the end of the log.
  std::vector<std::string> out;
  const std::string log = provider.process().Output();
  for (size_t at = log.find("REQ "); at != std::string::npos; at = log.find("REQ ", at + 1))
    out.push_back(log.substr(at + 4, log.find('\n', at) - at - 4));
  return out;
}

// By the provider's own record of the protocol that carried each request;
// the TCP-only provider has no UDP socket at all.
struct TransportCase {
  // Becomes the suffix of the test's name, so it has to keep to letters, digits and underscores.
  const char* name;
  // Parameters appended to the binding as they stand; the test also looks for "register" in them
  // to know whether to expect a registration.
  const char* transport;
  // False leaves the provider without a UDP socket, so a request sent over UDP by mistake would
  // reach nobody.
  bool udp_listener;
  // The word that must end each REQ line of the provider's log.
  const char* protocol;
};

// googletest finds this overload through the argument's type and uses it to name the case in its
// messages; otherwise it would print the struct as raw bytes.
void PrintTo(const TransportCase& c, std::ostream* os) {
  *os << '"' << c.transport << '"' << (c.udp_listener ? " (udp and tcp)" : " (tcp only)");
}

class SipDeviceTransport : public SipDevice, public ::testing::WithParamInterface<TransportCase> {};

TEST_P(SipDeviceTransport, EveryRequestTakesTheBindingsTransport) {
  const TransportCase& c = GetParam();
  sippeers::ProviderOptions options;
  options.udp = c.udp_listener;
  Provider provider(dir_.path(), kPassword, options);
  {
    // The modem lives in a block of its own, so the line is closed before the log is examined, and
    // what it sends while closing has to keep to the transport as well.
    Modem modem(Via(provider, c.transport));
    ASSERT_TRUE(modem.ok());
    EXPECT_EQ(modem.Dial("600"), "BUSY");
    EXPECT_EQ(modem.Dial("100"), "NO ANSWER");  // its CANCEL
  }
  // The modem can report NO ANSWER before the provider has logged the CANCEL, so the log is read
  // only after that line has come.
  ASSERT_TRUE(provider.process().WaitFor("REQ CANCEL 100", Duration(5000)));
  const bool registers = std::string(c.transport).find("register") != std::string::npos;
  if (registers) {
    std::string log = provider.process().Output();
    ASSERT_NE(log.find("REGISTERED door"), std::string::npos) << log;
    EXPECT_NE(log.find("CHALLENGE REGISTER door"), std::string::npos);
    // Compares positions in the log: the registration must be complete before the first INVITE
    // arrives.
    EXPECT_LT(log.find("REGISTERED door"), log.find("REQ INVITE 600"));
  }
  EXPECT_TRUE(provider.process().WaitFor("AUTHENTICATED INVITE 600", Duration(5000)));
  std::vector<std::string> requests = Requests(provider);
  std::string seen;
  for (const std::string& r : requests) seen += r + "\n";
  for (const char* method : {"INVITE 600", "INVITE 100", "CANCEL 100"})
    EXPECT_NE(seen.find(std::string(method) + " from door over " + c.protocol), std::string::npos)
        << method << " in\n" << seen;
  if (registers) {
    // The request URI of a REGISTER names the domain and no user, which kamailio logs as <null>.
    EXPECT_NE(seen.find("REGISTER <null> from door over " + std::string(c.protocol)), std::string::npos) << seen;
  }
  // The text after the last space is the protocol. Going through the whole log, and not just the
  // three requests named above, also covers the ACKs and any repeated request.
  for (const std::string& r : requests)
    EXPECT_EQ(r.substr(r.rfind(' ') + 1), c.protocol) << r;
}

INSTANTIATE_TEST_SUITE_P(Bindings, SipDeviceTransport,
                         ::testing::Values(TransportCase{"tcp_to_tcp_only", ";transport=tcp", false, "tcp"},
                                           TransportCase{"tcp_register_to_tcp_only", ";transport=tcp;register", false,
                                                         "tcp"},
                                           TransportCase{"tcp_register", ";transport=tcp;register", true, "tcp"},
                                           TransportCase{"udp_register", ";transport=udp;register", true, "udp"},
                                           TransportCase{"default", "", true, "udp"}),
                         [](const ::testing::TestParamInfo<TransportCase>& i) { return std::string(i.param.name); });

// The ACK of a 200 and the BYE are requests of their own within the dialog, so the transport has
// to be chosen again for them. The provider has no UDP socket, and the answering line is therefore
// given a TCP outbound too.
TEST_F(SipDevice, AnsweredCallOverTcpOnlyKeepsItsAckAndByeOnTcp) {
  sippeers::ProviderOptions options;
  options.udp = false;
  Provider provider(dir_.path(), kPassword, options);
  Line answer(dir_.path(), "203", Line::Mode::kAnswer, provider.port(), "",
              ";outbound=\"sip:127.0.0.1:" + std::to_string(provider.port()) + ";transport=tcp\"");
  Modem modem(Via(provider, ";transport=tcp"));
  ASSERT_TRUE(modem.ok());
  EXPECT_EQ(modem.Dial("203"), "CONNECT");
  // Nothing here tells the modem to hang up: the device ends an answered call with a BYE by
  // itself.
  EXPECT_TRUE(answer.WaitForRequest("BYE", Duration(5000))) << answer.process().Output();
  ASSERT_TRUE(provider.process().WaitFor("REQ BYE ", Duration(5000)));
  std::string seen;
  for (const std::string& r : Requests(provider)) {
    seen += r + "\n";
    EXPECT_EQ(r.substr(r.rfind(' ') + 1), "tcp") << r;
  }
  for (const char* request : {"INVITE 203 from door", "ACK ", "BYE "})
    EXPECT_NE(seen.find(request), std::string::npos) << request << " in\n" << seen;
}

// The device's own ring time is set to 30 seconds, so a NO ANSWER within 10 can only come from the
// provider's final response after the ringing. The same kind of refusal without a ring before it,
// 4800, stays NO CARRIER.
TEST_F(SipDevice, RingEndedByTheNetworkIsNoAnswer) {
  Provider provider(dir_.path(), kPassword);
  Modem modem(Via(provider, ";noanswer=30"));
  ASSERT_TRUE(modem.ok());
  for (const char* number : {"4801", "4819"}) {
    auto start = Clock::now();
    EXPECT_EQ(modem.Dial(number), "NO ANSWER") << number;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10)) << number << ": the network's verdict, not ours";
  }
  EXPECT_EQ(modem.Dial("4800"), "NO CARRIER") << "480 without a ring is still a refusal";
  EXPECT_EQ(modem.Dial("480"), "BUSY");
}

TEST_F(SipDevice, RedirectIsNoCarrierAndTheOtherHostHearsNothing) {
  sippeers::ProviderOptions stranger_options;
  stranger_options.realm = "stranger.example";
  Provider stranger(dir_.path(), kPassword, stranger_options);
  sippeers::ProviderOptions options;
  options.redirect_to = "sip:600@127.0.0.1:" + std::to_string(stranger.port());
  Provider provider(dir_.path(), kPassword, options);
  Modem modem(Via(provider));
  ASSERT_TRUE(modem.ok());
  for (const char* number : {"302", "305"}) {
    EXPECT_EQ(modem.Dial(number), "NO CARRIER") << number;
    EXPECT_TRUE(provider.process().WaitFor(std::string("AUTHENTICATED INVITE ") + number, Duration(5000)));
  }
  // Both ways of following the redirect are ruled out: straight to the other host, and as a new
  // INVITE for 600 through the provider.
  EXPECT_EQ(stranger.process().Count("REQ "), 0u) << stranger.process().Output();
  EXPECT_EQ(provider.process().Count("REQ INVITE 600"), 0u) << "nor is the redirect taken through the proxy";
  EXPECT_EQ(modem.Dial("600"), "BUSY") << "the line still dials";
}

TEST_F(SipDevice, ChallengeInAStrangerRealmIsNotAnswered) {
  // The realm is the one the provider used first: at the registration, or
  // at the first dial.
  for (const char* options : {";register", ""}) {
    SCOPED_TRACE(options);
    Provider provider(dir_.path(), kPassword);
    Modem modem(Via(provider, options));
    ASSERT_TRUE(modem.ok());
    // Without a registration no realm is known yet, so a first dial lets the provider's own realm
    // be the one the line remembers before the strange one is met.
    if (!*options) {
      EXPECT_EQ(modem.Dial("600"), "BUSY");
    }
    EXPECT_EQ(modem.Dial("407"), "NO DIALTONE");
    EXPECT_EQ(modem.Dial("600"), "BUSY") << "its own realm is still answered";
    // The provider logs in order: once the last dial is in its log, so is
    // every INVITE for 407.
    ASSERT_TRUE(provider.process().WaitFor("AUTHENTICATED INVITE 600", Duration(5000), *options ? 1 : 2));
    // One INVITE means that the challenge was not answered: an answer would be a second INVITE
    // with credentials. The wait above makes the count final; it asks for two authenticated calls
    // to 600 where the first dial was one of them, and for one otherwise.
    EXPECT_EQ(provider.process().Count("REQ INVITE 407"), 1u) << provider.process().Output();
  }
}

TEST_F(SipDevice, RingingLineRingsOutAndSeesTheCancel) {
  Provider provider(dir_.path(), kPassword);
  Line ring(dir_.path(), "202", Line::Mode::kRing, provider.port());
  Modem modem(Via(provider));
  ASSERT_TRUE(modem.ok());
  auto start = Clock::now();
  EXPECT_EQ(modem.Dial("202"), "NO ANSWER");
  // The lower limit is the binding's noanswer=2: an earlier result would mean that something other
  // than the ring time ended the call.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(2000));
  EXPECT_TRUE(ring.WaitForRequest("CANCEL", Duration(5000))) << ring.process().Output();
}

TEST_F(SipDevice, TryingWithoutRingingRunsOutAsNoAnswer) {
  // A provider that has taken the call has answered: it is no silent proxy.
  Provider provider(dir_.path(), kPassword);
  Modem modem(Via(provider));
  ASSERT_TRUE(modem.ok());
  auto start = Clock::now();
  EXPECT_EQ(modem.Dial("100"), "NO ANSWER");
  // The result must come from the two-second ring time. If the provider's provisional response did
  // not count as an answer, the dial would run on to the no-response limit instead.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(DialCallNoResponseMs()));
  EXPECT_TRUE(provider.process().WaitFor("REQ CANCEL 100", Duration(5000)));
}

TEST_F(SipDevice, AnsweredLineGivesConnectAndSeesTheBye) {
  Provider provider(dir_.path(), kPassword);
  Line answer(dir_.path(), "203", Line::Mode::kAnswer, provider.port());
  Modem modem(Via(provider));
  ASSERT_TRUE(modem.ok());
  EXPECT_EQ(modem.Dial("203"), "CONNECT");
  EXPECT_TRUE(answer.WaitForRequest("BYE", Duration(5000))) << answer.process().Output();
}

TEST_F(SipDevice, CallerHangingUpWhileItRingsCancelsTheCall) {
  Provider provider(dir_.path(), kPassword);
  Line ring(dir_.path(), "202", Line::Mode::kRing, provider.port());
  Modem modem(Via(provider, ";noanswer=30"));
  ASSERT_TRUE(modem.ok());
  // Sent as a plain command, because Dial() would wait for the result and the test has to act
  // while the line still rings. With 30 seconds of ring time, the CANCEL below can only come from
  // the dropped DTR.
  modem.Send("ATDT202\r");
  ASSERT_TRUE(ring.process().WaitFor("Incoming call", Duration(5000)));
  fossil::SetDtr(kPort, false);
  EXPECT_TRUE(ring.WaitForRequest("CANCEL", Duration(5000))) << ring.process().Output();
  EXPECT_EQ(modem.Reply(Duration(500)), "") << "a hung-up call gives no result";
}

TEST_F(SipDevice, DeinitialisingWhileItRingsCancelsTheCall) {
  Provider provider(dir_.path(), kPassword);
  Line ring(dir_.path(), "202", Line::Mode::kRing, provider.port());
  {
    // Leaving this block destroys the modem while the call is still ringing. The line must see a
    // CANCEL even so, or it would go on ringing for a caller who is gone.
    Modem modem(Via(provider, ";noanswer=30"));
    ASSERT_TRUE(modem.ok());
    modem.Send("ATDT202\r");
    ASSERT_TRUE(ring.process().WaitFor("Incoming call", Duration(5000)));
  }
  EXPECT_TRUE(ring.WaitForRequest("CANCEL", Duration(5000))) << ring.process().Output();
}

TEST_F(SipDevice, WrongPasswordIsNoDialtone) {
  Provider provider(dir_.path(), "another-password");
  Modem modem(Via(provider));
  ASSERT_TRUE(modem.ok());
  EXPECT_EQ(modem.Dial("600"), "NO DIALTONE");
  // Two challenges are expected: one for the bare INVITE and one for the INVITE with the wrong
  // credentials. The device must stop there, since trying the same password again cannot succeed.
  EXPECT_TRUE(provider.process().WaitFor("CHALLENGE INVITE 600", Duration(5000), 2));
  EXPECT_EQ(provider.process().Count("CHALLENGE INVITE 600"), 2u) << "answered once, not again";
  // The provider logs what it receives, so this shows that the password did not travel in the
  // clear; digest authentication sends a hash made from it.
  EXPECT_EQ(provider.process().Output().find(kPassword), std::string::npos);
}

// On loopback a port where nobody listens is reported back by the kernel, for UDP as well as TCP,
// so the dial must end before the eight seconds that a silent proxy is given.
TEST_F(SipDevice, ClosedPortIsNoDialtoneAtOnce) {
  int port = sippeers::FreePort();
  for (const char* transport : {"", ";transport=tcp"}) {
    Modem modem("sip:door@127.0.0.1:" + std::to_string(port) + transport);
    ASSERT_TRUE(modem.ok());
    auto start = Clock::now();
    EXPECT_EQ(modem.Dial("600"), "NO DIALTONE") << transport;
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(8000)) << transport;
  }
}

TEST_F(SipDevice, RefusedRegistrationIsNoDialtone) {
  Provider provider(dir_.path(), "another-password");
  Modem modem(Via(provider, ";register"));
  ASSERT_TRUE(modem.ok());
  EXPECT_EQ(modem.Dial("600"), "NO DIALTONE");
  // The second challenge is the answer to our credentials, so by then the registration has been
  // refused. No INVITE may follow: a line that cannot register does not place the call.
  EXPECT_TRUE(provider.process().WaitFor("CHALLENGE REGISTER door", Duration(5000), 2));
  EXPECT_EQ(provider.process().Count("REQ INVITE"), 0u);
}

TEST_F(SipDevice, SilentProxyIsNoDialtoneAfterEightSeconds) {
  // A socket that takes the INVITEs and never answers.
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  Modem modem("sip:door@127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
  ASSERT_TRUE(modem.ok());
  auto start = Clock::now();
  EXPECT_EQ(modem.Dial("600"), "NO DIALTONE");
  auto took = Clock::now() - start;
  // The lower limit is a little under eight seconds to leave room for timer rounding, and it is
  // not scaled. The upper one is stretched with the machine's speed, since a slow machine only
  // makes the wait longer.
  EXPECT_GE(took, std::chrono::milliseconds(7900));
  EXPECT_LT(took, sippeers::Scaled(Duration(12000)));
  close(s);
}

// Mode 0644 lets group and others read the password, and the device must refuse to open rather
// than warn. The reason names the permissions but must not quote the file's contents.
TEST_F(SipDevice, SecretFileReadableByOthersIsRefused) {
  Modem modem("sip:door@127.0.0.1:5060;secret=" + Secret(kPassword, 0644));
  EXPECT_FALSE(modem.ok());
  const std::string& why = fossil::InitializeFailure();
  EXPECT_NE(why.find("group or others"), std::string::npos) << why;
  EXPECT_EQ(why.find(kPassword), std::string::npos);
}

TEST_F(SipDevice, BadBindingsAreRefusedWithAReason) {
  for (const char* b : {"sip:door", "sip:@host", "sip:door@host;noanswer=0", "sip:door@host;bogus",
                        "sip:door@host:99999", "sip:door@host;secret=/nonexistent/file"}) {
    // In turn: no host, no user, a ring time of zero, an unknown parameter, a port above 65535 and
    // a secret file that does not exist. Each must fail on opening with a reason, and not later at
    // the first dial.
    Modem modem(b);
    EXPECT_FALSE(modem.ok()) << b;
    EXPECT_FALSE(fossil::InitializeFailure().empty()) << b;
  }
}

TEST_F(SipDevice, ReasonHeadersAsProvidersWriteThemGiveBusy) {
  // Through the stack's own parser: spacing, case, order and lists as
  // providers send them.
  const struct {
    const char* status;
    // Whole header lines without the last CR LF, which the loop adds; one entry holds two headers
    // with the CR LF between them.
    const char* reason;
    const char* result;
  } cases[] = {
      {"480 Temporarily Unavailable", "Reason: q.850 ; cause = 17 ; text=\"User busy\"", "BUSY"},
      {"480 Temporarily Unavailable", "REASON:Q.850;CAUSE=017", "BUSY"},
      {"480 Temporarily Unavailable", "Reason: Q.850;text=\"User busy\";cause=17", "BUSY"},
      {"480 Temporarily Unavailable", "Reason: SIP;cause=480, Q.850;cause=17", "BUSY"},
      {"603 Decline", "Reason: SIP;cause=603\r\nReason: Q.850;cause=17", "BUSY"},
      {"503 Service Unavailable", "Reason: Q.850;cause=17;text=\"User busy\"", "BUSY"},
      {"480 Temporarily Unavailable", "Reason: Q.850;cause=170", "NO CARRIER"},
      {"480 Temporarily Unavailable", "Reason: SIP;cause=17", "NO CARRIER"},
  };
  // Cause 17 under Q.850 overrides the status: a 503 alone gives NO DIALTONE, but with this header
  // it is BUSY. The number is compared as a number, so 017 counts and 170 does not, and 17 under
  // the protocol SIP means nothing here. A new peer and modem for each case keep repeated
  // datagrams of one call out of the next.
  for (const auto& c : cases) {
    ScriptedPeer peer;
    Modem modem(peer.Binding());
    ASSERT_TRUE(modem.ok());
    modem.Send("ATDT123\r");
    std::string invite = peer.Next("INVITE");
    ASSERT_FALSE(invite.empty());
    peer.Respond(invite, c.status, std::string(c.reason) + "\r\n");
    EXPECT_EQ(modem.Reply(), c.result) << c.status << " / " << c.reason;
  }
}

TEST_F(SipDevice, BusyBehindACalleeThatRequiresReliableProvisionals) {
  ScriptedPeer peer;
  Modem modem(peer.Binding());
  ASSERT_TRUE(modem.ok());
  modem.Send("ATDT123\r");
  std::string invite = peer.Next("INVITE");
  ASSERT_FALSE(invite.empty());
  // "Require: 100rel" with an RSeq makes this provisional response one that the caller must
  // acknowledge with a PRACK. A callee of this kind may hold back its final answer until then, so
  // a stack that ignored it would not get to the 486.
  peer.Respond(invite, "183 Session Progress", "Require: 100rel\r\nRSeq: 1\r\n");
  std::string prack = peer.Next("PRACK");
  ASSERT_FALSE(prack.empty()) << "the reliable 183 is acknowledged";
  // RAck starts with the RSeq of the response it acknowledges, here 1, followed by the INVITE's
  // CSeq.
  EXPECT_NE(prack.find("RAck: 1 "), std::string::npos) << prack;
  peer.Respond(prack, "200 OK");
  // Goes to the first INVITE and not to the PRACK: they are separate transactions, and the call is
  // decided by the INVITE's final response.
  peer.Respond(invite, "486 Busy Here");
  EXPECT_EQ(modem.Reply(), "BUSY");
}

TEST_F(SipDevice, ProxyOnIpv6LoopbackIsReached) {
  ScriptedPeer peer(true);
  if (!peer.bound()) GTEST_SKIP() << "no IPv6 loopback here";
  Modem modem(peer.Binding());
  ASSERT_TRUE(modem.ok());
  modem.Send("ATDT123\r");
  std::string invite = peer.Next("INVITE");
  ASSERT_FALSE(invite.empty()) << "the INVITE never reached [::1]";
  peer.Respond(invite, "486 Busy Here");
  EXPECT_EQ(modem.Reply(), "BUSY");
}

TEST_F(SipDevice, SecondDialWhileItRingsCancelsTheFirstCall) {
  Provider provider(dir_.path(), kPassword);
  Line ring(dir_.path(), "202", Line::Mode::kRing, provider.port());
  Modem modem(Via(provider, ";noanswer=30"));
  ASSERT_TRUE(modem.ok());
  modem.Send("ATDT202\r");
  ASSERT_TRUE(ring.process().WaitFor("Incoming call", Duration(5000)));
  // A dial command that comes during a ring drops the ringing call and starts the new one. The
  // BUSY belongs to 600; a result line for the cancelled call would be taken by the door for the
  // second one's.
  EXPECT_EQ(modem.Dial("600"), "BUSY");
  EXPECT_TRUE(ring.WaitForRequest("CANCEL", Duration(5000))) << ring.process().Output();
  EXPECT_EQ(modem.Reply(Duration(500)), "") << "the first call gives no line of its own";
}

// Fifty rounds make a leak of one descriptor or thread per opening plain. By the remainder of i /
// 5, ten rounds close in the middle of a challenge, ten close while a BYE is unanswered, and the
// other thirty just open and close.
TEST_F(SipDevice, OpeningAndClosingLeavesNoDescriptorsOrThreads) {
  const std::string secret = Secret(kPassword);
  // Once, for what the stack opens once per process (its random source).
  {
    ScriptedPeer peer;
    Modem modem(peer.Binding());
    ASSERT_TRUE(modem.ok());
  }
  // The baseline is taken when the first peer and modem are gone, so it holds what the process
  // keeps for good and nothing of theirs.
  const int fds = EntriesIn("/proc/self/fd"), threads = EntriesIn("/proc/self/task");
  for (int i = 0; i < 50; ++i) {
    ScriptedPeer peer;
    Clock::time_point closing;
    {
      Modem modem(peer.Binding(";secret=" + secret));
      ASSERT_TRUE(modem.ok());
      if (i % 5 == 1) {
        // Closed while the answer to a challenge is under way.
        modem.Send("ATDT123\r");
        std::string invite = peer.Next("INVITE");
        ASSERT_FALSE(invite.empty());
        peer.Respond(invite, "407 Proxy Authentication Required",
                     "Proxy-Authenticate: Digest realm=\"scripted\", nonce=\"n" + std::to_string(i) + "\"\r\n");
        // Waits until the second INVITE, with the credentials, is out. It is left unanswered, so
        // the modem is destroyed with that transaction still open.
        ASSERT_NE(peer.Next("INVITE").find("Proxy-Authorization: Digest"), std::string::npos);
      } else if (i % 5 == 3) {
        // Closed while the BYE after an answer waits for its response.
        modem.Send("ATDT123\r");
        std::string invite = peer.Next("INVITE");
        ASSERT_FALSE(invite.empty());
        peer.Respond(invite, "200 OK");
        EXPECT_EQ(modem.Reply(), "CONNECT");
        ASSERT_FALSE(peer.Next("BYE").empty());
      }
      // Set as the last step inside the block, so the time measured below is that of the modem's
      // destructor. The peer is declared outside and still has its socket open, but answers
      // nothing.
      closing = Clock::now();
    }
    EXPECT_LT(Clock::now() - closing, sippeers::Scaled(Duration(3500))) << "closing is bounded";
  }
  // Descriptors are released by the time close returns, so their number must match at once,
  // whereas the threads below are given time to vanish from the listing.
  EXPECT_EQ(EntriesIn("/proc/self/fd"), fds);
  // A joined thread may still be listed for a moment after its join.
  auto end = Clock::now() + sippeers::Scaled(Duration(5000));
  while (EntriesIn("/proc/self/task") > threads && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_LE(EntriesIn("/proc/self/task"), threads);
}

// The device's own SIP socket (the only UDP socket of this process bound to
// loopback that the test did not open), and its port.
// The device's loopback UDP sockets (its SIP socket and its audio ports),
// as descriptor and port.
std::vector<std::pair<int, int>> DeviceUdpSockets() {
  std::vector<std::pair<int, int>> found;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d)) {
    int fd = std::atoi(e->d_name);
    // The entries "." and ".." turn into 0 and are dropped here together with the standard
    // streams.
    if (fd <= 2) continue;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    int type = 0;
    socklen_t tlen = sizeof type;
    // getsockname fails on a descriptor that is no socket, which sorts out files and pipes. A
    // socket the test itself has bound to loopback would pass these checks too, so the caller
    // opens its own after this search.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) continue;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tlen) != 0 || type != SOCK_DGRAM) continue;
    if (ntohs(a.sin_port) != 0 && a.sin_addr.s_addr == htonl(INADDR_LOOPBACK)) found.emplace_back(fd, ntohs(a.sin_port));
  }
  closedir(d);
  return found;
}

// Until the device has taken every datagram waiting on its socket (looked
// at, never read, from here).
bool Drained(int fd) {
  // A poll with a timeout of 0 just looks: it returns 0 when nothing waits to be read and takes no
  // datagram away from the device. False means that the queue did not empty within the time
  // allowed.
  auto end = Clock::now() + sippeers::Scaled(Duration(5000));
  while (Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST_F(SipDevice, GarbageDatagramsDuringACallChangeNothing) {
  Provider provider(dir_.path(), kPassword);
  Line ring(dir_.path(), "202", Line::Mode::kRing, provider.port());
  Modem modem(Via(provider));
  ASSERT_TRUE(modem.ok());
  modem.Send("ATDT202\r");
  ASSERT_TRUE(ring.process().WaitFor("Incoming call", Duration(5000)));
  // The ringing must have passed through the provider before the flood begins. A 180 lost among
  // the garbage would not be sent again, and the call would be tested in another state.
  ASSERT_TRUE(provider.process().WaitFor("REPLY 180", Duration(5000)));
  // The SIP socket: the one our INVITE, as the line got it, names in its Via.
  int port = 0, device_fd = -1;
  for (auto [fd, p] : DeviceUdpSockets()) {
    // The semicolon after the port belongs to the match, so that port 5060 is not found in a Via
    // that says 50601. The audio sockets are passed over because their ports do not stand in the
    // Via.
    if (ring.process().Output().find("SIP/2.0/UDP 127.0.0.1:" + std::to_string(p) + ";") != std::string::npos) {
      device_fd = fd;
      port = p;
    }
  }
  ASSERT_GE(device_fd, 0);

  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A fixed seed gives the same bytes in each run, so a failure can be repeated.
  std::mt19937 rng(1234);
  const std::string heads[] = {
      "SIP/2.0 200 OK\r\n", "SIP/2.0 486 Busy Here\r\nVia: SIP/2.0/UDP 127.0.0.1\r\n",
      "INVITE sip:x@127.0.0.1 SIP/2.0\r\nContent-Length: 999999\r\n\r\n",
      "BYE sip:door@127.0.0.1 SIP/2.0\r\nCall-ID: x\r\nCSeq: 1 BYE\r\n\r\n", "", "\r\n\r\n"};
  // In bursts that the socket buffer holds, so the flood itself loses the
  // peer nothing (a provisional response is never sent twice).
  for (int i = 0; i < 400; ++i) {
    // Before each ten datagrams the test waits for the device to empty its socket, so the garbage
    // cannot crowd out the real messages of the call.
    if (i % 10 == 0) {
      ASSERT_TRUE(Drained(device_fd));
    }
    std::string d = heads[i % 6];
    size_t extra = rng() % 1000;
    // Up to 999 bytes follow the head. For odd i they take any value from 0 to 255; for even i
    // they lie between 32 and 127, so they read as text. There are six heads, so a head with an
    // odd index gets the binary kind and one with an even index gets the text.
    for (size_t k = 0; k < extra; ++k) d.push_back(char(rng() % (i % 2 ? 256 : 96) + (i % 2 ? 0 : 32)));
    sendto(s, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  close(s);
  // The call must still end by its own ring time: the stray 200 and 486 must not turn it into
  // CONNECT or BUSY, nor the stray BYE end it.
  EXPECT_EQ(modem.Reply(), "NO ANSWER");
  EXPECT_TRUE(ring.WaitForRequest("CANCEL", Duration(5000)));
  modem.Send("AT\r");
  EXPECT_EQ(modem.Reply(), "OK");
}

}  // namespace

namespace {

// A header's value in a request from the device.
std::string ValueOf(const std::string& msg, const char* name, const char* compact) {
  return sippeers::HeaderValue(msg, name, compact);
}
std::string FromTag(const std::string& msg) {
  // The tag ends at the next ';' or '>', or at the end of the value: "<sip:door@h>;tag=ab12;x=1"
  // gives "ab12". Without a tag the result is empty, which callers check before they compare two
  // tags, as two missing ones would be equal.
  const std::string from = ValueOf(msg, "From", "f");
  size_t at = from.find(";tag=");
  return at == std::string::npos ? "" : from.substr(at + 5, from.find_first_of(";>", at + 5) - at - 5);
}
// "2 INVITE" becomes "02 INVITE", and stoul stops at the space and gives 2. The zero in front
// makes a missing header read as 0, where an empty string would make stoul throw.
unsigned long CSeqOf(const std::string& msg) { return std::stoul("0" + ValueOf(msg, "CSeq", "")); }

}  // namespace

// Credentials are sent again only for a challenge that says stale=true and brings a new nonce. The
// same nonce, or a new one without stale, means a wrong password. Even a run of stale nonces ends
// after three answers.
TEST_F(SipDevice, ChallengesAreAnsweredInTheChallengedDialog) {
  // The challenges that follow each of our answers, how many answers the
  // device gives, and its result. Each answer goes in the first request's
  // dialog (its Call-ID and From tag) with the next CSeq, and carries the
  // nonce of the challenge it answers.
  const struct {
    const char* name;
    const char* method;  // challenged: INVITE, or REGISTER with ;register
    int status;          // 401 or 407
    const char* qop;     // "" or ", qop=\"auth\""
    // An entry carries the closing quote of its nonce, as challenge() writes only the opening one;
    // that leaves room for stale= behind it.
    std::vector<std::string> after;  // the nonce (and stale=) of each challenge after an answer
    size_t answers;
    const char* result;
  } cases[] = {
      {"answered once", "INVITE", 407, "", {}, 1, "BUSY"},
      {"answered with qop=auth", "INVITE", 401, ", qop=\"auth\"", {}, 1, "BUSY"},
      {"stale nonce answered again", "INVITE", 401, ", qop=\"auth\"", {"n2\", stale=true"}, 2, "BUSY"},
      {"the same nonce again: wrong password", "INVITE", 407, "", {"n1\""}, 1, "NO DIALTONE"},
      {"stale with the same nonce: wrong password", "INVITE", 401, "", {"n1\", stale=TRUE"}, 1, "NO DIALTONE"},
      {"a new nonce, not stale: wrong password", "INVITE", 401, "", {"n2\""}, 1, "NO DIALTONE"},
      {"stale for ever: bounded", "INVITE", 401, "", {"n2\", stale=true", "n3\", stale=true", "n4\", stale=true"},
       3, "NO DIALTONE"},
      {"registration answered once", "REGISTER", 401, "", {}, 1, "BUSY"},
      {"registration with qop=auth", "REGISTER", 407, ", qop=\"auth\"", {}, 1, "BUSY"},
      {"registration after a stale nonce", "REGISTER", 401, "", {"n2\", stale=true"}, 2, "BUSY"},
      {"registration refused again: wrong password", "REGISTER", 401, "", {"n1\""}, 1, "NO DIALTONE"},
  };
  const std::string secret = Secret(kPassword);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool reg = std::string(c.method) == "REGISTER";
    const bool busy = std::string(c.result) == "BUSY";
    ScriptedPeer peer;
    Modem modem(peer.Binding(";secret=" + secret + (reg ? ";register" : "")));
    ASSERT_TRUE(modem.ok());
    // The line registers as it opens; a call is dialled only once that is
    // decided (a dial after a refusal registers again).
    if (!reg) modem.Send("ATDT123\r");
    // The two statuses use different header pairs: a 401 asks in WWW-Authenticate and is answered
    // in Authorization, a 407 uses the Proxy- forms. An answer in the wrong header would be missed
    // by the server.
    const std::string header = c.status == 401 ? "WWW-Authenticate" : "Proxy-Authenticate";
    const std::string answer_header = c.status == 401 ? "Authorization" : "Proxy-Authorization";
    const std::string status = c.status == 401 ? "401 Unauthorized" : "407 Proxy Authentication Required";
    auto challenge = [&](const std::string& req, const std::string& nonce_and_more) {
      peer.Respond(req, status,
                   header + ": Digest realm=\"pbx\", nonce=\"" + nonce_and_more + ", algorithm=MD5" + c.qop + "\r\n");
    };
    const std::string first = peer.Next(c.method);
    ASSERT_FALSE(first.empty());
    challenge(first, "n1\"");
    std::string req;
    // after[i] is the response to answer i. With as many entries as answers, the last answer is
    // challenged too and must stay without a reply; that is the refused case. With one fewer, the
    // last answer is left open and gets its 200 or 486 below.
    for (size_t i = 0; i < c.answers; ++i) {
      req = peer.Next(c.method);
      ASSERT_FALSE(req.empty()) << "answer " << i + 1;
      EXPECT_EQ(ValueOf(req, "Call-ID", "i"), ValueOf(first, "Call-ID", "i"));
      EXPECT_FALSE(FromTag(req).empty());
      EXPECT_EQ(FromTag(req), FromTag(first));
      EXPECT_EQ(CSeqOf(req), CSeqOf(first) + i + 1);
      // The first answer belongs to the challenge with n1, and answer i to after[i - 1]. From the
      // entry for n2 the text before the quote is cut out, so the second answer must carry
      // nonce="n2".
      const std::string nonce = i == 0 ? "n1" : c.after[i - 1].substr(0, c.after[i - 1].find('"'));
      const std::string auth = ValueOf(req, answer_header.c_str(), "");
      EXPECT_NE(auth.find("nonce=\"" + nonce + "\""), std::string::npos) << auth;
      EXPECT_NE(auth.find("realm=\"pbx\""), std::string::npos) << auth;
      if (*c.qop) {
        // The count tells how often a nonce has been used. Each answer here uses a new nonce, so
        // it starts at 1 again.
        EXPECT_NE(auth.find("nc=00000001"), std::string::npos) << auth;
      }
      EXPECT_EQ(req.find(kPassword), std::string::npos);
      if (i < c.after.size()) challenge(req, c.after[i]);
    }
    if (busy) {
      if (reg) {
        // `req` is still the last answered request, so this accepts the registration. The dial
        // follows once the note says it has arrived; only then does the INVITE give the call's
        // result.
        peer.Respond(req, "200 OK", "Expires: 600\r\n");
        EXPECT_EQ(modem.WaitForNote(), "SIP line registered as door at 127.0.0.1:" + std::to_string(peer.port()));
        modem.Send("ATDT123\r");
        req = peer.Next("INVITE");
        ASSERT_FALSE(req.empty());
      }
      peer.Respond(req, "486 Busy Here");
      EXPECT_EQ(modem.Reply(), c.result);
    } else {
      // In the registration cases nothing has been dialled, so there is no result line to wait
      // for, and the refusal shows in the note alone.
      if (!reg) {
        EXPECT_EQ(modem.Reply(), c.result);
      }
      const std::string note = modem.WaitForNote();
      EXPECT_NE(note.find(std::to_string(c.status) + " "), std::string::npos) << note;
      EXPECT_NE(note.find("after our credentials: check the secret file"), std::string::npos) << note;
      EXPECT_EQ(note.find(kPassword), std::string::npos);
    }
  }
}

namespace {

// A registrar on a loopback socket of its own (UDP, or TCP with one
// connection) that answers as the test says.
class ScriptedRegistrar {
 public:
  // Both kinds bind to a port chosen by the kernel. For TCP the socket only listens; the device's
  // connection is accepted in Next(), when a message is first asked for.
  explicit ScriptedRegistrar(bool tcp) : tcp_(tcp) {
    listen_ = socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (tcp) listen(listen_, 4);
  }
  ~ScriptedRegistrar() {
    if (conn_ >= 0) close(conn_);
    close(listen_);
  }
  std::string Binding() const {
    return "sip:door@127.0.0.1:" + std::to_string(port_) + (tcp_ ? ";transport=tcp" : "") + ";register";
  }
  int Port() const { return port_; }
  // The next message ("" when none comes in time).
  std::string Next(Duration timeout = Duration(5000)) {
    auto end = Clock::now() + sippeers::Scaled(timeout);
    for (;;) {
      // Looks at the bytes already here before waiting: one TCP read may bring two messages, and
      // the second would otherwise sit unnoticed until more data came.
      if (std::string m = Take(); !m.empty()) return m;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) return "";
      // The connection is accepted within the same deadline as the message. Later calls find conn_
      // set and go straight to reading.
      if (tcp_ && conn_ < 0) {
        pollfd p{listen_, POLLIN, 0};
        if (poll(&p, 1, int(left)) > 0) conn_ = accept(listen_, nullptr, nullptr);
        continue;
      }
      pollfd p{tcp_ ? conn_ : listen_, POLLIN, 0};
      if (poll(&p, 1, int(left)) <= 0) return "";
      char buf[65536];
      from_len_ = sizeof from_;
      ssize_t r = tcp_ ? recv(conn_, buf, sizeof buf, 0)
                       : recvfrom(listen_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from_), &from_len_);
      // Over TCP a read of 0 is the other side's close. It is remembered in closed_ for Closed(),
      // as the empty string returned here looks just like a timeout.
      if (r <= 0) {
        closed_ = true;
        return "";
      }
      pending_.append(buf, size_t(r));
    }
  }
  void Respond(const std::string& req, const std::string& status, const std::string& headers = "") {
    std::string to = ValueOf(req, "To", "t") + ";tag=registrar";
    std::string via;
    // The Via lines are copied whole and in order. Each search starts behind the CR LF found last,
    // so the same line is not found twice.
    for (size_t at = req.find("\r\nVia:"); at != std::string::npos; at = req.find("\r\nVia:", at + 2))
      via += req.substr(at + 2, req.find("\r\n", at + 2) - at - 2) + "\r\n";
    std::string r = "SIP/2.0 " + status + "\r\n" + via + "From: " + ValueOf(req, "From", "f") + "\r\nTo: " + to +
                    "\r\nCall-ID: " + ValueOf(req, "Call-ID", "i") + "\r\nCSeq: " + ValueOf(req, "CSeq", "") + "\r\n" +
                    headers + "Content-Length: 0\r\n\r\n";
    // MSG_NOSIGNAL turns a write to a closed connection into an error; the SIGPIPE sent otherwise
    // would end the whole test process.
    if (tcp_) send(conn_, r.data(), r.size(), MSG_NOSIGNAL);
    else sendto(listen_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from_), from_len_);
  }
  // TCP: the device has closed its connection.
  bool Closed() {
    // The end of the connection shows only when a read meets it, so one is made here and its
    // message is dropped. Messages still waiting must have been taken first, since Next() returns
    // them without reading on.
    Next(Duration(3000));
    return closed_;
  }

 private:
  // One whole message from what has come (TCP: framed by Content-Length).
  std::string Take() {
    // TCP keeps no message borders, so the end is worked out: with the blank line at 296 and a
    // Content-Length of 20, the message is 296 + 4 + 20 = 320 bytes. With fewer in hand nothing is
    // taken and Next() reads more; bytes beyond it stay for the next call.
    size_t end = pending_.find("\r\n\r\n");
    if (end == std::string::npos) return "";
    const std::string head = pending_.substr(0, end + 4);
    size_t body = std::stoul("0" + ValueOf(head, "Content-Length", "l"));
    if (pending_.size() < end + 4 + body) return "";
    std::string m = pending_.substr(0, end + 4 + body);
    pending_.erase(0, end + 4 + body);
    return m;
  }

  bool tcp_;
  int listen_ = -1, conn_ = -1, port_ = 0;
  bool closed_ = false;
  // Bytes received but not yet handed out, which may hold part of a message or several.
  std::string pending_;
  sockaddr_in from_{};
  socklen_t from_len_ = 0;
};

}  // namespace

TEST_F(SipDevice, RegistrationIsTakenBackAtCloseAndItsAnswerWaitedFor) {
  for (bool tcp : {false, true}) {
    for (bool answered : {true, false}) {
      SCOPED_TRACE(std::string(tcp ? "tcp" : "udp") + (answered ? ", answered" : ", never answered"));
      ScriptedRegistrar registrar(tcp);
      // Held by pointer so that the test can choose the moment, and the thread, in which the modem
      // is destroyed.
      auto modem = std::make_unique<Modem>(registrar.Binding());
      ASSERT_TRUE(modem->ok());
      const std::string reg = registrar.Next();
      ASSERT_EQ(reg.rfind("REGISTER ", 0), 0u) << reg;
      // Granting 600 seconds keeps the stack's own refresh out of this test, so a later REGISTER
      // can only be the one that takes the registration back.
      registrar.Respond(reg, "200 OK", "Contact: " + ValueOf(reg, "Contact", "m") + ";expires=600\r\n");
      EXPECT_EQ(modem->WaitForNote().rfind("SIP line registered as door at ", 0), 0u);
      // Next comes the dial, no OPTIONS to our own contact first.
      modem->Send("ATDT123\r");
      const std::string invite = registrar.Next();
      ASSERT_EQ(invite.rfind("INVITE ", 0), 0u) << invite;
      registrar.Respond(invite, "486 Busy Here");
      EXPECT_EQ(modem->Reply(), "BUSY");
      // The close takes the registration back and waits for the answer, up
      // to its bound.
      std::atomic<bool> closed{false};
      // Destroying the modem blocks until the registrar answers, and this thread plays the
      // registrar. Closing on the same thread would leave nobody to answer.
      std::thread closer([&] {
        modem.reset();
        closed = true;
      });
      std::string unreg;
      // Other messages that arrive during the close are passed over; the loop ends at the REGISTER
      // or when nothing more comes in time.
      for (std::string m = registrar.Next(); !m.empty(); m = registrar.Next())
        if (m.rfind("REGISTER ", 0) == 0) {
          unreg = m;
          break;
        }
      EXPECT_FALSE(unreg.empty()) << "no un-REGISTER";
      EXPECT_NE((ValueOf(unreg, "Contact", "m") + ValueOf(unreg, "Expires", "")).find("0"), std::string::npos)
          << unreg;
      EXPECT_EQ(ValueOf(unreg, "Call-ID", "i"), ValueOf(reg, "Call-ID", "i")) << "in the registration's dialog";
      // The clock starts when the un-REGISTER is in hand, so the time the close needed to get that
      // far does not count against the limits below.
      const auto asked = Clock::now();
      if (answered) {
        // A slow registrar: the device is still waiting when it answers.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(closed.load()) << "closed before the answer";
        registrar.Respond(unreg, "200 OK");
      }
      closer.join();
      const auto took = Clock::now() - asked;
      if (answered) {
        // The answer goes out after 300 ms, so a close that ends well before 1900 ms was released
        // by it. Without an answer the close must last at least that long, which tells the two
        // cases apart.
        EXPECT_LT(took, std::chrono::milliseconds(1900)) << "ended by the answer, not by the bound";
      } else {
        EXPECT_GE(took, std::chrono::milliseconds(1900)) << "waited for the answer";
        EXPECT_LT(took, sippeers::Scaled(Duration(6000))) << "but not for ever";
      }
      if (tcp) {
        EXPECT_TRUE(registrar.Closed());
      }
    }
  }
}

TEST_F(SipDevice, ProviderWithOneTimeNoncesTakesEachAnswer) {
  for (bool qop : {false, true}) {
    SCOPED_TRACE(qop ? "qop=auth" : "no qop");
    sippeers::ProviderOptions options;
    // With this option the provider takes a nonce once, so credentials kept from an earlier call
    // are worthless, and the device has to work out new ones for each challenge.
    options.one_time_nonces = true;
    options.qop = qop;
    Provider provider(dir_.path(), kPassword, options);
    Modem modem(Via(provider, ";register"));
    ASSERT_TRUE(modem.ok());
    EXPECT_EQ(modem.WaitForNote(), "SIP line registered as door at 127.0.0.1:" + std::to_string(provider.port()));
    // Every dial is challenged afresh; each answer is taken once.
    for (int i = 1; i <= 3; ++i) {
      EXPECT_EQ(modem.Dial("600"), "BUSY") << "dial " << i;
      EXPECT_TRUE(provider.process().WaitFor("AUTHENTICATED INVITE 600", Duration(5000), size_t(i)));
    }
    // Three dials and three challenges: an answer that was refused would have brought a further
    // one.
    EXPECT_EQ(provider.process().Count("CHALLENGE INVITE 600"), 3u);
    if (qop) {
      EXPECT_EQ(provider.process().Count("qop=auth"), 3u) << provider.process().Output();
    }
  }
}

// The stack refreshes the registration on its own; a registrar that
// challenges the refresh (a new nonce, as Asterisk's and kamailio's do) is
// answered in the registration's dialog, and the line stays registered.
TEST_F(SipDevice, AChallengedRefreshOfTheRegistrationIsAnswered) {
  ScriptedRegistrar registrar(false);
  Modem modem(registrar.Binding() + ";secret=" + Secret(kPassword));
  ASSERT_TRUE(modem.ok());
  auto challenge = [](const char* nonce, bool stale) {
    return std::string("WWW-Authenticate: Digest realm=\"127.0.0.1\", nonce=\"") + nonce + "\"" +
           (stale ? ", stale=true" : "") + "\r\n";
  };
  std::string first = registrar.Next();
  ASSERT_EQ(first.rfind("REGISTER ", 0), 0u) << first;
  registrar.Respond(first, "401 Unauthorized", challenge("n1", false));
  std::string answered = registrar.Next();
  ASSERT_NE(ValueOf(answered, "Authorization", "").find("nonce=\"n1\""), std::string::npos) << answered;
  // Six seconds is short enough for the stack to refresh the registration within the 15 seconds
  // that the loop waits for it.
  registrar.Respond(answered, "200 OK", "Contact: " + ValueOf(answered, "Contact", "m") + ";expires=6\r\n");
  EXPECT_EQ(modem.WaitForNote(), "SIP line registered as door at 127.0.0.1:" + std::to_string(registrar.Port()));
  // One round marks the new nonce as stale and the other does not. Both must be answered: the
  // registration was accepted in between, so a new challenge on a refresh does not mean a wrong
  // password.
  for (const auto& [nonce, stale] : {std::pair{"n2", true}, std::pair{"n3", false}}) {
    SCOPED_TRACE(nonce);
    const std::string refresh = registrar.Next(Duration(15000));
    ASSERT_EQ(refresh.rfind("REGISTER ", 0), 0u) << refresh;
    registrar.Respond(refresh, "401 Unauthorized", challenge(nonce, stale));
    const std::string again = registrar.Next();
    ASSERT_EQ(again.rfind("REGISTER ", 0), 0u) << "the challenged refresh was not answered";
    EXPECT_NE(ValueOf(again, "Authorization", "").find("nonce=\"" + std::string(nonce) + "\""), std::string::npos)
        << again;
    // The request must carry the new answer alone. A leftover header with the first nonce could be
    // the one the registrar reads, and it would refuse it.
    EXPECT_EQ(again.find("nonce=\"n1\""), std::string::npos) << "an old answer kept: " << again;
    EXPECT_EQ(again.find("Expires: 0"), std::string::npos) << "taken back instead: " << again;
    EXPECT_EQ(ValueOf(again, "Call-ID", "i"), ValueOf(first, "Call-ID", "i")) << "in the registration's dialog";
    EXPECT_GT(CSeqOf(again), CSeqOf(refresh));
    // Accepts the refresh for six seconds more, which brings on the refresh that the next round
    // challenges.
    registrar.Respond(again, "200 OK", "Contact: " + ValueOf(again, "Contact", "m") + ";expires=6\r\n");
  }
}
