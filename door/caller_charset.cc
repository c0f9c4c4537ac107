#include "door/caller_charset.h"

#include <cctype>

#include "os/cp437.h"

namespace door {

namespace {

// The controls the door acts with: they go to the caller as themselves,
// never as their glyphs.
bool IsDoorControl(uint8_t byte) {
  switch (byte) {
    case 0x00: case 0x07: case 0x08: case 0x09: case 0x0A: case 0x0C: case 0x0D: case 0x1B:
      return true;
  }
  return false;
}

}  // namespace

Charset CharsetNamed(std::string_view name) {
  std::string lower;
  for (char c : name) lower.push_back(char(std::tolower(static_cast<unsigned char>(c))));
  return lower == "utf-8" || lower == "utf8" ? Charset::kUtf8 : Charset::kCp437;
}

void AppendUtf8Glyph(uint8_t byte, std::string* out) {
  if (IsDoorControl(byte) || (byte >= 0x20 && byte < 0x7F)) {
    out->push_back(char(byte));
    return;
  }
  platform::AppendGlyphUtf8(byte, out);
}

int Utf8KeyDecoder::Feed(uint8_t b) {
  if (need_ > 0) {
    if ((b & 0xC0) == 0x80) {
      code_ = (code_ << 6) | (b & 0x3F);
      if (--need_ > 0) return -1;
      if (code_ < min_ || (code_ >= 0xD800 && code_ <= 0xDFFF) || code_ > 0x10FFFF) return -1;
      // The glyph of a control the door acts with (the note for CR, the
      // inverse bullet for backspace, the arrow for ESC, the house for DEL,
      // which is Backspace too) is never that key.
      const int key = platform::Cp437FromUnicode(code_);
      return key >= 0 && (IsDoorControl(uint8_t(key)) || key == 0x7F) ? -1 : key;
    }
    need_ = 0;  // broken off: this byte starts anew
  }
  if (b < 0x80) return b;
  if (b >= 0xC2 && b <= 0xDF) {
    code_ = b & 0x1F;
    min_ = 0x80;
    need_ = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    code_ = b & 0x0F;
    min_ = 0x800;
    need_ = 2;
  } else if (b >= 0xF0 && b <= 0xF4) {
    code_ = b & 0x07;
    min_ = 0x10000;
    need_ = 3;
  }
  return -1;  // a lead byte, or a byte no sequence starts with
}

}  // namespace door
