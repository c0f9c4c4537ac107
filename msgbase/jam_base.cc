// A JAM area's object and files: naming, creating, opening and closing,
// the write lock and the base header, and the setters' header against the
// message header. Reading, writing and mending are in jam_read.cc,
// jam_write.cc and jam_mend.cc.
#include "msgbase/jam_base.h"

#include <new>

#include "msgbase/datetime.h"
#include "os/bytes.h"

namespace msgbase {

using namespace jam_header;
using platform::kOk;

namespace {

constexpr HeaderLimits kJamLimits{kNameCapacity, kSubjectCapacity, 0xFFFFFFFFu, false};

// Held only in memory: up to 255 characters, since cutting a Linux path
// names another file.
constexpr size_t kPathCapacity = 255;

// The attribute bits that the setters own, each with its member of
// MessageHeader. A receipt has no bit: SetIsReceipt changes nothing stored.
struct Flag {
  uint32_t bit;
  bool MessageHeader::*field;
};
constexpr Flag kFlags[] = {
    {kJamLocal, &MessageHeader::local},
    {kJamReceived, &MessageHeader::received},
    {kJamPrivate, &MessageHeader::is_private},
    {kJamCrash, &MessageHeader::crash},
    {kJamKillSent, &MessageHeader::kill_sent},
    {kJamSent, &MessageHeader::sent},
    {kJamFileAttach, &MessageHeader::file_attach},
    {kJamReceiptRequest, &MessageHeader::receipt_request},
    {kJamConfirmRequest, &MessageHeader::audit_request},
    {kJamFileRequest, &MessageHeader::file_request},
};

}  // namespace

JamMessageBase::JamMessageBase() : MessageBase(kJamLimits) {}
JamMessageBase::~JamMessageBase() = default;

uint32_t JamMessageBase::NowSeconds() { return SecondsSince1970(UnpackDateTime(PackedNow())); }

std::unique_ptr<JamMessageBase> JamMessageBase::New() {
  return std::unique_ptr<JamMessageBase>(new (std::nothrow) JamMessageBase());
}

void JamMessageBase::Destroy() { ClearMessage(); }

uint32_t JamMessageBase::Field(size_t offset) const { return bytes::GetU32(header_.data() + offset); }

void JamMessageBase::PutField(size_t offset, uint32_t value) { bytes::PutU32(header_.data() + offset, value); }

void JamMessageBase::SetAttribute(uint32_t bit, bool on) {
  uint32_t a = Field(kAttributes);
  PutField(kAttributes, on ? (a | bit) : (a & ~bit));
}

// Names, subject and addresses are subfields (ParseSubfields, WriteMessage);
// the date is the fixed header's date written, as ReadHeader gives it.
void JamMessageBase::LoadMessageHeader() {
  message_.cost = uint16_t(Field(kCost));
  message_.reply_to = Field(kReplyTo);
  message_.reply_next = Field(kFirstReply);
  message_.is_receipt = false;
  for (const Flag& f : kFlags) message_.*f.field = HasAttribute(f.bit);
}

void JamMessageBase::StoreMessageHeader() {
  PutField(kCost, message_.cost);
  PutField(kReplyTo, message_.reply_to);
  PutField(kFirstReply, message_.reply_next);
  for (const Flag& f : kFlags) SetAttribute(f.bit, message_.*f.field);
}

uint32_t JamMessageBase::BaseNumber() const { return bytes::GetU32(base_header_.data() + kJamBaseNumber); }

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
  if (!ResetShared(&jdx_, kJamIndexSize)) return status_ = LastFileError();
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
  PutJamSignature(h);
  bytes::PutU32(h + kJamBaseCreated, NowSeconds());
  bytes::PutU32(h + kJamBasePasswordCrc, 0xFFFFFFFFu);
  bytes::PutU32(h + kJamBaseNumber, 1);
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
  bool stored = StoreBaseHeader() && (!message_unsynced_ || FlushFile(&jhr_));
  message_unsynced_ = false;
  if (!stored) status_ = LastFileError();
  DosError e = UnlockRegion(&jhr_, 0, 1);
  if (e != kOk) status_ = e;
  return stored && e == kOk;
}


}  // namespace msgbase
