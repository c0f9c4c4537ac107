// A Hudson base's object and files: naming, creating, opening, closing,
// the write lock and the InfoRecord, and the setters' header against the
// record. Reading, writing and mending are in hudson_read.cc,
// hudson_write.cc and hudson_mend.cc.
#include "msgbase/hudson_base.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "msgbase/text_routines.h"
#include "os/bytes.h"

namespace msgbase {

using namespace hudson_header;
using platform::kOk;

namespace {

// The 35 and 72 are the lengths the record's counted strings can hold, and 0xFFFF is the largest
// value of its 16-bit fields. The base class gets them at construction.
constexpr HeaderLimits kHudsonLimits{kNameCapacity, kSubjectCapacity, 0xFFFF, true};

// A directory held only in memory: up to 255 characters, since cutting a
// Linux path (as DOS's 50 would) names another directory.
constexpr size_t kDirCapacity = 255;

// MSGINFO.BBS must stay first: CheckBaseFiles takes its verdict from entry 0 and then measures the
// other four against it.
constexpr const char* kFileNames[5] = {"MSGINFO.BBS", "MSGHDR.BBS", "MSGTXT.BBS", "MSGIDX.BBS",
                                       "MSGTOIDX.BBS"};

// Strips spaces but not tabs. The result is a view into the caller's characters, so those must
// outlive it.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The message attribute bits (byte 24) and net attribute bits (byte 25)
// that the setters own, each with its member of MessageHeader.
struct Flag {
  // True picks byte 25, false byte 24. The bit alone would be ambiguous: 8 is private in byte 24
  // and crash in byte 25.
  bool net;
  uint8_t bit;
  bool MessageHeader::*field;
};
// The deleted, netmail and two pending bits are left out on purpose of this table's users:
// StoreMessageHeader changes just the bits listed, so those four keep the value they have in
// header_.
constexpr Flag kFlags[] = {
    {false, kHudsonLocal, &MessageHeader::local},
    {false, kHudsonReceived, &MessageHeader::received},
    {false, kHudsonPrivate, &MessageHeader::is_private},
    {true, kHudsonCrash, &MessageHeader::crash},
    {true, kHudsonKillSent, &MessageHeader::kill_sent},
    {true, kHudsonSent, &MessageHeader::sent},
    {true, kHudsonFileAttach, &MessageHeader::file_attach},
    {true, kHudsonReceiptRequest, &MessageHeader::receipt_request},
    {true, kHudsonAuditRequest, &MessageHeader::audit_request},
    {true, kHudsonIsReceipt, &MessageHeader::is_receipt},
    {true, kHudsonFileRequest, &MessageHeader::file_request},
};

}  // namespace

HudsonMessageBase::HudsonMessageBase() : MessageBase(kHudsonLimits) {}
HudsonMessageBase::~HudsonMessageBase() = default;

// The nothrow form of new yields a null pointer instead of an exception, and the unique_ptr
// carries that null to the caller, who has to test it.
std::unique_ptr<HudsonMessageBase> HudsonMessageBase::New() {
  return std::unique_ptr<HudsonMessageBase>(new (std::nothrow) HudsonMessageBase());
}

void HudsonMessageBase::Destroy() {
  header_.fill(0);
  message_ = {};
  text_.fill(0);
  cur_block_ = 1;
  cur_count_ = 0;
  text_full_ = false;
  line_end_ = true;
  export_mark_ = false;
}

// The offset is that of the length byte, and the capacity leaves that byte out. The post date at
// 33 thus takes 1 + 8 bytes and ends where the receiver starts, at 42.
std::string HudsonMessageBase::Counted(size_t offset, size_t capacity) const {
  return bytes::GetCounted(header_.data() + offset, capacity);
}

// Nothing here checks the range: offset + 1 + capacity must stay within the 187 bytes. The subject
// just fits, 114 + 1 + 72 = 187.
void HudsonMessageBase::PutCountedField(size_t offset, size_t capacity, std::string_view text) {
  bytes::PutCounted(header_.data() + offset, capacity, text);
}

uint16_t HudsonMessageBase::U16(size_t offset) const { return bytes::GetU16(header_.data() + offset); }

void HudsonMessageBase::PutU16Field(size_t offset, uint16_t value) {
  bytes::PutU16(header_.data() + offset, value);
}

// Points are not part of the record: they stay 0 after a read.
void HudsonMessageBase::LoadMessageHeader() {
  // Built aside and moved in whole, so no field of the previous message survives. Nets and nodes
  // pass through int16_t: a stored 65535 reads as -1, and StoreMessageHeader casts it back to the
  // same two bytes.
  MessageHeader m;
  m.dest = {int16_t(header_[kDestZone]), int16_t(U16(kDestNet)), int16_t(U16(kDestNode)), 0};
  m.orig = {int16_t(header_[kOrigZone]), int16_t(U16(kOrigNet)), int16_t(U16(kOrigNode)), 0};
  m.from = Counted(kWhoFrom, kNameCapacity);
  m.to = Counted(kWhoTo, kNameCapacity);
  m.subject = Counted(kSubject, kSubjectCapacity);
  m.cost = U16(kCost);
  m.reply_to = U16(kReplyTo);
  m.reply_next = U16(kSeeAlso);
  m.date = Counted(kPostDate, kDateCapacity);
  m.time = Counted(kPostTime, kTimeCapacity);
  for (const Flag& f : kFlags) m.*f.field = ((f.net ? NetAttr() : Attr()) & f.bit) != 0;
  message_ = std::move(m);
}

// Lays the setters' fields over the record already in header_. The number, times read, text blocks
// and board are not touched here. Zones have one byte, so 300 would be stored as 44.
void HudsonMessageBase::StoreMessageHeader() {
  const MessageHeader& m = message_;
  header_[kDestZone] = uint8_t(m.dest.zone);
  PutU16Field(kDestNet, uint16_t(m.dest.net));
  PutU16Field(kDestNode, uint16_t(m.dest.node));
  header_[kOrigZone] = uint8_t(m.orig.zone);
  PutU16Field(kOrigNet, uint16_t(m.orig.net));
  PutU16Field(kOrigNode, uint16_t(m.orig.node));
  PutCountedField(kWhoFrom, kNameCapacity, m.from);
  PutCountedField(kWhoTo, kNameCapacity, m.to);
  PutCountedField(kSubject, kSubjectCapacity, m.subject);
  PutU16Field(kCost, m.cost);
  PutU16Field(kReplyTo, uint16_t(m.reply_to));
  PutU16Field(kSeeAlso, uint16_t(m.reply_next));
  PutCountedField(kPostDate, kDateCapacity, m.date);
  PutCountedField(kPostTime, kTimeCapacity, m.time);
  for (const Flag& f : kFlags) {
    uint8_t& byte = f.net ? NetAttr() : Attr();
    byte = m.*f.field ? uint8_t(byte | f.bit) : uint8_t(byte & ~f.bit);
  }
}

// Stores names and resets flags without closing or unlocking, so an open base needs CloseBase
// first. The cut to 255 comes before the slash is added, which makes the longest directory 256
// characters.
void HudsonMessageBase::SetPath(std::string_view path) {
  board_ = uint16_t(TextToNumber(Trimmed(path.substr(0, std::min<size_t>(3, path.size())))));
  std::string_view dir = path.size() > 3 ? path.substr(3) : std::string_view();
  dir_ = std::string(dir.substr(0, std::min(dir.size(), kDirCapacity)));
  if (!dir_.empty() && dir_.back() != '/') dir_ += '/';
  AssignShared(&info_file_, dir_ + "MSGINFO.BBS");
  AssignShared(&hdr_, dir_ + "MSGHDR.BBS");
  AssignShared(&txt_, dir_ + "MSGTXT.BBS");
  AssignShared(&to_idx_, dir_ + "MSGTOIDX.BBS");
  AssignShared(&idx_, dir_ + "MSGIDX.BBS");
  path_set_ = true;
  open_ = false;
  locked_ = false;
}

uint8_t HudsonMessageBase::CheckBaseFiles() {
  uint8_t result = FileExists(dir_ + kFileNames[0]) ? kBaseWhole : kBaseAbsent;
  for (int i = 1; i < 5; ++i) {
    bool present = FileExists(dir_ + kFileNames[i]);
    // Once the verdict is kBaseDamaged neither condition can match again, so a later file cannot
    // turn it back.
    if ((!present && result == kBaseWhole) || (present && result == kBaseAbsent)) result = kBaseDamaged;
  }
  if (result != kBaseWhole) return result;
  if (FileSizeOf(dir_ + "MSGINFO.BBS") != int32_t(kInfoRecordSize)) return kBaseDamaged;
  // Whole-number division drops a torn last record: 7 bytes of MSGIDX.BBS count as 2 records.
  // MSGTXT.BBS is not compared, since a message may take several blocks.
  int32_t headers = FileSizeOf(dir_ + "MSGHDR.BBS") / int32_t(kHudsonHeaderSize);
  if (FileSizeOf(dir_ + "MSGIDX.BBS") / int32_t(kIndexSize) != headers ||
      FileSizeOf(dir_ + "MSGTOIDX.BBS") / int32_t(kToIndexSize) != headers)
    return kBaseDamaged;
  return kBaseWhole;
}

// Works on file objects of its own, so the members stay as they were and OpenBase is still needed.
// Both limits are ignored. After a failure the remaining files are still tried, and the first
// error is returned.
Status HudsonMessageBase::CreateBase(uint16_t, uint16_t) {
  SharedFile files[5];
  // The order of creation: the indexes, the headers, the text, the info.
  const char* order[5] = {"MSGIDX.BBS", "MSGTOIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS", "MSGINFO.BBS"};
  Status first = kOk;
  for (int i = 0; i < 5; ++i) {
    AssignShared(&files[i], dir_ + order[i]);
    if (!RewriteShared(&files[i], 1) && first == kOk) first = LastFileError();
  }
  // With record size 1 the count given to WriteShared is in bytes. The highest number stays 0
  // below a lowest of 1, which is the empty base.
  if (first == kOk) {
    uint8_t info[kInfoRecordSize] = {};
    bytes::PutU16(info + kInfoLowest, 1);
    if (!WriteShared(&files[4], info, sizeof info)) first = LastFileError();
  }
  for (int i : {4, 0, 1, 3, 2}) {
    if (!CloseShared(&files[i]) && first == kOk) first = LastFileError();
  }
  return status_ = first;
}

void HudsonMessageBase::CloseAll() {
  for (SharedFile* f : {&idx_, &to_idx_, &txt_, &hdr_, &info_file_}) f->file.Close();
}

// The buffer needs room for 406 bytes. The record size is set on each call because StoreInfo works
// with 1, and got == 1 turns a short file into a failure.
bool HudsonMessageBase::ReadInfo(uint8_t* info) {
  uint32_t got = 0;
  info_file_.record_size = kInfoRecordSize;
  return SeekShared(&info_file_, 0) && ReadShared(&info_file_, info, 1, &got) && got == 1;
}

// On a base already open this just reads the InfoRecord again. Otherwise the files are judged,
// settled under the lock if need be, and opened; a failure at the end closes the five again.
Status HudsonMessageBase::OpenBase() {
  if (!path_set_) return status_ = kHudsonDamaged;
  Status result = kOk;
  if (!open_) {
    uint8_t state = CheckBaseFiles();
    if (state != kBaseWhole && (result = SettleUnderLock(state == kBaseAbsent)) != kOk)
      return status_ = result;
    struct {
      SharedFile* file;
      uint32_t size;
    } files[5] = {{&idx_, kIndexSize},
                  {&to_idx_, kToIndexSize},
                  {&txt_, kTextBlockSize},
                  {&hdr_, kHudsonHeaderSize},
                  {&info_file_, kInfoRecordSize}};
    for (auto& f : files) {
      if (!ResetShared(f.file, f.size)) result = LastFileError();
    }
  }
  if (result == kOk && !ReadInfo(info_.data())) result = 1;
  open_ = result == kOk;
  if (!open_) CloseAll();
  // Empties both index windows, so entries loaded before this call are not taken for current ones.
  index_loaded_ = to_loaded_ = 0;
  return status_ = result;
}

// Does not store the InfoRecord: a caller holding the lock calls UnlockBase first. A failed close
// does not stop the others, and the first error is kept.
Status HudsonMessageBase::CloseBase() {
  if (!open_) return status_ = kOk;
  Status first = kOk;
  for (SharedFile* f : {&idx_, &to_idx_, &txt_, &hdr_, &info_file_}) {
    if (!CloseShared(f) && first == kOk) first = LastFileError();
  }
  open_ = false;
  locked_ = false;
  return status_ = first;
}

// Calls do not nest: a second one returns true at once, and a single UnlockBase releases the lock.
bool HudsonMessageBase::LockBase() {
  if (locked_) return true;
  DosError e = LockRegion(&info_file_, kInfoLockOffset, kInfoLockLength);
  if (e != kOk) {
    status_ = e;
    return false;
  }
  // Read after the lock is taken, because another writer may have raised the counters since the
  // last read; storing the old copy would undo its work.
  if (!ReadInfo(info_.data())) {
    status_ = LastFileError() != kOk ? LastFileError() : Status(1);
    UnlockRegion(&info_file_, kInfoLockOffset, kInfoLockLength);
    return false;
  }
  locked_ = true;
  return true;
}

// The counters first, the lowest and highest numbers last: a writer that
// dies in between leaves a highest number below that of its message, which
// tells the next writer to count again (RepairTail). Durable: each of the
// two synced before the next write, as after the steps of a message.
bool HudsonMessageBase::StoreInfo(bool durable) {
  // Makes offsets and lengths count in bytes: 402 bytes go in at offset 4, then 4 bytes at offset
  // 0. A failure ends the chain, and the record size is still put back.
  info_file_.record_size = 1;
  bool stored = SeekShared(&info_file_, kInfoActive) &&
                WriteShared(&info_file_, info_.data() + kInfoActive, kInfoRecordSize - kInfoActive) &&
                (!durable || FlushFile(&info_file_)) && SeekShared(&info_file_, 0) &&
                WriteShared(&info_file_, info_.data(), kInfoActive) && (!durable || FlushFile(&info_file_));
  info_file_.record_size = kInfoRecordSize;
  return stored;
}

DosError HudsonMessageBase::ReleaseLock() {
  locked_ = false;
  return UnlockRegion(&info_file_, kInfoLockOffset, kInfoLockLength);
}

// The InfoRecord goes out before the lock is released, so the next holder reads the new counters.
// The lock is released even when storing failed, and an unlock error then replaces the earlier
// status.
bool HudsonMessageBase::UnlockBase() {
  if (!locked_) return true;
  bool stored = StoreInfo(message_unsynced_);
  message_unsynced_ = false;
  if (!stored) status_ = LastFileError();
  DosError e = ReleaseLock();
  if (e != kOk) status_ = e;
  return stored && e == kOk;
}

}  // namespace msgbase
