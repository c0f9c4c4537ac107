/*
 * Computes name checksums, compares names, and converts numbers and net addresses from and to
 * text. ParseWhole is the one number parser: TextToNumber and AddressFromText both turn its
 * failure into 0. NameCrc and SameNameIgnoringCase lower letters through the same LowerAscii, so
 * names that compare equal also have equal CRCs.
 */
#include "msgbase/text_routines.h"

#include <array>

namespace msgbase {

namespace {

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // Eight shift steps done in advance for one byte value, so NameCrc needs one lookup per
    // character.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    t[i] = c;
  }
  return t;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Signed decimal of the whole text; false when it is not one.
bool ParseWhole(std::string_view s, int64_t* out) {
  if (s.empty()) return false;
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // A sign alone is not a number.
  if (s.empty()) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    // Lets 2147483648 through, since with a minus sign it is INT32_MIN; the test after the loop
    // refuses it when positive. Stopping here also keeps long digit strings from overflowing v.
    if (v > int64_t(INT32_MAX) + 1) return false;
  }
  v = negative ? -v : v;
  if (v > INT32_MAX || v < INT32_MIN) return false;
  *out = v;
  return true;
}

}  // namespace

uint32_t NameCrc(std::string_view text) {
  uint32_t crc = 0xFFFFFFFFu;
  for (char ch : text) {
    uint8_t c = uint8_t(LowerAscii(ch));
    crc = kCrcTable[(crc ^ c) & 0xFF] ^ (crc >> 8);
  }
  return crc;
}

int32_t TextToNumber(std::string_view text) {
  int64_t v = 0;
  return ParseWhole(Trim(text), &v) ? int32_t(v) : 0;
}

std::string AddressText(const NetAddress& a) {
  std::string s = std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node);
  if (a.point != 0) {
    s += '.';
    s += std::to_string(a.point);
  }
  return s;
}

NetAddress AddressFromText(std::string_view text, const NetAddress& defaults) {
  NetAddress a = defaults;
  a.point = 0;
  text = Trim(text);
  // The parts are cut off in order: "2:280/5.17" gives zone 2, then net 280, then point 17, and
  // leaves "5" as the node.
  if (size_t at = text.find('@'); at != std::string_view::npos) text = text.substr(0, at);
  auto number = [](std::string_view part) -> int16_t {
    int64_t v = 0;
    return ParseWhole(part, &v) ? int16_t(v) : int16_t(0);
  };
  size_t colon = text.find(':');
  if (colon != std::string_view::npos) {
    a.zone = number(text.substr(0, colon));
    text.remove_prefix(colon + 1);
  }
  size_t slash = text.find('/');
  if (slash != std::string_view::npos) {
    a.net = number(text.substr(0, slash));
    text.remove_prefix(slash + 1);
  }
  size_t dot = text.find('.');
  if (dot != std::string_view::npos) {
    a.point = number(text.substr(dot + 1));
    text = text.substr(0, dot);
  }
  // With nothing left, as in "2:280/", the default node stays.
  if (!text.empty()) a.node = number(text);
  return a;
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

}  // namespace msgbase
