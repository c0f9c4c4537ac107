// Little-endian integers and counted strings in byte buffers.
//
// Every binary record of the system (CALPRV.CFG, the host BBS files, the
// message bases) is read and written field by field through these helpers,
// never by casting a packed struct over the bytes.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace bytes {

inline uint16_t GetU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// A counted string of capacity N occupies N+1 bytes: a length byte, then the
// characters. A length byte above N is read as N, so a damaged record can
// never make a reader run past the field.
inline std::string GetCounted(const uint8_t* p, size_t capacity) {
  size_t len = std::min<size_t>(p[0], capacity);
  return std::string(reinterpret_cast<const char*>(p + 1), len);
}

// Stores `text` cut to `capacity` characters. Bytes past the new length are
// left as they are: records carry such leftovers unchanged.
inline void PutCounted(uint8_t* p, size_t capacity, std::string_view text) {
  size_t len = std::min(text.size(), capacity);
  p[0] = uint8_t(len);
  if (len) std::memcpy(p + 1, text.data(), len);
}

// A counted string field held as its raw bytes, so that a read-write round
// trip keeps whatever lies past the length.
template <size_t N>
struct CountedString {
  static constexpr size_t kCapacity = N;
  static constexpr size_t kSize = N + 1;
  std::array<uint8_t, N + 1> raw{};

  std::string str() const { return GetCounted(raw.data(), N); }
  size_t length() const { return std::min<size_t>(raw[0], N); }
  bool empty() const { return length() == 0; }
  void set(std::string_view text) { PutCounted(raw.data(), N, text); }
  // Sets the text and zeroes every byte past it, as a new record has.
  void assign_clean(std::string_view text) {
    raw.fill(0);
    set(text);
  }
  void load(const uint8_t* p) { std::memcpy(raw.data(), p, N + 1); }
  void store(uint8_t* p) const { std::memcpy(p, raw.data(), N + 1); }
};

}  // namespace bytes
