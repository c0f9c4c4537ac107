/*
 * Checks the telnet decoder, encoder and option table against literal wire bytes, without a
 * socket. The decoder's table is run in one read, split in two at each position, and one byte a
 * read, with a fresh Decoder for each run because its state carries over between calls. The option
 * tests play requests in order against one Options, since an answer depends on what was asked,
 * granted or refused before. The last test joins two Options through decoders and lets them answer
 * each other until both fall silent.
 */
#include "port/telnet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace telnet {
namespace {

using Requests = std::vector<OptionRequest>;

// A string and not a char, so that `I + char(x)` joins bytes; adding two chars would be integer
// arithmetic.
const std::string I(1, char(kIac));

std::string Cmd(uint8_t verb, uint8_t option) { return I + char(verb) + char(option); }

// The state stays in `d`, so successive calls continue one stream. The returned text is this
// call's data alone, while `req` keeps growing because Decode appends to it.
std::string Decode(Decoder* d, const std::string& wire, Requests* req = nullptr) {
  std::string data;
  d->Decode(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), &data, req);
  return data;
}

struct DecodeCase {
  const char* name;
  std::string wire;
  std::string data;
  Requests requests;
};

std::vector<DecodeCase> DecodeCases() {
  // The explicit length is needed because the payload starts with a NUL, where a plain literal
  // would end.
  const std::string naws = I + char(kSb) + char(kOptWindowSize) + std::string("\0\x50\0\x19", 4) + I + char(kSe);
  // 15 is the leading NUL plus the 14 characters of the name.
  const std::string ttype = I + char(kSb) + char(kOptTerminalType) + std::string("\0XTERM-256COLOR", 15) + I + char(kSe);
  // "\xff" and "b" are separate literals because b is a hex digit and would be read into the
  // escape. In "\r\n\n" the first LF uses up the CR's pairing, so the second is data. In the
  // unclosed subnegotiation, WILL after IAC is neither SE nor IAC, so the decoder steps back one
  // byte and reads it as a command.
  return {
      {"plain text", "01632 960731", "01632 960731", {}},
      {"IAC IAC is the data byte 255", "a" + I + I + "b", "a\xff" "b", {}},
      {"window size in the middle of digits", "016" + naws + "32", "01632", {}},
      {"terminal type with its text", "0" + ttype + "1", "01", {}},
      {"255 inside a subnegotiation is doubled",
       I + char(kSb) + char(kOptWindowSize) + std::string("\0", 1) + I + I + std::string("\0\x19", 2) + I + char(kSe) + "x",
       "x", {}},
      {"option requests are taken out and reported",
       "1" + Cmd(kWill, kOptWindowSize) + "2" + Cmd(kDo, kOptEcho) + Cmd(kDont, 7) + Cmd(kWont, 9) + "3",
       "123",
       {{kWill, kOptWindowSize}, {kDo, kOptEcho}, {kDont, 7}, {kWont, 9}}},
      {"two-byte commands: NOP, GA, AYT, stray SE", "a" + I + "\xf1" + I + "\xf9" + I + "\xf6" + I + "\xf0" + "b", "ab", {}},
      {"CR NUL is one CR", "12\r" + std::string("\0", 1) + "3", "12\r3", {}},
      {"CR LF is one CR", "12\r\n3", "12\r3", {}},
      {"CR, commands, then LF: still one CR", "\r" + naws + Cmd(kWill, kOptTerminalType) + "\n" + "x", "\rx",
       {{kWill, kOptTerminalType}}},
      {"CR CR LF: two Enters", "\r\r\n", "\r\r", {}},
      {"LF and NUL alone are data", "\n" + std::string("\0", 1), "\n" + std::string("\0", 1), {}},
      {"LF after CR then data: only the first is dropped", "\r\n\n", "\r\n", {}},
      {"a subnegotiation never closed ends at the next command",
       I + char(kSb) + char(kOptTerminalType) + "junk" + Cmd(kWill, kOptEcho) + "ok", "ok", {{kWill, kOptEcho}}},
  };
}

TEST(TelnetDecoder, TableInOneReadAndSplitAtEveryByte) {
  for (const DecodeCase& c : DecodeCases()) {
    {
      Decoder d;
      Requests req;
      EXPECT_EQ(Decode(&d, c.wire, &req), c.data) << c.name;
      EXPECT_EQ(req, c.requests) << c.name;
    }
    // Both parts are non-empty at every cut. "12\r\n3" cut at 3 ends the first read on the CR, so
    // the LF is dropped only if the decoder remembers the CR across calls.
    for (size_t cut = 1; cut < c.wire.size(); ++cut) {
      Decoder d;
      Requests req;
      std::string data = Decode(&d, c.wire.substr(0, cut), &req);
      // Both halves share `req`: a request cut between verb and option must be reported once, when
      // its option byte arrives.
      data += Decode(&d, c.wire.substr(cut), &req);
      EXPECT_EQ(data, c.data) << c.name << ", cut at " << cut;
      EXPECT_EQ(req, c.requests) << c.name << ", cut at " << cut;
    }
    // One byte a read, as a slow line delivers it.
    Decoder d;
    Requests req;
    std::string data;
    for (char ch : c.wire) data += Decode(&d, std::string(1, ch), &req);
    EXPECT_EQ(data, c.data) << c.name << ", byte by byte";
  }
}

TEST(TelnetEncoder, DoublesEvery255AndNothingElse) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(char(b));
  const std::string wire = Encode(reinterpret_cast<const uint8_t*>(all.data()), all.size());
  // 255 is the last of the 256 bytes, so its doubling shows as one extra IAC at the end, 257 bytes
  // in all.
  EXPECT_EQ(wire, all + I);
  // What the encoder sends, the decoder gives back.
  Decoder d;
  EXPECT_EQ(Decode(&d, "x" + Encode(reinterpret_cast<const uint8_t*>("\xff\xff"), 2)), "x\xff\xff");
}

// Each row: a request from the client and the door's answer.
struct Exchange {
  OptionRequest request;
  std::string answer;
};

// One Options lives through the whole script, so a row's answer is right only after the rows
// before it. A mismatch doesn't stop the run, hence the step number in the message.
void Play(Options* o, const std::vector<Exchange>& script, const char* name) {
  for (size_t i = 0; i < script.size(); ++i) {
    EXPECT_EQ(o->Answer(script[i].request), script[i].answer)
        << name << ", step " << i << " (verb " << int(script[i].request.verb) << " option "
        << int(script[i].request.option) << ")";
  }
}

TEST(TelnetOptions, StartOffersEchoAndSuppressGoAheadOnce) {
  Options o;
  EXPECT_EQ(o.Start(), Cmd(kWill, kOptEcho) + Cmd(kWill, kOptSuppressGoAhead));
  // The first call marked both options as asked, and Start skips those.
  EXPECT_EQ(o.Start(), "");
  EXPECT_FALSE(o.Ours(kOptEcho));  // not before the client agrees
}

TEST(TelnetOptions, AnswersThatNeverLoop) {
  struct Case {
    const char* name;
    // Whether Start runs first. It leaves echo and go-ahead suppression marked as asked, so the
    // client's first DO counts as a reply and gets no answer; without it, DO ECHO would draw WILL
    // ECHO.
    bool started;
    std::vector<Exchange> script;
  };
  // In the refused-echo case, the first DONT clears the pending offer, so the later DO is a new
  // request and is granted. In the option 99 case, DONT leaves the refusal on record and the next
  // DO stays unanswered, while WILL 99 gets its own DONT because the peer's side is a separate
  // entry.
  const std::vector<Case> cases = {
      {"the client agrees to our offers: no answers", true,
       {{{kDo, kOptEcho}, ""}, {{kDo, kOptSuppressGoAhead}, ""}, {{kDo, kOptEcho}, ""}}},
      {"the client refuses echo: no answer, and later asking for it is granted", true,
       {{{kDont, kOptEcho}, ""}, {{kDont, kOptEcho}, ""}, {{kDo, kOptEcho}, Cmd(kWill, kOptEcho)},
        {{kDo, kOptEcho}, ""}}},
      {"echo switched off after it was on is confirmed once", true,
       {{{kDo, kOptEcho}, ""}, {{kDont, kOptEcho}, Cmd(kWont, kOptEcho)}, {{kDont, kOptEcho}, ""}}},
      {"options we do not have are refused", false,
       {{{kDo, 5}, Cmd(kWont, 5)}, {{kDo, kOptTerminalType}, Cmd(kWont, kOptTerminalType)}, {{kDont, 5}, ""}}},
      {"the client's window size, terminal type, binary and go-ahead are welcome, once", false,
       {{{kWill, kOptWindowSize}, Cmd(kDo, kOptWindowSize)}, {{kWill, kOptWindowSize}, ""},
        {{kWill, kOptTerminalType}, Cmd(kDo, kOptTerminalType)},
        {{kWill, kOptSuppressGoAhead}, Cmd(kDo, kOptSuppressGoAhead)}, {{kWill, kOptBinary}, Cmd(kDo, kOptBinary)}}},
      {"the client's other options are refused; WONT of an option off is not answered", false,
       {{{kWill, 39}, Cmd(kDont, 39)}, {{kWont, 39}, ""}, {{kWill, kOptEcho}, Cmd(kDont, kOptEcho)}}},
      {"the client withdraws an option he had: confirmed once", false,
       {{{kWill, kOptWindowSize}, Cmd(kDo, kOptWindowSize)}, {{kWont, kOptWindowSize}, Cmd(kDont, kOptWindowSize)},
        {{kWont, kOptWindowSize}, ""}}},
      {"an option refused is refused once: the same request again, however often, draws nothing", false,
       {{{kDo, 99}, Cmd(kWont, 99)}, {{kDo, 99}, ""}, {{kDo, 99}, ""}, {{kDont, 99}, ""}, {{kDo, 99}, ""},
        {{kWill, 99}, Cmd(kDont, 99)}, {{kWill, 99}, ""}, {{kWont, 99}, ""}, {{kWill, 99}, ""}}},
      {"binary on our side when asked", false, {{{kDo, kOptBinary}, Cmd(kWill, kOptBinary)}, {{kDo, kOptBinary}, ""}}},
  };
  for (const Case& c : cases) {
    Options o;
    if (c.started) o.Start();
    Play(&o, c.script, c.name);
  }
}

// Two ends that both keep this table, each answering the other until
// neither has anything left to say: the exchange ends, with echo and
// go-ahead suppression on.
TEST(TelnetOptions, TwoSuchEndsSettle) {
  Options door, client;
  std::string to_client = door.Start(), to_door;
  // The bound turns an endless exchange into a failed check instead of a hang. Here two rounds do:
  // the client answers the offers with DONT ECHO and DO SUPPRESS-GO-AHEAD, then the door takes
  // both as replies and sends nothing.
  for (int round = 0; round < 10 && !(to_client.empty() && to_door.empty()); ++round) {
    std::string next_to_door, next_to_client;
    std::vector<OptionRequest> req;
    // New decoders each round are enough because each message holds whole commands.
    Decoder dc, dd;
    std::string data;
    dc.Decode(reinterpret_cast<const uint8_t*>(to_client.data()), to_client.size(), &data, &req);
    // The client's side sees our WILL as its "theirs".
    for (const auto& r : req) next_to_door += client.Answer(r);
    // Decode appends, so without this the door would also answer the requests meant for the
    // client.
    req.clear();
    dd.Decode(reinterpret_cast<const uint8_t*>(to_door.data()), to_door.size(), &data, &req);
    for (const auto& r : req) next_to_client += door.Answer(r);
    EXPECT_EQ(data, "");
    // Replaced only after both ends have read, so this round's answers are delivered in the next.
    to_client = next_to_client;
    to_door = next_to_door;
  }
  EXPECT_EQ(to_client, "");
  EXPECT_EQ(to_door, "");
  EXPECT_TRUE(door.Ours(kOptSuppressGoAhead));
  EXPECT_FALSE(door.Ours(kOptEcho));  // this client's table does not accept echo from its peer
  EXPECT_TRUE(client.Theirs(kOptSuppressGoAhead));
}

}  // namespace
}  // namespace telnet
