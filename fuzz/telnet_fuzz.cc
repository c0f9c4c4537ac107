// The telnet decoder on whatever a client may send, and the option table
// answering every request it finds.
//
// Input: byte 0 = the read size (1 + byte % 16), the rest the bytes from
// the wire. Checks: reading in pieces gives what one read gives; never
// more data than wire bytes; every answer is whole three-byte commands, and
// a request repeated at once gets no answer, a refusal included (no
// negotiation loop, no storm of answers);
// data without CR NUL / CR LF pairs survives Encode then Decode.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "port/telnet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 16;
  const uint8_t* wire = data + 1;
  const size_t n = size - 1;

  telnet::Decoder whole;
  std::string all;
  std::vector<telnet::OptionRequest> requests;
  whole.Decode(wire, n, &all, &requests);
  if (all.size() > n) std::abort();

  telnet::Decoder pieces;
  std::string cut;
  std::vector<telnet::OptionRequest> cut_requests;
  for (size_t off = 0; off < n; off += piece) {
    pieces.Decode(wire + off, std::min(piece, n - off), &cut, &cut_requests);
  }
  if (cut != all || !(cut_requests == requests)) std::abort();

  telnet::Options options;
  options.Start();
  for (const auto& r : requests) {
    const std::string answer = options.Answer(r);
    if (answer.size() % 3 != 0) std::abort();
    for (size_t i = 0; i < answer.size(); i += 3) {
      if (uint8_t(answer[i]) != telnet::kIac || uint8_t(answer[i + 1]) < telnet::kWill) std::abort();
    }
    // A request that holds already, or was refused already, is not
    // answered again.
    if (!options.Answer(r).empty()) std::abort();
  }

  bool pairs = false;
  for (size_t i = 0; i + 1 < n; ++i) pairs |= wire[i] == '\r' && (wire[i + 1] == 0 || wire[i + 1] == '\n');
  if (!pairs) {
    const std::string encoded = telnet::Encode(wire, n);
    telnet::Decoder back;
    std::string round;
    back.Decode(reinterpret_cast<const uint8_t*>(encoded.data()), encoded.size(), &round);
    if (round != std::string(reinterpret_cast<const char*>(wire), n)) std::abort();
  }
  return 0;
}
