// telnet:N through the FOSSIL driver functions, the test playing the
// client on the other end of a socket pair.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "port/fossil.h"
#include "port/fossil_device.h"
#include "port/fossil_test_support.h"
#include "port/telnet.h"

namespace {

using namespace telnet;

const std::string I(1, char(kIac));
std::string Cmd(uint8_t verb, uint8_t option) { return I + char(verb) + char(option); }
const std::string kNaws = I + char(kSb) + char(kOptWindowSize) + std::string("\0\x50\0\x19", 4) + I + char(kSe);
const std::string kTtype = I + char(kSb) + char(kOptTerminalType) + std::string("\0ANSI", 5) + I + char(kSe);

using namespace fossil_test;

void Write(int fd, const std::string& s) { ASSERT_EQ(write(fd, s.data(), s.size()), ssize_t(s.size())); }

TEST(FossilTelnet, BindingsThatNameNoTelnetLineAreRefused) {
  for (const char* binding : {"telnet:", "telnet:x", "telnet:987", "telnet:4,", "telnet:4,negotiatex",
                              "telnet:,negotiate", "telnet:4,echo"}) {
    Bind(60, binding);
    EXPECT_NE(fossil::Initialize(60), fossil::kInitOk) << binding;
  }
}

// The host negotiated already: the door says nothing of its own, takes
// every command out (split across reads too) and doubles 255 going out.
TEST(FossilTelnet, CommandsNeverBecomeKeysAndNothingIsNegotiated) {
  SocketPair sp;
  Bind(61, "telnet:" + std::to_string(sp.ours));
  ASSERT_EQ(fossil::Initialize(61), fossil::kInitOk);
  EXPECT_TRUE(fossil::Status(61) & fossil::kStatusCarrier);

  const std::string first = "01" + kNaws.substr(0, 5);
  Write(sp.peer, first);
  EXPECT_EQ(ReadFor(61, 2), "01");
  Write(sp.peer, kNaws.substr(5) + "6" + Cmd(kDo, kOptEcho) + Cmd(kWill, kOptTerminalType) + kTtype + "3\r" +
                     std::string(1, '\0') + "2\r" + I);
  EXPECT_EQ(ReadFor(61, 5), "63\r2\r");
  Write(sp.peer, "\xf1\n" + I + I + "9");  // IAC NOP, then the LF that pairs with the CR
  EXPECT_EQ(ReadFor(61, 2), "\xff" "9");
  EXPECT_EQ(fossil::PeekAhead(61), fossil::kPeekNone);

  // Whatever the door had answered would come before this.
  Send(61, "a\xff" "b");
  fossil::FlushOutput(61);
  EXPECT_EQ(Drain(sp.peer, 4), "a\xff\xff" "b");

  close(sp.peer);
  sp.peer = -1;
  EXPECT_FALSE(fossil::Status(61) & fossil::kStatusCarrier);
  fossil::Deinitialize(61);
  EXPECT_GE(fcntl(sp.ours, F_GETFD), 0);  // inherited descriptor left open
}

TEST(FossilTelnet, NegotiatingOffersEchoAndGoAheadAndAnswersTheClient) {
  SocketPair sp;
  Bind(62, "telnet:" + std::to_string(sp.ours) + ",negotiate");
  const int host_copy = dup(sp.ours);  // the host's own descriptor of the same socket
  ASSERT_EQ(fossil::Initialize(62), fossil::kInitOk);
  EXPECT_EQ(Drain(sp.peer, 6), Cmd(kWill, kOptEcho) + Cmd(kWill, kOptSuppressGoAhead));

  // Agreement to our offers needs no answer; his window size is welcome,
  // an option the door does not have is refused.
  Write(sp.peer, Cmd(kDo, kOptEcho) + Cmd(kDo, kOptSuppressGoAhead) + Cmd(kWill, kOptWindowSize) + "1" +
                     Cmd(kDo, 200) + kNaws + "2");
  EXPECT_EQ(ReadFor(62, 2), "12");
  Send(62, "x");
  fossil::FlushOutput(62);
  EXPECT_EQ(Drain(sp.peer, 7), Cmd(kDo, kOptWindowSize) + Cmd(kWont, 200) + "x");

  // Lowering DTR shuts the connection down, as on fd:N, for the host's copy too.
  fossil::SetDtr(62, false);
  char c;
  EXPECT_EQ(read(sp.peer, &c, 1), 0);
  EXPECT_EQ(read(host_copy, &c, 1), 0);
  EXPECT_LT(send(host_copy, "x", 1, MSG_NOSIGNAL), 0);
  close(host_copy);
  EXPECT_FALSE(fossil::Status(62) & fossil::kStatusCarrier);
  fossil::Deinitialize(62);
}

// A socket that takes little at a time cuts writes anywhere, also between
// the two halves of a doubled 255: what arrives is still exactly the
// encoding, and answers sent meanwhile land between whole units.
TEST(FossilTelnet, ShortWritesNeverSplitADoubled255) {
  SocketPair sp;
  int small = 2048;
  setsockopt(sp.ours, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(sp.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  Bind(63, "telnet:" + std::to_string(sp.ours) + ",negotiate");
  ASSERT_EQ(fossil::Initialize(63), fossil::kInitOk);

  std::string data;
  for (int i = 0; i < 40000; ++i) data.push_back(i % 3 == 0 ? 'a' + i % 26 : '\xff');
  std::string wire;
  const size_t expected = 6 + 3 + Encode(reinterpret_cast<const uint8_t*>(data.data()), data.size()).size();
  std::thread reader([&] { wire = Drain(sp.peer, expected, 20000); });
  for (size_t i = 0; i < data.size(); ++i) {
    ASSERT_FALSE(fossil::TransmitWait(63, uint8_t(data[i])) & fossil::kStatusTimeout);
    if (i % 5000 == 0) {
      Write(sp.peer, Cmd(kWill, kOptWindowSize));  // answered from the read side
      fossil::PeekAhead(63);
    }
  }
  fossil::FlushOutput(63);
  reader.join();

  Decoder d;
  std::string got;
  std::vector<OptionRequest> requests;
  d.Decode(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), &got, &requests);
  EXPECT_EQ(got, data);
  EXPECT_EQ(requests, (std::vector<OptionRequest>{{kWill, kOptEcho}, {kWill, kOptSuppressGoAhead},
                                                  {kDo, kOptWindowSize}}));
  fossil::Deinitialize(63);
}

// A line that takes at most `limit` bytes a write, or none every other
// time when `limit` is 0 (then one).
class ShortLine : public fossil::Device {
 public:
  explicit ShortLine(size_t limit, std::string* wire) : limit_(limit), wire_(wire) {}
  int InputFd() const override { return -1; }
  int OutputFd() const override { return -1; }
  ssize_t Write(const uint8_t* data, size_t n) override {
    size_t k = limit_;
    if (k == 0) k = (toggle_ = !toggle_) ? 0 : 1;
    k = std::min(k, n);
    wire_->append(reinterpret_cast<const char*>(data), k);
    return ssize_t(k);
  }
  ssize_t Read(uint8_t*, size_t) override { return 0; }
  bool Carrier() override { return true; }
  bool Gone() const override { return false; }
  void SetDtr(bool) override {}
  void Close() override {}

 private:
  size_t limit_;
  std::string* wire_;
  bool toggle_ = false;
};

TEST(FossilTelnet, WritesCutAnywhereStillGiveTheExactEncoding) {
  const std::string data = "a\xff\xff" "b\xff" "cd\xff";
  const std::string want = "a\xff\xff\xff\xff" "b\xff\xff" "cd\xff\xff";
  for (size_t limit = 0; limit <= 5; ++limit) {
    std::string wire;
    auto dev = fossil::TelnetOver(std::make_unique<ShortLine>(limit, &wire), false);
    size_t off = 0;
    for (int calls = 0; off < data.size() && calls < 100; ++calls) {
      ssize_t r = dev->Write(reinterpret_cast<const uint8_t*>(data.data()) + off, data.size() - off);
      ASSERT_GE(r, 0);
      off += size_t(r);
      // What Write reports taken is all on the wire.
      EXPECT_EQ(wire, Encode(reinterpret_cast<const uint8_t*>(data.data()), off)) << "limit " << limit;
    }
    EXPECT_EQ(wire, want) << "limit " << limit;
  }
}

// A client's end scripted in memory: what he sends, taken at most `n` bytes
// a read; what the door sends, kept while `room` lasts (a client that does
// not read leaves none).
class ScriptedLine : public fossil::Device {
 public:
  std::string input;
  size_t read_pos = 0;
  size_t largest_read = 0;
  std::string wire;
  size_t room = SIZE_MAX;

  int InputFd() const override { return -1; }
  int OutputFd() const override { return -1; }
  ssize_t Write(const uint8_t* data, size_t n) override {
    size_t k = std::min(n, room);
    room -= k;
    wire.append(reinterpret_cast<const char*>(data), k);
    return ssize_t(k);
  }
  ssize_t Read(uint8_t* data, size_t n) override {
    size_t k = std::min(n, input.size() - read_pos);
    input.copy(reinterpret_cast<char*>(data), k, read_pos);
    read_pos += k;
    largest_read = std::max(largest_read, k);
    return ssize_t(k);
  }
  bool Carrier() override { return true; }
  bool Gone() const override { return false; }
  void SetDtr(bool) override {}
  void Close() override {}
};

std::string Repeat(const std::string& s, size_t times) {
  std::string out;
  out.reserve(s.size() * times);
  for (size_t i = 0; i < times; ++i) out += s;
  return out;
}

// Reads the device until the script is spent; the data that came out.
std::string ReadAll(fossil::Device* dev, ScriptedLine* line, size_t slice, size_t* reads = nullptr) {
  std::string data;
  uint8_t buf[512];
  size_t calls = 0;
  while (line->read_pos < line->input.size()) {
    ssize_t r = dev->Read(buf, slice);
    ++calls;
    if (r < 0) break;
    data.append(reinterpret_cast<char*>(buf), size_t(r));
  }
  if (reads) *reads = calls;
  return data;
}

// 100,000 requests for an option the door lacks, and as many for one it
// has on: one refusal in all, and a read never takes more than its slice.
TEST(FossilTelnet, AnOptionStormDrawsOneAnswer) {
  auto owned = std::make_unique<ScriptedLine>();
  ScriptedLine* line = owned.get();
  line->input = Repeat(Cmd(kDo, 99), 100000) + Repeat(Cmd(kDo, kOptEcho), 100000) + "k";
  auto dev = fossil::TelnetOver(std::move(owned), true);
  size_t reads = 0;
  EXPECT_EQ(ReadAll(dev.get(), line, 512, &reads), "k");
  EXPECT_LE(line->largest_read, 512u);
  EXPECT_GE(reads, line->input.size() / 512);
  EXPECT_EQ(line->wire, Cmd(kWill, kOptEcho) + Cmd(kWill, kOptSuppressGoAhead) + Cmd(kWont, 99));
  EXPECT_TRUE(dev->Carrier());
}

// A subnegotiation that never ends, or one command after another: each
// read returns after its one slice, with no data (0), not at the end of
// the stream; the key after them still arrives.
TEST(FossilTelnet, AReadTakesOneSliceOfCommands) {
  const std::string floods[] = {I + char(kSb) + char(kOptTerminalType) + std::string(20000, 'x'),
                                Repeat(I + char(0xf1), 10000), Repeat(kNaws, 2000)};
  for (const std::string& flood : floods) {
    auto owned = std::make_unique<ScriptedLine>();
    ScriptedLine* line = owned.get();
    line->input = flood + (flood[1] == char(kSb) && flood.back() == 'x' ? I + char(kSe) : "") + "k";
    auto dev = fossil::TelnetOver(std::move(owned), true);
    uint8_t buf[512];
    EXPECT_EQ(dev->Read(buf, 100), 0);
    EXPECT_EQ(line->read_pos, 100u);
    EXPECT_EQ(ReadAll(dev.get(), line, 100), "k");
  }
}

// A client that sends requests the door must answer (echo off, on, off...)
// and reads nothing: the answers wait up to a few kilobytes, then the line
// reads as lost, for reads, writes and the carrier alike.
TEST(FossilTelnet, AnswersLeftUnreadEndTheLineAsALostCarrier) {
  auto owned = std::make_unique<ScriptedLine>();
  ScriptedLine* line = owned.get();
  line->room = 0;
  const std::string flip = Cmd(kDont, kOptEcho) + Cmd(kDo, kOptEcho);  // 6 bytes of answer each
  line->input = Cmd(kDo, kOptEcho) + Repeat(flip, 100);
  auto dev = fossil::TelnetOver(std::move(owned), true);
  ReadAll(dev.get(), line, 512);
  EXPECT_TRUE(dev->Carrier());  // 600 bytes unread: a slow client, still there
  EXPECT_FALSE(dev->Gone());

  line->input += Repeat(flip, 100000);
  ReadAll(dev.get(), line, 512);
  EXPECT_LT(line->read_pos, line->input.size());  // it stopped reading at the bound
  EXPECT_FALSE(dev->Carrier());
  EXPECT_TRUE(dev->Gone());
  uint8_t buf[16];
  EXPECT_EQ(dev->Read(buf, sizeof buf), -1);
  EXPECT_EQ(dev->Write(reinterpret_cast<const uint8_t*>("x"), 1), -1);
  EXPECT_EQ(line->wire, "");
}

}  // namespace
