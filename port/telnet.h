// The telnet protocol on a caller's line, without any I/O: the decoder that
// separates the caller's data from the commands his client sends, the
// encoder for what goes to him, and the option table that answers his
// option requests.
//
// Decoding: IAC commands (two bytes), option requests (IAC WILL/WONT/DO/DONT
// option) and subnegotiations (IAC SB ... IAC SE, any length, any content)
// never reach the data; IAC IAC is the data byte 255. An Enter is CR NUL or
// CR LF on the wire: the CR is data, the NUL or LF after it is dropped (also
// when telnet commands stand between them). The state lives in the decoder,
// so a command may be split across reads anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace telnet {

constexpr uint8_t kIac = 255;
constexpr uint8_t kDont = 254;
constexpr uint8_t kDo = 253;
constexpr uint8_t kWont = 252;
constexpr uint8_t kWill = 251;
constexpr uint8_t kSb = 250;
constexpr uint8_t kSe = 240;

constexpr uint8_t kOptBinary = 0;
constexpr uint8_t kOptEcho = 1;
constexpr uint8_t kOptSuppressGoAhead = 3;
constexpr uint8_t kOptTerminalType = 24;
constexpr uint8_t kOptWindowSize = 31;

// An option request the peer sent: verb is kWill, kWont, kDo or kDont.
struct OptionRequest {
  uint8_t verb = 0;
  uint8_t option = 0;
  bool operator==(const OptionRequest&) const = default;
};

class Decoder {
 public:
  // Appends the data bytes among `in` to `data` and the option requests to
  // `requests` (when not null), in order of arrival.
  void Decode(const uint8_t* in, size_t n, std::string* data,
              std::vector<OptionRequest>* requests = nullptr);

 private:
  enum class State { kData, kIac, kOption, kSub, kSubIac };
  State state_ = State::kData;
  uint8_t verb_ = 0;
  bool after_cr_ = false;  // the last data byte was CR: a NUL or LF now is its pair
};

// `n` bytes as they go on the wire: every 255 doubled.
std::string Encode(const uint8_t* data, size_t n);

// The options of one end of a connection, as the door keeps them when it
// negotiates: the door offers to echo and to suppress go-ahead, lets the
// caller's client send window size, terminal type, suppress go-ahead and
// binary, and refuses the rest. Every answer follows the rule that keeps two
// ends from looping: a request for a state that already holds, or the reply
// to a request of our own, gets no answer. A refusal holds too: an option
// once refused is refused once, and the same request again gets no answer,
// so a client repeating it cannot make the door repeat itself.
class Options {
 public:
  // What the door sends when it starts negotiating: WILL ECHO, WILL
  // SUPPRESS-GO-AHEAD (a bare telnet client then goes to character mode).
  std::string Start();
  // The answer (possibly empty) to one request of the peer.
  std::string Answer(const OptionRequest& request);

  // Whether the option is in effect on our side (we WILL) or the peer's.
  bool Ours(uint8_t option) const { return ours_[option].on; }
  bool Theirs(uint8_t option) const { return theirs_[option].on; }

 private:
  struct State {
    bool on = false;
    bool asked = false;    // we sent a request and wait for its reply
    bool refused = false;  // the peer asked it on and we said no
  };
  static std::string AskedOn(State& s, bool agree, uint8_t yes, uint8_t no, uint8_t option);
  static std::string AskedOff(State& s, uint8_t no, uint8_t option);

  State ours_[256];
  State theirs_[256];
};

}  // namespace telnet
