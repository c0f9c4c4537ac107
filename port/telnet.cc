#include "port/telnet.h"

namespace telnet {
namespace {

bool WeOffer(uint8_t option) {
  return option == kOptEcho || option == kOptSuppressGoAhead || option == kOptBinary;
}

bool WeAccept(uint8_t option) {
  return option == kOptSuppressGoAhead || option == kOptBinary || option == kOptTerminalType ||
         option == kOptWindowSize;
}

std::string Command(uint8_t verb, uint8_t option) {
  return std::string{char(kIac), char(verb), char(option)};
}

}  // namespace

void Decoder::Decode(const uint8_t* in, size_t n, std::string* data,
                     std::vector<OptionRequest>* requests) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = in[i];
    switch (state_) {
      case State::kData:
        if (b == kIac) {
          state_ = State::kIac;
        } else if (after_cr_ && (b == 0 || b == '\n')) {
          after_cr_ = false;
        } else {
          data->push_back(char(b));
          after_cr_ = b == '\r';
        }
        break;
      case State::kIac:
        if (b == kIac) {
          data->push_back(char(b));
          after_cr_ = false;
          state_ = State::kData;
        } else if (b >= kWill && b <= kDont) {
          verb_ = b;
          state_ = State::kOption;
        } else if (b == kSb) {
          state_ = State::kSub;
        } else {
          state_ = State::kData;  // NOP, GA, AYT, a stray SE...: nothing for the door
        }
        break;
      case State::kOption:
        if (requests) requests->push_back({verb_, b});
        state_ = State::kData;
        break;
      case State::kSub:
        if (b == kIac) state_ = State::kSubIac;
        break;
      case State::kSubIac:
        if (b == kSe) {
          state_ = State::kData;
        } else if (b == kIac) {
          state_ = State::kSub;  // a doubled 255 inside the subnegotiation
        } else {
          // A client that never closed its subnegotiation: this IAC starts
          // the next command.
          state_ = State::kIac;
          --i;
        }
        break;
    }
  }
}

std::string Encode(const uint8_t* data, size_t n) {
  std::string out;
  out.reserve(n + 8);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(char(data[i]));
    if (data[i] == kIac) out.push_back(char(kIac));
  }
  return out;
}

std::string Options::Start() {
  std::string out;
  for (uint8_t option : {kOptEcho, kOptSuppressGoAhead}) {
    if (ours_[option].on || ours_[option].asked) continue;
    ours_[option].asked = true;
    out += Command(kWill, option);
  }
  return out;
}

// The peer asks for one side of an option to be on (DO for ours, WILL for
// theirs): no answer when it is on already or the request answers ours, else
// `yes` when the door agrees and `no` when it does not.
std::string Options::AskedOn(State& s, bool agree, uint8_t yes, uint8_t no, uint8_t option) {
  if (s.on) return {};
  if (s.asked) {
    s = {true, false};
    return {};
  }
  if (!agree) {
    if (s.refused) return {};
    s.refused = true;
    return Command(no, option);
  }
  s.on = true;
  return Command(yes, option);
}

// The peer asks for it off (DONT, WONT): `no` only when it was on and the
// request answers none of ours. A refusal stays on record.
std::string Options::AskedOff(State& s, uint8_t no, uint8_t option) {
  const bool answer = s.on && !s.asked;
  s.on = false;
  s.asked = false;
  return answer ? Command(no, option) : std::string();
}

std::string Options::Answer(const OptionRequest& r) {
  switch (r.verb) {
    case kDo: return AskedOn(ours_[r.option], WeOffer(r.option), kWill, kWont, r.option);
    case kDont: return AskedOff(ours_[r.option], kWont, r.option);
    case kWill: return AskedOn(theirs_[r.option], WeAccept(r.option), kDo, kDont, r.option);
    case kWont: return AskedOff(theirs_[r.option], kDont, r.option);
  }
  return {};
}

}  // namespace telnet
