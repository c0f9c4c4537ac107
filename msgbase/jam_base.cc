#include "msgbase/jam_base.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "msgbase/datetime.h"
#include "msgbase/text_routines.h"
#include "platform/bytes.h"
#include "platform/system.h"

namespace msgbase {

namespace {

using platform::kOk;

// Held only in memory: up to 255 characters, since cutting a Linux path
// names another file.
constexpr size_t kPathCapacity = 255;
constexpr size_t kNameCapacity = 65;
constexpr size_t kSubjectCapacity = 100;
constexpr uint32_t kNoOffset = 0xFFFFFFFFu;
constexpr size_t kCopyPiece = 4001;

std::string Cut(std::string_view s, size_t capacity) {
  return std::string(s.substr(0, std::min(s.size(), capacity)));
}

uint32_t NowSeconds() { return SecondsSince1970(UnpackDateTime(PackedNow())); }

bool IsJamSignature(const uint8_t* p) {
  return p[0] == 'J' && p[1] == 'A' && p[2] == 'M' && p[3] == 0;
}

void PutSignature(uint8_t* p) { std::memcpy(p, "JAM\0", 4); }

}  // namespace

JamMessageBase::~JamMessageBase() = default;

std::unique_ptr<JamMessageBase> JamMessageBase::New() {
  return std::unique_ptr<JamMessageBase>(new (std::nothrow) JamMessageBase());
}

void JamMessageBase::Destroy() { ClearMessage(); }

uint32_t JamMessageBase::Field(size_t offset) const { return bytes::GetU32(header_.data() + offset); }

void JamMessageBase::PutField(size_t offset, uint32_t value) { bytes::PutU32(header_.data() + offset, value); }

void JamMessageBase::SetAttribute(uint32_t bit, bool on) {
  uint32_t a = Field(52);
  PutField(52, on ? (a | bit) : (a & ~bit));
}

uint32_t JamMessageBase::BaseNumber() const { return bytes::GetU32(base_header_.data() + 20); }

void JamMessageBase::SetPath(std::string_view path) { path_ = Cut(path, kPathCapacity); }

Status JamMessageBase::OpenBase() {
  lock_count_ = 0;
  index_loaded_ = 0;
  AssignShared(&jhr_, path_ + ".JHR");
  AssignShared(&jdt_, path_ + ".JDT");
  AssignShared(&jdx_, path_ + ".JDX");
  if (!ResetShared(&jhr_, 1)) return status_ = LastFileError();
  // Byte 0 is the one lock holders lock: reading around it lets the open
  // succeed while another program writes.
  uint32_t got = 0;
  if (!SeekShared(&jhr_, 1) || !ReadShared(&jhr_, base_header_.data() + 1, kJamBaseHeaderSize - 1, &got))
    return status_ = LastFileError();
  if (got < kJamBaseHeaderSize - 1 || base_header_[1] != 'A' || base_header_[2] != 'M' ||
      base_header_[3] != 0) {
    jhr_.file.Close();
    return status_ = kJamDamaged;
  }
  base_header_[0] = 'J';
  if (!ResetShared(&jdt_, 1)) return status_ = LastFileError();
  if (!ResetShared(&jdx_, 8)) return status_ = LastFileError();
  return status_ = kOk;
}

Status JamMessageBase::CloseBase() {
  Status first = kOk;
  for (SharedFile* f : {&jhr_, &jdt_, &jdx_}) {
    if (!CloseShared(f) && first == kOk) first = LastFileError();
  }
  lock_count_ = 0;
  index_loaded_ = 0;
  return status_ = first;
}

Status JamMessageBase::CreateBase(uint16_t, uint16_t) {
  uint8_t h[kJamBaseHeaderSize] = {};
  PutSignature(h);
  bytes::PutU32(h + 4, NowSeconds());
  bytes::PutU32(h + 16, 0xFFFFFFFFu);
  bytes::PutU32(h + 20, 1);
  Status e = WriteBlockAt(path_ + ".JHR", h, sizeof h, 0);
  for (const char* ext : {".JLR", ".JDT", ".JDX"}) {
    if (e != kOk) break;
    e = WriteBlockAt(path_ + ext, nullptr, 0, 0);
  }
  return status_ = e;
}

bool JamMessageBase::BaseExists() { return FileExists(path_ + ".JHR"); }

bool JamMessageBase::LockBase() {
  if (lock_count_ == 0) {
    DosError e = LockRegion(&jhr_, 0, 1);
    if (e != kOk) {
      status_ = e;
      return false;
    }
    uint32_t got = 0;
    if (!SeekShared(&jhr_, 0) || !ReadShared(&jhr_, base_header_.data(), kJamBaseHeaderSize, &got) ||
        got < kJamBaseHeaderSize || !IsJamSignature(base_header_.data())) {
      status_ = LastFileError() != kOk ? LastFileError() : kJamDamaged;
      // A lock with nothing to guard would block every other writer.
      UnlockRegion(&jhr_, 0, 1);
      return false;
    }
  }
  ++lock_count_;
  return true;
}

bool JamMessageBase::StoreBaseHeader() {
  return SeekShared(&jhr_, 0) && WriteShared(&jhr_, base_header_.data(), kJamBaseHeaderSize);
}

bool JamMessageBase::UnlockBase() {
  // Without the lock the copy may be stale: storing it would undo other
  // writers' counters.
  if (lock_count_ == 0) return true;
  if (--lock_count_ > 0) return true;
  bool stored = StoreBaseHeader();
  if (!stored) status_ = LastFileError();
  DosError e = UnlockRegion(&jhr_, 0, 1);
  if (e != kOk) status_ = e;
  return stored && e == kOk;
}

// ---------------------------------------------------------------------------
// The message being built.

void JamMessageBase::ClearMessage() {
  text_count_ = text_moved_ = text_in_buffer_ = 0;
  temp_.Close();
  text_error_ = kOk;
  header_.fill(0);
  PutField(16, 0xFFFFFFFFu);
  PutField(20, 0xFFFFFFFFu);
  PutField(68, 0xFFFFFFFFu);
  from_.clear();
  to_.clear();
  subject_.clear();
  orig_ = {};
  dest_ = {};
  header_valid_ = false;
}

void JamMessageBase::StartMessage() {
  ClearMessage();
  PackedDateTime now = PackedNow();
  date_text_ = DateText(now);
  time_text_ = TimeText(now).substr(0, 5);
  line_end_ = true;
}

void JamMessageBase::SetDestAddress(const NetAddress& a) { dest_ = a; }
void JamMessageBase::SetOrigAddress(const NetAddress& a) { orig_ = a; }
void JamMessageBase::SetFrom(std::string_view name) { from_ = Cut(name, kNameCapacity); }
void JamMessageBase::SetTo(std::string_view name) { to_ = Cut(name, kNameCapacity); }
void JamMessageBase::SetSubject(std::string_view s) { subject_ = Cut(s, kSubjectCapacity); }
void JamMessageBase::SetCost(uint16_t cost) { PutField(72, cost); }
void JamMessageBase::SetReplyTo(uint32_t number) { PutField(24, number); }
void JamMessageBase::SetReplyNext(uint32_t number) { PutField(28, number); }
void JamMessageBase::SetDate(std::string_view d) { date_text_ = Cut(d, 8); }
void JamMessageBase::SetTime(std::string_view t) { time_text_ = Cut(t, 5); }
void JamMessageBase::SetLocal(bool on) { SetAttribute(kJamLocal, on); }
void JamMessageBase::SetReceived(bool on) { SetAttribute(kJamReceived, on); }
void JamMessageBase::SetPrivate(bool on) { SetAttribute(kJamPrivate, on); }
void JamMessageBase::SetCrash(bool on) { SetAttribute(kJamCrash, on); }
void JamMessageBase::SetKillSent(bool on) { SetAttribute(kJamKillSent, on); }
void JamMessageBase::SetSent(bool on) { SetAttribute(kJamSent, on); }
void JamMessageBase::SetFileAttach(bool on) { SetAttribute(kJamFileAttach, on); }
void JamMessageBase::SetReceiptRequest(bool on) { SetAttribute(kJamReceiptRequest, on); }
void JamMessageBase::SetAuditRequest(bool on) { SetAttribute(kJamConfirmRequest, on); }
void JamMessageBase::SetIsReceipt(bool) {}
void JamMessageBase::SetFileRequest(bool on) { SetAttribute(kJamFileRequest, on); }
void JamMessageBase::SetMailType(MailType type) { mail_type_ = type; }

void JamMessageBase::AddChar(char c) {
  if (c == '\r')
    line_end_ = true;
  else if (c != '\n')
    line_end_ = false;
  if (text_error_ != kOk) return;
  if (text_in_buffer_ == kJamTextBufferSize) {
    if (!temp_.is_open()) {
      DosError e = CreateUniqueTempFile("", &temp_);
      if (e != kOk) {
        std::string dir = platform::GetEnv("TMPDIR").value_or("/tmp");
        e = CreateUniqueTempFile(dir.empty() ? "/tmp" : dir, &temp_);
      }
      if (e != kOk) {
        text_error_ = e;
        return;
      }
    }
    DosError e = temp_.Write(text_.data(), text_in_buffer_);
    if (e != kOk) {
      text_error_ = e;
      return;
    }
    text_moved_ += text_in_buffer_;
    text_in_buffer_ = 0;
  }
  text_[text_in_buffer_++] = c;
  ++text_count_;
}

bool JamMessageBase::AddSubfield(uint16_t id, std::string_view data) {
  uint32_t length = Field(8);
  if (uint64_t(length) + 8 + data.size() >= kJamSubfieldCapacity) return false;
  uint8_t* p = header_.data() + kJamMessageHeaderSize + length;
  bytes::PutU16(p, id);
  bytes::PutU16(p + 2, 0);
  bytes::PutU32(p + 4, uint32_t(data.size()));
  if (!data.empty()) std::memcpy(p + 8, data.data(), data.size());
  PutField(8, length + 8 + uint32_t(data.size()));
  return true;
}

void JamMessageBase::AddKludge(std::string_view line) {
  if (!line.empty() && line.front() == '\x01') line.remove_prefix(1);
  struct Kind {
    std::string_view prefix;
    uint16_t id;  // 0xFFFF: dropped
  };
  static constexpr Kind kKinds[] = {
      {"MSGID: ", kJamMsgId}, {"REPLY: ", kJamReplyId}, {"PID: ", kJamPid},
      {"PATH: ", kJamPath},   {"INTL ", 0xFFFF},        {"TOPT ", 0xFFFF},
      {"FMPT ", 0xFFFF},
  };
  for (const Kind& k : kKinds) {
    if (!line.starts_with(k.prefix)) continue;
    if (k.id == 0xFFFF) return;
    std::string_view data = line.substr(k.prefix.size());
    if (AddSubfield(k.id, data)) {
      if (k.id == kJamMsgId) PutField(16, NameCrc(data));
      if (k.id == kJamReplyId) PutField(20, NameCrc(data));
    }
    return;
  }
  AddSubfield(kJamUnknownKludge, line);
}

// Appends the text at the end of .JDT (positioned there by the caller).
Status JamMessageBase::StoreText() {
  if (!temp_.is_open()) {
    if (text_in_buffer_ > 0 && !WriteShared(&jdt_, text_.data(), text_in_buffer_)) return LastFileError();
    return kOk;
  }
  // The buffer's rest joins the temporary file first, so that the file
  // holds the whole text; a failed write can then be tried again.
  DosError e = temp_.Write(text_.data(), text_in_buffer_);
  if (e != kOk) return e;
  text_moved_ += text_in_buffer_;
  text_in_buffer_ = 0;
  e = temp_.Seek(0);
  std::array<uint8_t, kCopyPiece> piece;
  uint64_t copied = 0;
  while (e == kOk && copied < text_count_) {
    size_t got = 0;
    e = temp_.Read(piece.data(), kCopyPiece, &got);
    if (e != kOk) break;
    if (got == 0) {
      e = DosError(platform::kErrOtherBase + 5);  // the temporary file lost text
      break;
    }
    if (!WriteShared(&jdt_, piece.data(), uint32_t(got))) e = LastFileError();
    copied += got;
  }
  // Kept, positioned at its end, until the message is stored: a failure
  // later in WriteMessage cuts the copy off .JDT again, and only this file
  // still has the text.
  (void)temp_.SeekEnd();
  return e;
}

// ---------------------------------------------------------------------------
// Mending what a writer that died half-way left behind.
//
// A message is written text first, then its header, the base header's
// counters and its index record, so that whatever instant a writer dies
// at, the next one can tell from the tails of the files what is whole.
// RepairTail runs under the lock before every write:
// - a torn .JDX record is cut off, and so is an index record at the end
//   that points past the end of .JHR or at no "JAM\0" header (an older
//   writer put the index record first);
// - after the last indexed header, whole headers of other messages (moved
//   there by an editor) are passed over; a torn header at the end is cut
//   off; a whole header at the end that carries the next number and whose
//   text is whole gets its index record;
// - text past the end of every header's text is cut off;
// - when any of this was done, the active count is checked against the
//   index: when the records that are not deleted are not as many, the
//   headers are counted.
// In the normal case it costs three sizes and two small reads.

namespace {

constexpr uint64_t kTextEndUnknown = UINT64_MAX;

}  // namespace

// The fixed part of the header at `offset` (76 bytes with the signature)
// when .JHR, of `size` bytes, holds it. Its subfields may still run past
// the end: jamlib on 64-bit machines counts their length too long.
bool JamMessageBase::HeaderAt(uint64_t offset, uint64_t size, uint8_t* h) {
  uint32_t got = 0;
  return offset <= UINT32_MAX && offset + kJamMessageHeaderSize <= size && SeekShared(&jhr_, uint32_t(offset)) &&
         ReadShared(&jhr_, h, kJamMessageHeaderSize, &got) && got == kJamMessageHeaderSize && IsJamSignature(h);
}

bool JamMessageBase::ReadIndexRecord(uint32_t record, uint32_t* crc, uint32_t* offset) {
  uint8_t r[8];
  uint32_t got = 0;
  if (!SeekShared(&jdx_, record) || !ReadShared(&jdx_, r, 1, &got) || got != 1) return false;
  *crc = bytes::GetU32(r);
  *offset = bytes::GetU32(r + 4);
  return true;
}

Status JamMessageBase::RepairTail(uint64_t* jhr_end, uint64_t* jdt_end, uint32_t* jdx_records) {
  uint64_t jhr_size = 0, jdt_size = 0, jdx_size = 0;
  Status e = kOk;
  if ((e = jhr_.file.Size(&jhr_size)) != kOk || (e = jdt_.file.Size(&jdt_size)) != kOk ||
      (e = jdx_.file.Size(&jdx_size)) != kOk)
    return e;
  if (jhr_size > UINT32_MAX || jdt_size > UINT32_MAX) return kJamDamaged;  // offsets are 32-bit
  index_loaded_ = 0;
  uint32_t records = uint32_t(std::min<uint64_t>(jdx_size / 8, UINT32_MAX));
  uint8_t h[kJamMessageHeaderSize];
  uint32_t crc = 0, offset = 0;
  // The index record at the end when it points past .JHR or at no header
  // (one, as an older writer that died left it; more is other damage).
  uint32_t kept = records;
  if (kept > 0 && ReadIndexRecord(kept - 1, &crc, &offset) && offset != kNoOffset &&
      !HeaderAt(offset, jhr_size, h))
    --kept;
  bool mended = kept < records;
  if (uint64_t(kept) * 8 != jdx_size && !TruncateShared(&jdx_, kept)) return LastFileError();
  records = kept;
  // The end of the last indexed header, and of its text.
  uint64_t tail = kJamBaseHeaderSize, text_end = 0;
  for (uint32_t r = records; r-- > 0;) {
    if (!ReadIndexRecord(r, &crc, &offset)) return LastFileError();
    if (offset == kNoOffset || !HeaderAt(offset, jhr_size, h)) continue;
    tail = uint64_t(offset) + kJamMessageHeaderSize + bytes::GetU32(h + 8);
    text_end = uint64_t(bytes::GetU32(h + 60)) + bytes::GetU32(h + 64);
    break;
  }
  // Headers after it: others' passed over, ours (the next number) indexed
  // when whole with its text, cut off when torn.
  const uint32_t next_number = records + BaseNumber();
  for (uint64_t p = tail; p < jhr_size;) {
    uint8_t sig[4] = {};
    uint32_t got = 0;
    if (!SeekShared(&jhr_, uint32_t(p)) || !ReadShared(&jhr_, sig, 4, &got)) return LastFileError();
    if (std::memcmp(sig, "JAM\0", got) != 0) break;  // not a header: left as it is
    bool fixed = HeaderAt(p, jhr_size, h);
    uint64_t end = fixed ? p + kJamMessageHeaderSize + bytes::GetU32(h + 8) : UINT64_MAX;
    uint64_t text = fixed ? uint64_t(bytes::GetU32(h + 60)) + bytes::GetU32(h + 64) : 0;
    bool ours = fixed && bytes::GetU32(h + 48) == next_number;
    bool torn = !fixed ? p + kJamMessageHeaderSize > jhr_size
                       : ours && (end > jhr_size || (end == jhr_size && text > jdt_size));
    if (torn) {
      if ((e = jhr_.file.Truncate(p)) != kOk) return e;
      jhr_size = p;
      mended = true;
      break;
    }
    if (!fixed || end > jhr_size) break;
    if (ours && end == jhr_size) {
      // The count first, with this header in it: a mender that dies
      // before the index record leaves the tail for the next one to index,
      // and one that dies after it leaves the count right.
      if ((e = CheckActiveCount(records, jhr_size, p)) != kOk) return e;
      if ((e = IndexTailHeader(p, h)) != kOk) return e;
      ++records;
      mended = true;
    }
    text_end = std::max(text_end, text);
    p = end;
  }
  if (jdt_size > text_end) {
    uint64_t all = TextEndOfAllHeaders(jhr_size);
    if (all != kTextEndUnknown && jdt_size > all) {
      if ((e = jdt_.file.Truncate(all)) != kOk) return e;
      jdt_size = all;
    }
  }
  *jhr_end = jhr_size;
  *jdt_end = jdt_size;
  *jdx_records = records;
  return mended ? CheckActiveCount(records, jhr_size) : kOk;
}

// The index record of the whole header at `offset` (its fixed part in h),
// the last in .JHR, which a writer that died left without one.
Status JamMessageBase::IndexTailHeader(uint64_t offset, const uint8_t* h) {
  uint32_t length = std::min<uint32_t>(bytes::GetU32(h + 8), kJamSubfieldCapacity);
  std::vector<uint8_t> subfields(length);
  uint32_t got = 0;
  if (!SeekShared(&jhr_, uint32_t(offset + kJamMessageHeaderSize)) ||
      !ReadShared(&jhr_, subfields.data(), length, &got))
    return LastFileError();
  std::string to;
  for (uint32_t pos = 0; got - pos >= 8 && pos <= got;) {
    uint32_t size = bytes::GetU32(&subfields[pos + 4]);
    if (size > got - pos - 8) break;
    if (bytes::GetU16(&subfields[pos]) == kJamReceiverName)
      to.assign(reinterpret_cast<const char*>(&subfields[pos + 8]), size);
    pos += 8 + size;
  }
  uint32_t records = 0;
  if (!RecordsShared(&jdx_, &records)) return LastFileError();
  uint8_t record[8];
  bytes::PutU32(record, NameCrc(Cut(to, kNameCapacity)));
  bytes::PutU32(record + 4, uint32_t(offset));
  if (!SeekShared(&jdx_, records) || !WriteShared(&jdx_, record, 1)) return LastFileError();
  index_loaded_ = 0;
  return kOk;
}

// The end of the text of every header in .JHR, walked from the first;
// kTextEndUnknown when the walk meets anything but whole headers.
uint64_t JamMessageBase::TextEndOfAllHeaders(uint64_t jhr_size) {
  uint64_t end = 0;
  uint8_t h[kJamMessageHeaderSize];
  for (uint64_t p = kJamBaseHeaderSize; p < jhr_size;) {
    if (!HeaderAt(p, jhr_size, h)) return kTextEndUnknown;
    end = std::max(end, uint64_t(bytes::GetU32(h + 60)) + bytes::GetU32(h + 64));
    p += kJamMessageHeaderSize + bytes::GetU32(h + 8);
    if (p > jhr_size) return kTextEndUnknown;
  }
  return end;
}

// The active count against the index: index records that are not deleted.
// When they are not as many (a writer died before the counters, or another
// program marks deletions in the header alone) the messages whose header
// is there and not deleted are counted, and that count is stored. The
// header at `unindexed`, about to get its index record, counts as indexed.
Status JamMessageBase::CheckActiveCount(uint32_t records, uint64_t jhr_size, uint64_t unindexed) {
  uint32_t live = 0;
  std::vector<uint32_t> offsets;
  if (unindexed != UINT64_MAX) {
    ++live;
    offsets.push_back(uint32_t(unindexed));
  }
  if (!SeekShared(&jdx_, 0)) return LastFileError();
  for (uint32_t r = 0; r < records;) {
    uint32_t got = 0;
    if (!ReadShared(&jdx_, index_.data(), std::min<uint32_t>(kJamIndexWindow, records - r), &got))
      return LastFileError();
    if (got == 0) break;
    for (uint32_t i = 0; i < got; ++i) {
      uint32_t offset = bytes::GetU32(index_.data() + i * 8 + 4);
      if (offset == kNoOffset) continue;
      ++live;
      offsets.push_back(offset);
    }
    r += got;
  }
  index_loaded_ = 0;
  uint8_t* b = base_header_.data();
  if (live == bytes::GetU32(b + 12)) return kOk;
  uint32_t active = 0;
  uint8_t h[kJamMessageHeaderSize];
  for (uint32_t offset : offsets) {
    if (HeaderAt(offset, jhr_size, h) && (bytes::GetU32(h + 52) & kJamDeleted) == 0) ++active;
  }
  if (active == bytes::GetU32(b + 12)) return kOk;
  bytes::PutU32(b + 12, active);
  bytes::PutU32(b + 8, bytes::GetU32(b + 8) + 1);
  return StoreBaseHeader() ? kOk : LastFileError();
}

Status JamMessageBase::WriteMessage() {
  if (!line_end_) {
    AddChar('\r');
    AddChar('\n');
  }
  if (text_error_ != kOk) return status_ = text_error_;
  PutSignature(header_.data());
  uint32_t attributes = Field(52);
  switch (mail_type_) {
    case MailType::kLocal: attributes |= kJamTypeLocal; break;
    case MailType::kEcho: attributes |= kJamTypeEcho; break;
    case MailType::kNet: attributes |= kJamTypeNet; break;
  }
  PutField(52, attributes);
  bytes::PutU16(header_.data() + 4, 1);
  PutField(44, NowSeconds());
  DateTimeRecord written;
  written.month = uint16_t(TextToNumber(date_text_.substr(0, std::min<size_t>(2, date_text_.size()))));
  written.day = uint16_t(TextToNumber(date_text_.size() > 3 ? date_text_.substr(3, 2) : ""));
  int32_t year = TextToNumber(date_text_.size() > 6 ? date_text_.substr(6, 2) : "");
  written.year = uint16_t(year < 80 ? 2000 + year : 1900 + year);
  written.hour = uint16_t(TextToNumber(time_text_.substr(0, std::min<size_t>(2, time_text_.size()))));
  written.minute = uint16_t(TextToNumber(time_text_.size() > 3 ? time_text_.substr(3, 2) : ""));
  PutField(36, SecondsSince1970(written));

  if (!LockBase()) return status_ = platform::kErrAccessDenied;

  // What a writer that died half-way left is mended first, so that this
  // message's number and offsets follow the last whole message.
  uint64_t jdt_size = 0, jhr_size = 0;
  uint32_t jdx_records = 0;
  Status result = RepairTail(&jhr_size, &jdt_size, &jdx_records);
  uint32_t old_subfields = Field(8);
  if (result == kOk && (jdt_size > UINT32_MAX || jhr_size > UINT32_MAX)) result = kJamDamaged;
  bool appended = false;
  if (result == kOk) {
    PutField(60, uint32_t(jdt_size));
    PutField(48, jdx_records + BaseNumber());  // HighestNumber() + 1
    PutField(64, text_count_);
    appended = true;
    if (!SeekShared(&jdt_, uint32_t(jdt_size))) result = LastFileError();
    if (result == kOk) result = StoreText();
  }
  if (result == kOk) {
    if (!to_.empty()) AddSubfield(kJamReceiverName, to_);
    if (!from_.empty()) AddSubfield(kJamSenderName, from_);
    if (!subject_.empty())
      AddSubfield(HasAttribute(kJamFileRequest) ? kJamEnclosedFileRequest : kJamSubject, subject_);
    if (!dest_.IsZero()) AddSubfield(kJamDAddress, AddressText(dest_));
    if (!orig_.IsZero()) AddSubfield(kJamOAddress, AddressText(orig_));
    if (!SeekShared(&jhr_, uint32_t(jhr_size)) ||
        !WriteShared(&jhr_, header_.data(), kJamMessageHeaderSize + Field(8)))
      result = LastFileError();
  }
  // The counters before the index record: until that is there, the header
  // is an unindexed tail, which RepairTail indexes or cuts off and then
  // counts the messages again, whether the counters were stored or not.
  uint8_t* counters = base_header_.data();
  bool counted = false;
  if (result == kOk) {
    bytes::PutU32(counters + 12, bytes::GetU32(counters + 12) + 1);
    bytes::PutU32(counters + 8, bytes::GetU32(counters + 8) + 1);
    counted = true;
    // The outermost holder stores the counters before releasing the lock,
    // while a failure can still be undone.
    if (lock_count_ == 1 && !StoreBaseHeader()) result = platform::kErrAccessDenied;
  }
  if (result == kOk) {
    uint8_t record[8];
    bytes::PutU32(record, NameCrc(to_));
    bytes::PutU32(record + 4, uint32_t(jhr_size));
    if (!SeekShared(&jdx_, jdx_records) || !WriteShared(&jdx_, record, 1)) result = LastFileError();
  }
  if (result != kOk) {
    if (counted) {
      bytes::PutU32(counters + 12, bytes::GetU32(counters + 12) - 1);
      bytes::PutU32(counters + 8, bytes::GetU32(counters + 8) - 1);
      if (lock_count_ == 1) StoreBaseHeader();
    }
    if (appended) {
      // Cut off what this message appended so that every reader still
      // finds a whole base.
      jdx_.file.Truncate(uint64_t(jdx_records) * 8);
      jhr_.file.Truncate(jhr_size);
      jdt_.file.Truncate(jdt_size);
    }
    PutField(8, old_subfields);
  }
  if (result == kOk && lock_count_ == 1) {
    // The counters are stored already: only the lock is left to release.
    lock_count_ = 0;
    if (DosError e = UnlockRegion(&jhr_, 0, 1); e != kOk) {
      status_ = e;
      result = platform::kErrAccessDenied;
    }
  } else if (!UnlockBase() && result == kOk) {
    result = platform::kErrAccessDenied;
  }
  index_loaded_ = 0;
  if (result == kOk) {
    temp_.Close();
    current_ = Field(48);
    header_offset_ = uint32_t(jhr_size);
  }
  return status_ = result;
}

// ---------------------------------------------------------------------------
// Reading side.

bool JamMessageBase::ReadIndex(uint32_t number, uint32_t* crc, uint32_t* offset) {
  if (!jdx_.file.is_open() || number < BaseNumber()) return false;
  uint32_t i = number - BaseNumber();
  if (i < index_first_ || i >= index_first_ + index_loaded_) {
    index_loaded_ = 0;
    index_first_ = i;
    uint32_t got = 0;
    if (!SeekShared(&jdx_, i) || !ReadShared(&jdx_, index_.data(), kJamIndexWindow, &got)) return false;
    index_loaded_ = got;
    if (got == 0) return false;
  }
  const uint8_t* r = index_.data() + size_t(i - index_first_) * 8;
  *crc = bytes::GetU32(r);
  *offset = bytes::GetU32(r + 4);
  return true;
}

bool JamMessageBase::WriteIndex(uint32_t number, uint32_t crc, uint32_t offset) {
  if (number < BaseNumber()) return false;
  uint8_t r[8];
  bytes::PutU32(r, crc);
  bytes::PutU32(r + 4, offset);
  index_loaded_ = 0;
  return SeekShared(&jdx_, number - BaseNumber()) && WriteShared(&jdx_, r, 1);
}

bool JamMessageBase::MessageExists(uint32_t number) {
  uint32_t crc = 0, offset = 0;
  if (!ReadIndex(number, &crc, &offset) || offset == kNoOffset) return false;
  uint8_t h[kJamMessageHeaderSize];
  uint32_t got = 0;
  if (!SeekShared(&jhr_, offset) || !ReadShared(&jhr_, h, sizeof h, &got) || got < sizeof h) return false;
  return IsJamSignature(h) && (bytes::GetU32(h + 52) & kJamDeleted) == 0;
}

void JamMessageBase::SeekForward(uint32_t from, bool by_name) {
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

void JamMessageBase::StartNameSearch(std::string_view name1, std::string_view name2) {
  search_crc1_ = NameCrc(name1);
  search_crc2_ = NameCrc(name2);
  SeekForward(BaseNumber(), true);
}

void JamMessageBase::NameSearchNext() { SeekForward(current_ + 1, true); }
bool JamMessageBase::NameSearchFound() { return search_found_; }

uint32_t JamMessageBase::HighestNumber() {
  uint32_t records = 0;
  if (jdx_.file.is_open()) RecordsShared(&jdx_, &records);
  return records + BaseNumber() - 1;
}

uint32_t JamMessageBase::GetPosition() { return current_; }
void JamMessageBase::SetPosition(uint32_t position) { current_ = position; }

void JamMessageBase::ParseSubfields(uint32_t length) {
  from_.clear();
  to_.clear();
  subject_.clear();
  orig_ = {};
  dest_ = {};
  length = std::min<uint32_t>(length, kJamSubfieldCapacity);
  const uint8_t* p = header_.data() + kJamMessageHeaderSize;
  uint32_t pos = 0;
  while (pos <= length && length - pos >= 8) {
    uint16_t id = bytes::GetU16(p + pos);
    uint32_t size = bytes::GetU32(p + pos + 4);
    if (size > length - pos - 8) break;
    std::string_view data(reinterpret_cast<const char*>(p + pos + 8), size);
    switch (id) {
      case kJamSenderName: from_ = Cut(data, kNameCapacity); break;
      case kJamReceiverName: to_ = Cut(data, kNameCapacity); break;
      case kJamSubject:
      case kJamEnclosedFileRequest: subject_ = Cut(data, kSubjectCapacity); break;
      case kJamOAddress: orig_ = AddressFromText(data); break;
      case kJamDAddress: dest_ = AddressFromText(data); break;
      default: break;
    }
    pos += 8 + size;
  }
}

void JamMessageBase::ReadHeader() {
  header_valid_ = false;
  uint32_t crc = 0, offset = 0;
  std::memset(header_.data(), 0, kJamMessageHeaderSize + kJamSubfieldCapacity);
  from_.clear();
  to_.clear();
  subject_.clear();
  if (!ReadIndex(current_, &crc, &offset) || offset == kNoOffset) return;
  uint32_t got = 0;
  if (!SeekShared(&jhr_, offset) ||
      !ReadShared(&jhr_, header_.data(), kJamMessageHeaderSize, &got) || got < kJamMessageHeaderSize ||
      !IsJamSignature(header_.data())) {
    std::memset(header_.data(), 0, kJamMessageHeaderSize);
    return;
  }
  uint32_t want = std::min<uint32_t>(Field(8), kJamSubfieldCapacity);
  ReadShared(&jhr_, header_.data() + kJamMessageHeaderSize, want, &got);
  // Only what was really read is parsed; the header keeps its own length
  // so that RewriteHeader stores it unchanged.
  ParseSubfields(got);
  header_offset_ = offset;
  header_valid_ = true;
  DateTimeRecord t = DateTimeFromSeconds(Field(36));
  date_text_ = FormatDateTime(t, "MM-DD-YY");
  time_text_ = FormatDateTime(t, "HH:II");
}

void JamMessageBase::ReadText() {
  read_pos_ = 0;
  window_start_ = window_length_ = 0;
  read_offset_ = Field(60);
  read_length_ = header_valid_ ? Field(64) : 0;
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
  uint64_t at = uint64_t(read_offset_) + read_pos_;
  if (at > UINT32_MAX || !SeekShared(&jdt_, uint32_t(at)) ||
      !ReadShared(&jdt_, read_text_.data(), want, &got) || got == 0) {
    read_length_ = read_pos_;  // the text ends where the file does
    return false;
  }
  window_length_ = got;
  return true;
}

char JamMessageBase::NextChar() {
  if (!FillTextWindow()) return 0;
  return read_text_[read_pos_++ - window_start_];
}

bool JamMessageBase::TextEnded() { return !FillTextWindow(); }

std::string JamMessageBase::ReadTextLine(uint8_t width) {
  return WrapTextLine(width, 0, &line_wrapped_);
}

bool JamMessageBase::LineWrapped() { return line_wrapped_; }
uint32_t JamMessageBase::GetTextPosition() { return read_pos_; }
void JamMessageBase::SetTextPosition(uint32_t position) { read_pos_ = std::min(position, read_length_); }

std::string JamMessageBase::GetFrom() { return from_; }
std::string JamMessageBase::GetTo() { return to_; }
std::string JamMessageBase::GetSubject() { return subject_; }
uint16_t JamMessageBase::GetCost() { return uint16_t(Field(72)); }
std::string JamMessageBase::GetDate() { return date_text_; }
std::string JamMessageBase::GetTime() { return time_text_; }
uint32_t JamMessageBase::GetReplyTo() { return Field(24); }
uint32_t JamMessageBase::GetReplyNext() { return Field(28); }
uint32_t JamMessageBase::GetReplySibling() { return Field(32); }
void JamMessageBase::SetReplySibling(uint32_t number) { PutField(32, number); }
uint32_t JamMessageBase::GetMessageNumber() { return Field(48); }
NetAddress JamMessageBase::GetOrigAddress() { return orig_; }
NetAddress JamMessageBase::GetDestAddress() { return dest_; }
bool JamMessageBase::IsLocal() { return HasAttribute(kJamLocal); }
bool JamMessageBase::IsCrash() { return HasAttribute(kJamCrash); }
bool JamMessageBase::IsKillSent() { return HasAttribute(kJamKillSent); }
bool JamMessageBase::IsSent() { return HasAttribute(kJamSent); }
bool JamMessageBase::IsFileAttach() { return HasAttribute(kJamFileAttach); }
bool JamMessageBase::IsReceiptRequest() { return HasAttribute(kJamReceiptRequest); }
bool JamMessageBase::IsAuditRequest() { return HasAttribute(kJamConfirmRequest); }
bool JamMessageBase::IsReceipt() { return false; }
bool JamMessageBase::IsFileRequest() { return HasAttribute(kJamFileRequest); }
bool JamMessageBase::IsReceived() { return HasAttribute(kJamReceived); }
bool JamMessageBase::IsPrivate() { return HasAttribute(kJamPrivate); }
bool JamMessageBase::IsDeleted() { return HasAttribute(kJamDeleted); }
bool JamMessageBase::IsExportMarked() { return true; }
uint16_t JamMessageBase::GetBoard() { return 0; }

Status JamMessageBase::RewriteHeader() {
  if (!header_valid_) return status_ = kJamDamaged;
  if (!LockBase()) return status_ = platform::kErrAccessDenied;
  Status result = kOk;
  if (!SeekShared(&jhr_, header_offset_) || !WriteShared(&jhr_, header_.data(), kJamMessageHeaderSize))
    result = LastFileError();
  if (result == kOk) bytes::PutU32(base_header_.data() + 8, bytes::GetU32(base_header_.data() + 8) + 1);
  if (!UnlockBase() && result == kOk) result = platform::kErrAccessDenied;
  return status_ = result;
}

Status JamMessageBase::DeleteMessage() {
  if (!LockBase()) return status_ = platform::kErrAccessDenied;
  Status result = kOk;
  uint32_t crc = 0, offset = 0;
  uint8_t h[kJamMessageHeaderSize];
  uint32_t got = 0;
  if (!ReadIndex(current_, &crc, &offset) || offset == kNoOffset) {
    result = kJamDamaged;
  } else if (!SeekShared(&jhr_, offset) || !ReadShared(&jhr_, h, sizeof h, &got)) {
    result = LastFileError();
  } else if (got < sizeof h || !IsJamSignature(h)) {
    result = kJamDamaged;
  }
  if (result == kOk && (bytes::GetU32(h + 52) & kJamDeleted) == 0) {
    bytes::PutU32(h + 52, bytes::GetU32(h + 52) | kJamDeleted);
    if (!SeekShared(&jhr_, offset) || !WriteShared(&jhr_, h, sizeof h) ||
        !WriteIndex(current_, kNoOffset, kNoOffset))
      result = LastFileError();
    if (result == kOk) {
      uint8_t* b = base_header_.data();
      uint32_t active = bytes::GetU32(b + 12);
      if (active > 0) bytes::PutU32(b + 12, active - 1);
      bytes::PutU32(b + 8, bytes::GetU32(b + 8) + 1);
      if (header_valid_ && header_offset_ == offset) SetAttribute(kJamDeleted, true);
    }
  }
  if (!UnlockBase() && result == kOk) result = platform::kErrAccessDenied;
  return status_ = result;
}

uint32_t JamMessageBase::ActiveCount() {
  uint8_t b[4];
  uint32_t got = 0;
  if (SeekShared(&jhr_, 12) && ReadShared(&jhr_, b, 4, &got) && got == 4) return bytes::GetU32(b);
  return bytes::GetU32(base_header_.data() + 12);
}

uint32_t JamMessageBase::GetLastRead(uint32_t user_key) {
  SharedFile jlr;
  AssignShared(&jlr, path_ + ".JLR");
  if (!ResetShared(&jlr, 16, platform::OpenMode::kRead)) return 0;
  uint8_t r[16];
  uint32_t got = 0;
  while (ReadShared(&jlr, r, 1, &got) && got == 1) {
    if (bytes::GetU32(r + 4) == user_key) return bytes::GetU32(r + 8);
  }
  return 0;
}

void JamMessageBase::SetLastRead(uint32_t user_key, uint32_t number) {
  SharedFile jlr;
  AssignShared(&jlr, path_ + ".JLR");
  if (!FileExists(jlr.name)) {
    if (jlr.file.OpenAppend(jlr.name) != kOk) return;
    jlr.record_size = 16;
  } else if (!ResetShared(&jlr, 16)) {
    return;
  }
  uint8_t r[16];
  uint32_t got = 0, record = 0;
  bool found = false;
  while (ReadShared(&jlr, r, 1, &got) && got == 1) {
    if (bytes::GetU32(r + 4) == user_key) {
      found = true;
      break;
    }
    ++record;
  }
  if (!found) {
    // A record for a user we know only by key: no name, so no name CRC.
    bytes::PutU32(r, 0xFFFFFFFFu);
    bytes::PutU32(r + 4, user_key);
    bytes::PutU32(r + 12, 0);
  }
  bytes::PutU32(r + 8, number);
  if (bytes::GetU32(r + 12) < number) bytes::PutU32(r + 12, number);
  if (SeekShared(&jlr, record)) WriteShared(&jlr, r, 1);
  status_ = LastFileError();
}

}  // namespace msgbase
