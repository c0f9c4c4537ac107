// Reading a JAM area: seeks and name searches over the index, the current
// message's header, subfields and text, the counters and last-read records.
#include "msgbase/jam_base.h"

#include <algorithm>
#include <cstring>

#include "msgbase/datetime.h"
#include "msgbase/text_routines.h"
#include "os/bytes.h"

namespace msgbase {

using namespace jam_header;
using platform::kOk;

// Finds a record through a window of index records kept in memory. The window starts at the record
// asked for, so a forward walk is mostly served from memory, while a step back before its start
// reads the file again. With base number 1, message 5 is record 4. WriteIndex and WriteMessage set
// index_loaded_ to 0 so that stale records are not served.
bool JamMessageBase::ReadIndex(uint32_t number, uint32_t* crc, uint32_t* offset) {
  if (!jdx_.file.is_open() || number < BaseNumber()) return false;
  uint32_t i = number - BaseNumber();
  if (i < index_first_ || i >= index_first_ + index_loaded_) {
    // Emptied before the read, so that a failed seek or read cannot leave old records passing for
    // the new range.
    index_loaded_ = 0;
    index_first_ = i;
    uint32_t got = 0;
    if (!SeekShared(&jdx_, i) || !ReadShared(&jdx_, index_.data(), kJamIndexWindow, &got)) return false;
    index_loaded_ = got;
    if (got == 0) return false;
  }
  const uint8_t* r = index_.data() + size_t(i - index_first_) * kJamIndexSize;
  *crc = bytes::GetU32(r + kJamIndexCrc);
  *offset = bytes::GetU32(r + kJamIndexOffset);
  return true;
}


// Reads the header into a local buffer, so walking over messages leaves the one loaded by
// ReadHeader untouched. A short read, a wrong signature or the deleted bit makes the message count
// as absent.
bool JamMessageBase::MessageExists(uint32_t number) {
  uint32_t crc = 0, offset = 0;
  if (!ReadIndex(number, &crc, &offset) || offset == kJamNoOffset) return false;
  uint8_t h[kJamMessageHeaderSize];
  uint32_t got = 0;
  if (!SeekShared(&jhr_, offset) || !ReadShared(&jhr_, h, sizeof h, &got) || got < sizeof h) return false;
  return IsJamSignature(h) && (bytes::GetU32(h + kAttributes) & kJamDeleted) == 0;
}

// Shared walk behind plain seeks and name searches. When nothing matches, current_ keeps its place
// and just the flag tells the caller.
void JamMessageBase::SeekForward(uint32_t from, bool by_name) {
  // Each kind of search has its own result flag, but both move the same current_.
  bool& found = by_name ? search_found_ : seek_found_;
  found = false;
  if (!jdx_.file.is_open()) return;
  uint32_t records = 0;
  RecordsShared(&jdx_, &records);
  uint32_t base = BaseNumber();
  // Walk index records, not numbers: a damaged base number must not make
  // the walk run through four billion numbers.
  for (uint64_t i = from > base ? from - base : 0; i < records; ++i) {
    uint32_t n = uint32_t(base + i);
    if (by_name) {
      uint32_t crc = 0, offset = 0;
      // The CRC test comes before MessageExists, which saves a header read for each message
      // addressed to someone else.
      if (!ReadIndex(n, &crc, &offset) || (crc != search_crc1_ && crc != search_crc2_)) continue;
    }
    if (MessageExists(n)) {
      current_ = n;
      found = true;
      return;
    }
  }
}

void JamMessageBase::SeekFrom(uint32_t number) { SeekForward(number, false); }
void JamMessageBase::SeekNext() { SeekForward(current_ + 1, false); }

void JamMessageBase::SeekPrevious() {
  seek_found_ = false;
  if (!jdx_.file.is_open()) return;
  uint32_t records = 0;
  RecordsShared(&jdx_, &records);
  uint32_t base = BaseNumber();
  if (current_ <= base || records == 0) return;
  // Starts at the record before the current one, or at the last record if current_ lies past the
  // end. With base 1 and 10 records, current_ 5 gives min(3, 9) + 1 = 4, and the decrement in the
  // condition makes record 3, message 4, the first one tried; current_ 50 starts at message 10.
  // Testing before decrementing lets the unsigned counter stop after record 0.
  for (uint64_t i = std::min<uint64_t>(current_ - base - 1, records - 1) + 1; i-- > 0;) {
    uint32_t n = uint32_t(base + i);
    if (MessageExists(n)) {
      current_ = n;
      seek_found_ = true;
      return;
    }
  }
}

bool JamMessageBase::SeekFound() { return seek_found_; }

// Matches the receiver, whose name CRC WriteMessage puts in the index. No name text is compared,
// and either CRC is enough.
void JamMessageBase::StartNameSearch(std::string_view name1, std::string_view name2) {
  search_crc1_ = NameCrc(name1);
  search_crc2_ = NameCrc(name2);
  SeekForward(BaseNumber(), true);
}

void JamMessageBase::NameSearchNext() { SeekForward(current_ + 1, true); }
bool JamMessageBase::NameSearchFound() { return search_found_; }

// Deleted messages count too, since their index records stay. With base 1, ten records give 10 and
// an empty index gives 0.
uint32_t JamMessageBase::HighestNumber() {
  uint32_t records = 0;
  if (jdx_.file.is_open()) RecordsShared(&jdx_, &records);
  return records + BaseNumber() - 1;
}

uint32_t JamMessageBase::GetPosition() { return current_; }
// Loads nothing and checks nothing; ReadHeader copes with a number that has no message.
void JamMessageBase::SetPosition(uint32_t position) { current_ = position; }

void JamMessageBase::ParseSubfields(uint32_t length) {
  message_.from.clear();
  message_.to.clear();
  message_.subject.clear();
  message_.orig = {};
  message_.dest = {};
  length = std::min<uint32_t>(length, kJamSubfieldCapacity);
  const uint8_t* p = header_.data() + kJamMessageHeaderSize;
  uint32_t pos = 0;
  // Eight bytes are a subfield's fixed part: id, two bytes passed over, and data size. Checking
  // for them first keeps the subtraction below from wrapping.
  while (pos <= length && length - pos >= 8) {
    uint16_t id = bytes::GetU16(p + pos);
    uint32_t size = bytes::GetU32(p + pos + 4);
    // A size running past the bytes read ends the parse, keeping what was found so far. With
    // length 20, a first subfield of size 4 moves pos to 12; the next then has room for its fixed
    // part alone, so size 1 stops here.
    if (size > length - pos - 8) break;
    std::string_view data(reinterpret_cast<const char*>(p + pos + 8), size);
    switch (id) {
      case kJamSenderName: message_.from = Cut(data, kNameCapacity); break;
      case kJamReceiverName: message_.to = Cut(data, kNameCapacity); break;
      case kJamSubject:
      case kJamEnclosedFileRequest: message_.subject = Cut(data, kSubjectCapacity); break;
      case kJamOAddress: message_.orig = AddressFromText(data); break;
      case kJamDAddress: message_.dest = AddressFromText(data); break;
      default: break;
    }
    pos += 8 + size;
  }
}

void JamMessageBase::ReadHeader() {
  // Stays false on each early return, which makes RewriteHeader refuse and ReadText give an empty
  // text.
  header_valid_ = false;
  uint32_t crc = 0, offset = 0;
  std::memset(header_.data(), 0, kJamMessageHeaderSize + kJamSubfieldCapacity);
  message_.from.clear();
  message_.to.clear();
  message_.subject.clear();
  if (!ReadIndex(current_, &crc, &offset) || offset == kJamNoOffset) {
    LoadMessageHeader();
    return;
  }
  uint32_t got = 0;
  if (!SeekShared(&jhr_, offset) ||
      !ReadShared(&jhr_, header_.data(), kJamMessageHeaderSize, &got) || got < kJamMessageHeaderSize ||
      !IsJamSignature(header_.data())) {
    // Wipes a partial or foreign header, so that getters reading through Field see zeros.
    std::memset(header_.data(), 0, kJamMessageHeaderSize);
    LoadMessageHeader();
    return;
  }
  uint32_t want = std::min<uint32_t>(Field(kSubfieldLength), kJamSubfieldCapacity);
  ReadShared(&jhr_, header_.data() + kJamMessageHeaderSize, want, &got);
  // Only what was really read is parsed; the header keeps its own length
  // so that RewriteHeader stores it unchanged.
  ParseSubfields(got);
  LoadMessageHeader();
  // RewriteHeader writes back to this offset, and DeleteMessage compares it to know whether the
  // loaded header is the one it marked.
  header_offset_ = offset;
  header_valid_ = true;
  DateTimeRecord t = DateTimeFromSeconds(Field(kDateWritten));
  message_.date = FormatDateTime(t, "MM-DD-YY");
  message_.time = FormatDateTime(t, "HH:II");
}

// Reads no text yet: it takes place and length from the loaded header, so ReadHeader must come
// first. The empty window makes the first FillTextWindow load one.
void JamMessageBase::ReadText() {
  read_pos_ = 0;
  window_start_ = window_length_ = 0;
  read_offset_ = Field(kTextOffset);
  read_length_ = header_valid_ ? Field(kTextLength) : 0;
}

// Loads the window holding the reading position; false at the text's end,
// which comes early where .JDT holds less than the header claims.
bool JamMessageBase::FillTextWindow() {
  if (read_pos_ >= read_length_) return false;
  if (read_pos_ >= window_start_ && read_pos_ < window_start_ + window_length_) return true;
  window_start_ = read_pos_;
  window_length_ = 0;
  uint32_t want = std::min<uint32_t>(kJamTextBufferSize, read_length_ - read_pos_);
  uint32_t got = 0;
  // Added in 64 bits: offset 0xFFFFFFF0 plus position 0x20 would wrap to 0x10 in 32 bits and read
  // another message's text.
  uint64_t at = uint64_t(read_offset_) + read_pos_;
  if (at > UINT32_MAX || !SeekShared(&jdt_, uint32_t(at)) ||
      !ReadShared(&jdt_, read_text_.data(), want, &got) || got == 0) {
    read_length_ = read_pos_;  // the text ends where the file does
    return false;
  }
  window_length_ = got;
  return true;
}

// Returns 0 at the end, but a text may hold a 0 byte as well; TextEnded tells them apart.
char JamMessageBase::NextChar() {
  if (!FillTextWindow()) return 0;
  // The index uses the position before the increment: position 4002 in a window starting at 4000
  // reads byte 2.
  return read_text_[read_pos_++ - window_start_];
}

bool JamMessageBase::TextEnded() { return !FillTextWindow(); }

std::string JamMessageBase::ReadTextLine(uint8_t width) {
  return WrapTextLine(width, 0, &line_wrapped_);
}

bool JamMessageBase::LineWrapped() { return line_wrapped_; }
uint32_t JamMessageBase::GetTextPosition() { return read_pos_; }
// The window needs no reset, because FillTextWindow reloads when the new position lies outside it.
void JamMessageBase::SetTextPosition(uint32_t position) { read_pos_ = std::min(position, read_length_); }

std::string JamMessageBase::GetFrom() { return message_.from; }
std::string JamMessageBase::GetTo() { return message_.to; }
std::string JamMessageBase::GetSubject() { return message_.subject; }
uint16_t JamMessageBase::GetCost() { return message_.cost; }
std::string JamMessageBase::GetDate() { return message_.date; }
std::string JamMessageBase::GetTime() { return message_.time; }
uint32_t JamMessageBase::GetReplyTo() { return message_.reply_to; }
uint32_t JamMessageBase::GetReplyNext() { return message_.reply_next; }
uint32_t JamMessageBase::GetReplySibling() { return Field(kNextReply); }
// Changes the header in memory; it reaches the disk when that header is written.
void JamMessageBase::SetReplySibling(uint32_t number) { PutField(kNextReply, number); }
uint32_t JamMessageBase::GetMessageNumber() { return Field(kNumber); }
NetAddress JamMessageBase::GetOrigAddress() { return message_.orig; }
NetAddress JamMessageBase::GetDestAddress() { return message_.dest; }
bool JamMessageBase::IsLocal() { return message_.local; }
bool JamMessageBase::IsCrash() { return message_.crash; }
bool JamMessageBase::IsKillSent() { return message_.kill_sent; }
bool JamMessageBase::IsSent() { return message_.sent; }
bool JamMessageBase::IsFileAttach() { return message_.file_attach; }
bool JamMessageBase::IsReceiptRequest() { return message_.receipt_request; }
bool JamMessageBase::IsAuditRequest() { return message_.audit_request; }
bool JamMessageBase::IsReceipt() { return false; }
bool JamMessageBase::IsFileRequest() { return message_.file_request; }
bool JamMessageBase::IsReceived() { return message_.received; }
bool JamMessageBase::IsPrivate() { return message_.is_private; }
// Asks the header's attribute bits, which DeleteMessage also updates when the deleted message is
// the loaded one.
bool JamMessageBase::IsDeleted() { return HasAttribute(kJamDeleted); }
bool JamMessageBase::IsExportMarked() { return true; }
uint16_t JamMessageBase::GetBoard() { return 0; }


// Prefers the count on disk, which other processes may have changed, and falls back to the copy in
// memory if the read fails.
uint32_t JamMessageBase::ActiveCount() {
  uint8_t b[4];
  uint32_t got = 0;
  if (SeekShared(&jhr_, 12) && ReadShared(&jhr_, b, 4, &got) && got == 4) return bytes::GetU32(b);
  return bytes::GetU32(base_header_.data() + kJamBaseActive);
}

// Scans from the start and takes the first record with this key, the same one SetLastRead updates.
// A missing file or unknown user gives 0.
uint32_t JamMessageBase::GetLastRead(uint32_t user_key) {
  SharedFile jlr;
  AssignShared(&jlr, path_ + ".JLR");
  if (!ResetShared(&jlr, kJamLastReadSize, platform::OpenMode::kRead)) return 0;
  uint8_t r[kJamLastReadSize];
  uint32_t got = 0;
  while (ReadShared(&jlr, r, 1, &got) && got == 1) {
    if (bytes::GetU32(r + kJamLastReadUserId) == user_key) return bytes::GetU32(r + kJamLastRead);
  }
  return 0;
}


}  // namespace msgbase
