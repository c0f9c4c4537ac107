// Writing a JAM area: the message being built, its text (moved to a
// temporary file when long) and subfields, the order in which a message is
// stored; rewriting and deleting a header; the last-read records.
#include "msgbase/jam_base.h"

#include <cstring>
#include <utility>

#include "msgbase/datetime.h"
#include "msgbase/text_routines.h"
#include "os/bytes.h"
#include "os/system.h"

namespace msgbase {

using namespace jam_header;
using platform::kOk;

void JamMessageBase::ClearMessage() {
  text_count_ = text_moved_ = text_in_buffer_ = 0;
  temp_.Close();
  text_error_ = kOk;
  header_.fill(0);
  PutField(kMsgIdCrc, 0xFFFFFFFFu);
  PutField(kReplyCrc, 0xFFFFFFFFu);
  PutField(kPasswordCrc, 0xFFFFFFFFu);
  // The date and time stay: StartMessage stamps them anew.
  MessageHeader cleared;
  cleared.date = std::move(message_.date);
  cleared.time = std::move(message_.time);
  message_ = std::move(cleared);
  header_valid_ = false;
}

void JamMessageBase::StartMessage() {
  ClearMessage();
  PackedDateTime now = PackedNow();
  message_.date = DateText(now);
  message_.time = TimeText(now).substr(0, 5);
  line_end_ = true;
}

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
  uint32_t length = Field(kSubfieldLength);
  if (uint64_t(length) + 8 + data.size() >= kJamSubfieldCapacity) return false;
  uint8_t* p = header_.data() + kJamMessageHeaderSize + length;
  bytes::PutU16(p, id);
  bytes::PutU16(p + 2, 0);
  bytes::PutU32(p + 4, uint32_t(data.size()));
  if (!data.empty()) std::memcpy(p + 8, data.data(), data.size());
  PutField(kSubfieldLength, length + 8 + uint32_t(data.size()));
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
      if (k.id == kJamMsgId) PutField(kMsgIdCrc, NameCrc(data));
      if (k.id == kJamReplyId) PutField(kReplyCrc, NameCrc(data));
    }
    return;
  }
  AddSubfield(kJamUnknownKludge, line);
}

namespace {

constexpr size_t kCopyPiece = 4001;

}  // namespace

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


Status JamMessageBase::WriteMessage() {
  if (!line_end_) {
    AddChar('\r');
    AddChar('\n');
  }
  if (text_error_ != kOk) return status_ = text_error_;
  PutJamSignature(header_.data());
  StoreMessageHeader();
  uint32_t attributes = Field(kAttributes);
  switch (mail_type_) {
    case MailType::kLocal: attributes |= kJamTypeLocal; break;
    case MailType::kEcho: attributes |= kJamTypeEcho; break;
    case MailType::kNet: attributes |= kJamTypeNet; break;
  }
  PutField(kAttributes, attributes);
  bytes::PutU16(header_.data() + kRevision, 1);
  PutField(kDateProcessed, NowSeconds());
  DateTimeRecord written;
  written.month = uint16_t(TextToNumber(message_.date.substr(0, std::min<size_t>(2, message_.date.size()))));
  written.day = uint16_t(TextToNumber(message_.date.size() > 3 ? message_.date.substr(3, 2) : ""));
  int32_t year = TextToNumber(message_.date.size() > 6 ? message_.date.substr(6, 2) : "");
  written.year = uint16_t(year < 80 ? 2000 + year : 1900 + year);
  written.hour = uint16_t(TextToNumber(message_.time.substr(0, std::min<size_t>(2, message_.time.size()))));
  written.minute = uint16_t(TextToNumber(message_.time.size() > 3 ? message_.time.substr(3, 2) : ""));
  PutField(kDateWritten, SecondsSince1970(written));

  if (!LockBase()) return status_ = platform::kErrAccessDenied;

  // What a writer that died half-way left is mended first, so that this
  // message's number and offsets follow the last whole message.
  uint64_t jdt_size = 0, jhr_size = 0;
  uint32_t jdx_records = 0;
  Status result = RepairTail(&jhr_size, &jdt_size, &jdx_records);
  uint32_t old_subfields = Field(kSubfieldLength);
  if (result == kOk && (jdt_size > UINT32_MAX || jhr_size > UINT32_MAX)) result = kJamDamaged;
  bool appended = false;
  if (result == kOk) {
    PutField(kTextOffset, uint32_t(jdt_size));
    PutField(kNumber, jdx_records + BaseNumber());  // HighestNumber() + 1
    PutField(kTextLength, text_count_);
    appended = true;
    if (!SeekShared(&jdt_, uint32_t(jdt_size))) result = LastFileError();
    if (result == kOk) result = StoreText();
    // Each step is synced before the next is written, so that a power loss
    // leaves the disk as a writer killed between two steps would.
    if (result == kOk && !FlushFile(&jdt_)) result = LastFileError();
  }
  if (result == kOk) {
    if (!message_.to.empty()) AddSubfield(kJamReceiverName, message_.to);
    if (!message_.from.empty()) AddSubfield(kJamSenderName, message_.from);
    if (!message_.subject.empty())
      AddSubfield(HasAttribute(kJamFileRequest) ? kJamEnclosedFileRequest : kJamSubject, message_.subject);
    if (!message_.dest.IsZero()) AddSubfield(kJamDAddress, AddressText(message_.dest));
    if (!message_.orig.IsZero()) AddSubfield(kJamOAddress, AddressText(message_.orig));
    if (!SeekShared(&jhr_, uint32_t(jhr_size)) ||
        !WriteShared(&jhr_, header_.data(), kJamMessageHeaderSize + Field(kSubfieldLength)) || !FlushFile(&jhr_))
      result = LastFileError();
  }
  // The counters before the index record: until that is there, the header
  // is an unindexed tail, which RepairTail indexes or cuts off and then
  // counts the messages again, whether the counters were stored or not.
  uint8_t* counters = base_header_.data();
  bool counted = false;
  if (result == kOk) {
    bytes::PutU32(counters + kJamBaseActive, bytes::GetU32(counters + kJamBaseActive) + 1);
    bytes::PutU32(counters + kJamBaseModCounter, bytes::GetU32(counters + kJamBaseModCounter) + 1);
    counted = true;
    // The outermost holder stores the counters before releasing the lock,
    // while a failure can still be undone.
    if (lock_count_ == 1 && !(StoreBaseHeader() && FlushFile(&jhr_))) result = platform::kErrAccessDenied;
  }
  if (result == kOk) {
    uint8_t record[kJamIndexSize];
    bytes::PutU32(record + kJamIndexCrc, NameCrc(message_.to));
    bytes::PutU32(record + kJamIndexOffset, uint32_t(jhr_size));
    if (!SeekShared(&jdx_, jdx_records) || !WriteShared(&jdx_, record, 1) || !FlushFile(&jdx_))
      result = LastFileError();
  }
  if (result != kOk) {
    if (counted) {
      bytes::PutU32(counters + kJamBaseActive, bytes::GetU32(counters + kJamBaseActive) - 1);
      bytes::PutU32(counters + kJamBaseModCounter, bytes::GetU32(counters + kJamBaseModCounter) - 1);
      if (lock_count_ == 1) StoreBaseHeader();
    }
    if (appended) {
      // Cut off what this message appended so that every reader still
      // finds a whole base.
      jdx_.file.Truncate(uint64_t(jdx_records) * kJamIndexSize);
      jhr_.file.Truncate(jhr_size);
      jdt_.file.Truncate(jdt_size);
    }
    PutField(kSubfieldLength, old_subfields);
  }
  if (result == kOk && lock_count_ == 1) {
    // The counters are stored already: only the lock is left to release.
    lock_count_ = 0;
    if (DosError e = UnlockRegion(&jhr_, 0, 1); e != kOk) {
      status_ = e;
      result = platform::kErrAccessDenied;
    }
  } else {
    // Under the caller's lock: its UnlockBase stores the counters, synced.
    if (result == kOk && lock_count_ > 1) message_unsynced_ = true;
    if (!UnlockBase() && result == kOk) result = platform::kErrAccessDenied;
  }
  index_loaded_ = 0;
  if (result == kOk) {
    temp_.Close();
    current_ = Field(kNumber);
    header_offset_ = uint32_t(jhr_size);
  }
  return status_ = result;
}


bool JamMessageBase::WriteIndex(uint32_t number, uint32_t crc, uint32_t offset) {
  if (number < BaseNumber()) return false;
  uint8_t r[kJamIndexSize];
  bytes::PutU32(r + kJamIndexCrc, crc);
  bytes::PutU32(r + kJamIndexOffset, offset);
  index_loaded_ = 0;
  return SeekShared(&jdx_, number - BaseNumber()) && WriteShared(&jdx_, r, 1);
}


Status JamMessageBase::RewriteHeader() {
  if (!header_valid_) return status_ = kJamDamaged;
  if (!LockBase()) return status_ = platform::kErrAccessDenied;
  StoreMessageHeader();
  Status result = kOk;
  if (!SeekShared(&jhr_, header_offset_) || !WriteShared(&jhr_, header_.data(), kJamMessageHeaderSize))
    result = LastFileError();
  if (result == kOk) bytes::PutU32(base_header_.data() + kJamBaseModCounter, bytes::GetU32(base_header_.data() + kJamBaseModCounter) + 1);
  if (!UnlockBase() && result == kOk) result = platform::kErrAccessDenied;
  return status_ = result;
}

Status JamMessageBase::DeleteMessage() {
  if (!LockBase()) return status_ = platform::kErrAccessDenied;
  Status result = kOk;
  uint32_t crc = 0, offset = 0;
  uint8_t h[kJamMessageHeaderSize];
  uint32_t got = 0;
  if (!ReadIndex(current_, &crc, &offset) || offset == kJamNoOffset) {
    result = kJamDamaged;
  } else if (!SeekShared(&jhr_, offset) || !ReadShared(&jhr_, h, sizeof h, &got)) {
    result = LastFileError();
  } else if (got < sizeof h || !IsJamSignature(h)) {
    result = kJamDamaged;
  }
  if (result == kOk && (bytes::GetU32(h + kAttributes) & kJamDeleted) == 0) {
    bytes::PutU32(h + kAttributes, bytes::GetU32(h + kAttributes) | kJamDeleted);
    if (!SeekShared(&jhr_, offset) || !WriteShared(&jhr_, h, sizeof h) ||
        !WriteIndex(current_, kJamNoOffset, kJamNoOffset))
      result = LastFileError();
    if (result == kOk) {
      uint8_t* b = base_header_.data();
      uint32_t active = bytes::GetU32(b + kJamBaseActive);
      if (active > 0) bytes::PutU32(b + kJamBaseActive, active - 1);
      bytes::PutU32(b + kJamBaseModCounter, bytes::GetU32(b + kJamBaseModCounter) + 1);
      if (header_valid_ && header_offset_ == offset) SetAttribute(kJamDeleted, true);
    }
  }
  if (!UnlockBase() && result == kOk) result = platform::kErrAccessDenied;
  return status_ = result;
}


void JamMessageBase::SetLastRead(uint32_t user_key, uint32_t number) {
  SharedFile jlr;
  AssignShared(&jlr, path_ + ".JLR");
  if (!FileExists(jlr.name)) {
    if (jlr.file.OpenAppend(jlr.name) != kOk) return;
    jlr.record_size = kJamLastReadSize;
  } else if (!ResetShared(&jlr, kJamLastReadSize)) {
    return;
  }
  uint8_t r[kJamLastReadSize];
  uint32_t got = 0, record = 0;
  bool found = false;
  while (ReadShared(&jlr, r, 1, &got) && got == 1) {
    if (bytes::GetU32(r + kJamLastReadUserId) == user_key) {
      found = true;
      break;
    }
    ++record;
  }
  if (!found) {
    // A record for a user we know only by key: no name, so no name CRC.
    bytes::PutU32(r + kJamLastReadUserCrc, 0xFFFFFFFFu);
    bytes::PutU32(r + kJamLastReadUserId, user_key);
    bytes::PutU32(r + kJamLastReadHighest, 0);
  }
  bytes::PutU32(r + kJamLastRead, number);
  if (bytes::GetU32(r + kJamLastReadHighest) < number) bytes::PutU32(r + kJamLastReadHighest, number);
  if (SeekShared(&jlr, record)) WriteShared(&jlr, r, 1);
  status_ = LastFileError();
}


}  // namespace msgbase
