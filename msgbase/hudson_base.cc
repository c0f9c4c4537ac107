#include "msgbase/hudson_base.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "msgbase/datetime.h"
#include "msgbase/text_routines.h"
#include "platform/bytes.h"

namespace msgbase {

namespace {

using platform::kOk;

// A directory held only in memory: up to 255 characters, since cutting a
// Linux path (as DOS's 50 would) names another directory.
constexpr size_t kDirCapacity = 255;
constexpr uint16_t kDeletedNumber = 65535;

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Offsets in the HudsonHeader.
constexpr size_t kNumber = 0, kReplyTo = 2, kSeeAlso = 4, kStartBlock = 8, kBlockCount = 10,
                 kDestNet = 12, kDestNode = 14, kOrigNet = 16, kOrigNode = 18, kDestZone = 20,
                 kOrigZone = 21, kCost = 22, kBoard = 26, kPostTime = 27, kPostDate = 33,
                 kWhoTo = 42, kWhoFrom = 78, kSubject = 114;

// The InfoRecord's count of messages in a board (1..200).
constexpr size_t BoardActive(unsigned board) { return kInfoBoardActive + 2 * (board - 1); }

constexpr const char* kFileNames[5] = {"MSGINFO.BBS", "MSGHDR.BBS", "MSGTXT.BBS", "MSGIDX.BBS",
                                       "MSGTOIDX.BBS"};

}  // namespace

HudsonMessageBase::~HudsonMessageBase() = default;

std::unique_ptr<HudsonMessageBase> HudsonMessageBase::New() {
  return std::unique_ptr<HudsonMessageBase>(new (std::nothrow) HudsonMessageBase());
}

void HudsonMessageBase::Destroy() {
  header_.fill(0);
  text_.fill(0);
  cur_block_ = 1;
  cur_count_ = 0;
  text_full_ = false;
  line_end_ = true;
  export_mark_ = false;
}

std::string HudsonMessageBase::Counted(size_t offset, size_t capacity) const {
  return bytes::GetCounted(header_.data() + offset, capacity);
}

void HudsonMessageBase::PutCountedField(size_t offset, size_t capacity, std::string_view text) {
  bytes::PutCounted(header_.data() + offset, capacity, text);
}

uint16_t HudsonMessageBase::U16(size_t offset) const { return bytes::GetU16(header_.data() + offset); }

void HudsonMessageBase::PutU16Field(size_t offset, uint16_t value) {
  bytes::PutU16(header_.data() + offset, value);
}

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
    if ((!present && result == kBaseWhole) || (present && result == kBaseAbsent)) result = kBaseDamaged;
  }
  if (result != kBaseWhole) return result;
  if (FileSizeOf(dir_ + "MSGINFO.BBS") != int32_t(kInfoRecordSize)) return kBaseDamaged;
  int32_t headers = FileSizeOf(dir_ + "MSGHDR.BBS") / int32_t(kHudsonHeaderSize);
  if (FileSizeOf(dir_ + "MSGIDX.BBS") / int32_t(kIndexSize) != headers ||
      FileSizeOf(dir_ + "MSGTOIDX.BBS") / int32_t(kToIndexSize) != headers)
    return kBaseDamaged;
  return kBaseWhole;
}

Status HudsonMessageBase::CreateBase(uint16_t, uint16_t) {
  SharedFile files[5];
  // The order of creation: the indexes, the headers, the text, the info.
  const char* order[5] = {"MSGIDX.BBS", "MSGTOIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS", "MSGINFO.BBS"};
  Status first = kOk;
  for (int i = 0; i < 5; ++i) {
    AssignShared(&files[i], dir_ + order[i]);
    if (!RewriteShared(&files[i], 1) && first == kOk) first = LastFileError();
  }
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

// The creation that OpenBase does when no file of the base exists. Unlike
// CreateBase it never empties a file: when two nodes find the base missing
// at the same moment, the second must not wipe what the first has begun.
// MSGINFO.BBS gets its InfoRecord under the base's lock, only while empty.
Status HudsonMessageBase::CreateMissingBase() {
  const char* order[4] = {"MSGIDX.BBS", "MSGTOIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS"};
  for (const char* name : order) {
    platform::File f;
    DosError e = f.OpenAppend(dir_ + name);
    if (e == kOk) e = f.Close();
    if (e != kOk) return e;
  }
  platform::File f;
  DosError e = f.OpenAppend(dir_ + "MSGINFO.BBS");
  if (e != kOk) return e;
  SharedFile info;
  info.name = f.name();
  info.file = std::move(f);
  e = LockRegion(&info, kInfoLockOffset, kInfoLockLength);
  if (e != kOk) return e;
  uint32_t records = 0;
  if (!RecordsShared(&info, &records)) e = LastFileError();
  uint64_t size = 0;
  if (e == kOk && (e = info.file.Size(&size)) == kOk && size == 0) {
    uint8_t record[kInfoRecordSize] = {};
    bytes::PutU16(record + kInfoLowest, 1);
    if (!SeekShared(&info, 0) || !WriteShared(&info, record, sizeof record)) e = LastFileError();
  }
  UnlockRegion(&info, kInfoLockOffset, kInfoLockLength);
  DosError c = info.file.Close();
  return e != kOk ? e : c;
}

// Another node appending a message makes the record counts disagree for a
// moment; writers do that only under the base's lock, so a second look
// under the lock tells real damage from a write in progress.
uint8_t HudsonMessageBase::CheckBaseFilesLocked() {
  SharedFile info;
  AssignShared(&info, dir_ + "MSGINFO.BBS");
  if (!ResetShared(&info, kInfoRecordSize)) return kBaseDamaged;
  if (LockRegion(&info, kInfoLockOffset, kInfoLockLength) != kOk) return kBaseDamaged;
  uint8_t state = CheckBaseFiles();
  UnlockRegion(&info, kInfoLockOffset, kInfoLockLength);
  return state;
}

void HudsonMessageBase::CloseAll() {
  for (SharedFile* f : {&idx_, &to_idx_, &txt_, &hdr_, &info_file_}) f->file.Close();
}

bool HudsonMessageBase::ReadInfo(uint8_t* info) {
  uint32_t got = 0;
  info_file_.record_size = kInfoRecordSize;
  return SeekShared(&info_file_, 0) && ReadShared(&info_file_, info, 1, &got) && got == 1;
}

Status HudsonMessageBase::OpenBase() {
  if (!path_set_) return status_ = kHudsonDamaged;
  Status result = kOk;
  if (!open_) {
    uint8_t state = CheckBaseFiles();
    if (state == kBaseAbsent) {
      result = CreateMissingBase();
      if (result != kOk) return status_ = result;
      state = CheckBaseFiles();
    }
    if (state == kBaseDamaged) state = CheckBaseFilesLocked();
    if (state != kBaseWhole) return status_ = kHudsonDamaged;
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
  index_loaded_ = to_loaded_ = 0;
  return status_ = result;
}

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

bool HudsonMessageBase::LockBase() {
  if (locked_) return true;
  DosError e = LockRegion(&info_file_, kInfoLockOffset, kInfoLockLength);
  if (e != kOk) {
    status_ = e;
    return false;
  }
  if (!ReadInfo(info_.data())) {
    status_ = LastFileError() != kOk ? LastFileError() : Status(1);
    UnlockRegion(&info_file_, kInfoLockOffset, kInfoLockLength);
    return false;
  }
  locked_ = true;
  return true;
}

bool HudsonMessageBase::StoreInfo() {
  info_file_.record_size = kInfoRecordSize;
  return SeekShared(&info_file_, 0) && WriteShared(&info_file_, info_.data(), 1);
}

DosError HudsonMessageBase::ReleaseLock() {
  locked_ = false;
  return UnlockRegion(&info_file_, kInfoLockOffset, kInfoLockLength);
}

bool HudsonMessageBase::UnlockBase() {
  if (!locked_) return true;
  bool stored = StoreInfo();
  if (!stored) status_ = LastFileError();
  DosError e = ReleaseLock();
  if (e != kOk) status_ = e;
  return stored && e == kOk;
}

// ---------------------------------------------------------------------------
// The message being built.

void HudsonMessageBase::StartMessage() {
  cur_block_ = 1;
  cur_count_ = 0;
  text_full_ = false;
  text_.fill(0);
  header_.fill(0);
  export_mark_ = false;
  orig_point_ = dest_point_ = 0;
  PackedDateTime now = PackedNow();
  PutCountedField(kPostTime, 5, TimeText(now).substr(0, 5));
  PutCountedField(kPostDate, 8, DateText(now));
  PutCountedField(kWhoTo, 35, "* Blank *");
  PutCountedField(kWhoFrom, 35, "* Blank *");
  PutCountedField(kSubject, 72, "* Blank *");
  line_end_ = true;
}

void HudsonMessageBase::SetDestAddress(const NetAddress& a) {
  header_[kDestZone] = uint8_t(a.zone);
  PutU16Field(kDestNet, uint16_t(a.net));
  PutU16Field(kDestNode, uint16_t(a.node));
  dest_point_ = a.point;
}

void HudsonMessageBase::SetOrigAddress(const NetAddress& a) {
  header_[kOrigZone] = uint8_t(a.zone);
  PutU16Field(kOrigNet, uint16_t(a.net));
  PutU16Field(kOrigNode, uint16_t(a.node));
  orig_point_ = a.point;
}

void HudsonMessageBase::SetFrom(std::string_view name) { PutCountedField(kWhoFrom, 35, name); }
void HudsonMessageBase::SetTo(std::string_view name) { PutCountedField(kWhoTo, 35, name); }
void HudsonMessageBase::SetSubject(std::string_view s) { PutCountedField(kSubject, 72, s); }
void HudsonMessageBase::SetCost(uint16_t cost) { PutU16Field(kCost, cost); }
void HudsonMessageBase::SetReplyTo(uint32_t number) { PutU16Field(kReplyTo, uint16_t(number)); }
void HudsonMessageBase::SetReplyNext(uint32_t number) { PutU16Field(kSeeAlso, uint16_t(number)); }
void HudsonMessageBase::SetDate(std::string_view d) { PutCountedField(kPostDate, 8, d); }
void HudsonMessageBase::SetTime(std::string_view t) { PutCountedField(kPostTime, 5, t); }
void HudsonMessageBase::SetLocal(bool on) { SetBit(&Attr(), kHudsonLocal, on); }
void HudsonMessageBase::SetReceived(bool on) { SetBit(&Attr(), kHudsonReceived, on); }
void HudsonMessageBase::SetPrivate(bool on) { SetBit(&Attr(), kHudsonPrivate, on); }
void HudsonMessageBase::SetCrash(bool on) { SetBit(&NetAttr(), kHudsonCrash, on); }
void HudsonMessageBase::SetKillSent(bool on) { SetBit(&NetAttr(), kHudsonKillSent, on); }
void HudsonMessageBase::SetSent(bool on) { SetBit(&NetAttr(), kHudsonSent, on); }
void HudsonMessageBase::SetFileAttach(bool on) { SetBit(&NetAttr(), kHudsonFileAttach, on); }
void HudsonMessageBase::SetReceiptRequest(bool on) {
  SetBit(&NetAttr(), kHudsonReceiptRequest, on);
}
void HudsonMessageBase::SetAuditRequest(bool on) { SetBit(&NetAttr(), kHudsonAuditRequest, on); }
void HudsonMessageBase::SetIsReceipt(bool on) { SetBit(&NetAttr(), kHudsonIsReceipt, on); }
void HudsonMessageBase::SetFileRequest(bool on) { SetBit(&NetAttr(), kHudsonFileRequest, on); }
void HudsonMessageBase::SetMailType(MailType type) { mail_type_ = type; }
void HudsonMessageBase::MarkForExport(bool on) { export_mark_ = on; }

void HudsonMessageBase::AddText(std::string_view text) {
  for (char c : text) AddChar(c);
}

void HudsonMessageBase::AddLine(std::string_view text) {
  AddText(text);
  AddChar('\r');
}

void HudsonMessageBase::AddChar(char c) {
  if (cur_count_ == 255) {
    text_[(cur_block_ - 1) * kTextBlockSize] = 255;
    if (cur_block_ == kTextBlocks) {
      text_full_ = true;  // the buffer's end: the character is dropped
      return;
    }
    ++cur_block_;
    cur_count_ = 0;
  }
  uint8_t u = uint8_t(c);
  if (u == 13)
    line_end_ = true;
  else if (u != 10 && u != 141)
    line_end_ = false;
  uint8_t* block = text_.data() + (cur_block_ - 1) * kTextBlockSize;
  block[1 + cur_count_] = u;
  ++cur_count_;
}

// The end of a record file is the end of its last whole record, as record
// numbers count: a torn record left by a writer that died is written over,
// so that what is appended lies where the headers and indexes point.
Status HudsonMessageBase::SeekAllToEnd() {
  Status first = kOk;
  for (SharedFile* f : {&idx_, &to_idx_, &txt_, &hdr_}) {
    uint32_t records = 0;
    if (!(RecordsShared(f, &records) && SeekShared(f, records)) && first == kOk) first = LastFileError();
  }
  return first;
}

Status HudsonMessageBase::SeekToRecord(uint16_t record) {
  Status first = kOk;
  for (SharedFile* f : {&idx_, &to_idx_, &hdr_}) {
    if (!SeekShared(f, record) && first == kOk) first = LastFileError();
  }
  return first;
}

Status HudsonMessageBase::AppendExportIndex(std::string_view file_name, uint16_t record) {
  SharedFile f;
  AssignShared(&f, dir_ + std::string(file_name));
  DosError e = kOk;
  if (FileExists(f.name)) {
    if (!ResetShared(&f, 2)) return LastFileError();
  } else {
    if ((e = f.file.OpenAppend(f.name)) != kOk) return e;
    f.record_size = 2;
  }
  // At the end of the last whole record: a torn one is written over.
  uint32_t records = 0;
  if (!RecordsShared(&f, &records) || !SeekShared(&f, records)) e = LastFileError();
  if (e == kOk) {
    uint8_t r[2];
    bytes::PutU16(r, record);
    if (!WriteShared(&f, r, 1)) {
      e = LastFileError();
      TruncateShared(&f, records);  // no half record for the mail processor
    }
  }
  DosError c = f.file.Close();
  return e != kOk ? e : c;
}

// Cuts the four files back to their record counts before the write and
// puts back the InfoRecord as it was read under the lock.
void HudsonMessageBase::RollBack(const uint32_t* records, const uint8_t* saved_info) {
  SharedFile* files[4] = {&hdr_, &to_idx_, &idx_, &txt_};
  for (int i = 0; i < 4; ++i) TruncateShared(files[i], records[i]);
  std::memcpy(info_.data(), saved_info, kInfoRecordSize);
}

Status HudsonMessageBase::WriteMessage() {
  if (board_ < 1 || board_ > 200) return status_ = kHudsonBadBoard;
  uint32_t blocks = 0;
  if (!RecordsShared(&txt_, &blocks)) return status_ = LastFileError();
  if (blocks > kMaxTextBlocks) return status_ = kHudsonFull;

  if (!line_end_) {
    if (cur_block_ == kTextBlocks && cur_count_ == 255) {
      // No room left: the last character gives way to the line end.
      text_[(cur_block_ - 1) * kTextBlockSize + cur_count_] = 13;
      line_end_ = true;
    } else {
      AddChar('\r');
    }
  }
  PutU16Field(kBlockCount, uint16_t(cur_block_));
  text_[(cur_block_ - 1) * kTextBlockSize] = uint8_t(cur_count_);
  uint8_t& attr = Attr();
  switch (mail_type_) {
    case MailType::kLocal:
      attr &= uint8_t(~(kHudsonNetPending | kHudsonNetMail | kHudsonEchoPending));
      break;
    case MailType::kEcho:
      attr &= uint8_t(~(kHudsonNetPending | kHudsonNetMail));
      if (export_mark_) attr |= kHudsonEchoPending;
      break;
    case MailType::kNet:
      attr &= uint8_t(~kHudsonEchoPending);
      attr |= kHudsonNetMail;
      if (export_mark_) attr |= kHudsonNetPending;
      break;
  }
  header_[kBoard] = uint8_t(board_);

  bool took_lock = false;
  if (!locked_) {
    if (!LockBase()) return status_ = platform::kErrAccessDenied;
    took_lock = true;
  }
  uint8_t saved_info[kInfoRecordSize];
  std::memcpy(saved_info, info_.data(), kInfoRecordSize);
  // Records before the write, in the order hdr, toidx, idx, txt.
  uint32_t records[4] = {0, 0, 0, 0};
  Status result = SeekAllToEnd();
  if (result == kOk && (!RecordsShared(&hdr_, &records[0]) || !RecordsShared(&to_idx_, &records[1]) ||
                        !RecordsShared(&idx_, &records[2]) || !RecordsShared(&txt_, &records[3])))
    result = LastFileError();
  // Another writer may have grown the text since the check above.
  // So may the numbers have run out: 65535 in MSGIDX.BBS marks a deleted
  // message, so 65534 is the last number a message can have, and a number
  // that wrapped to 0 would repeat the first message's.
  if (result == kOk && (records[3] > kMaxTextBlocks || records[0] > 65535 ||
                        InfoU16(kInfoHighest) >= kDeletedNumber - 1))
    result = kHudsonFull;
  bool appending = false;
  uint32_t header_record = records[0];
  if (result == kOk) {
    PutU16Field(kStartBlock, uint16_t(records[3]));
    uint16_t highest = uint16_t(InfoU16(kInfoHighest) + 1);
    PutInfoU16(kInfoHighest, highest);
    PutU16Field(kNumber, highest);
    PutInfoU16(kInfoActive, uint16_t(InfoU16(kInfoActive) + 1));
    PutInfoU16(BoardActive(board_), uint16_t(InfoU16(BoardActive(board_)) + 1));
    appending = true;
    if (!WriteShared(&hdr_, header_.data(), 1)) result = LastFileError();
  }
  if (result == kOk && !WriteShared(&to_idx_, header_.data() + kWhoTo, 1)) result = LastFileError();
  if (result == kOk) {
    uint8_t r[kIndexSize];
    bytes::PutU16(r, U16(kNumber));
    r[2] = header_[kBoard];
    if (!WriteShared(&idx_, r, 1)) result = LastFileError();
  }
  if (result == kOk && !WriteShared(&txt_, text_.data(), cur_block_)) result = LastFileError();
  if (result == kOk && export_mark_ && mail_type_ != MailType::kLocal)
    result = AppendExportIndex(mail_type_ == MailType::kEcho ? "ECHOMAIL.BBS" : "NETMAIL.BBS",
                               uint16_t(header_record));
  if (took_lock) {
    if (result == kOk && !StoreInfo()) result = platform::kErrAccessDenied;
    if (result != kOk && appending) {
      RollBack(records, saved_info);
      StoreInfo();
    }
    if (ReleaseLock() != kOk && result == kOk) result = platform::kErrAccessDenied;
  } else if (result != kOk && appending) {
    RollBack(records, saved_info);
  }
  index_loaded_ = to_loaded_ = 0;
  if (result == kOk) {
    if (kFlushAfterWrite) {
      for (SharedFile* f : {&idx_, &to_idx_, &txt_, &hdr_, &info_file_}) FlushFile(f);
    }
    current_ = header_record;
  }
  return status_ = result;
}

// ---------------------------------------------------------------------------
// Reading side.

bool HudsonMessageBase::LoadIndex(uint32_t record, uint16_t* number, uint8_t* board) {
  if (!open_) return false;
  if (record < index_first_ || record >= index_first_ + index_loaded_) {
    index_loaded_ = 0;
    index_first_ = record;
    uint32_t got = 0;
    if (!SeekShared(&idx_, record) || !ReadShared(&idx_, index_.data(), kIndexWindow, &got) || got == 0)
      return false;
    index_loaded_ = got;
  }
  const uint8_t* r = index_.data() + (record - index_first_) * kIndexSize;
  *number = bytes::GetU16(r);
  *board = r[2];
  return true;
}

bool HudsonMessageBase::LoadToIndex(uint32_t record, std::string* name) {
  if (!open_) return false;
  if (record < to_first_ || record >= to_first_ + to_loaded_) {
    to_loaded_ = 0;
    to_first_ = record;
    uint32_t got = 0;
    if (!SeekShared(&to_idx_, record) || !ReadShared(&to_idx_, to_index_.data(), kToIndexWindow, &got) ||
        got == 0)
      return false;
    to_loaded_ = got;
  }
  *name = bytes::GetCounted(to_index_.data() + (record - to_first_) * kToIndexSize, 35);
  return true;
}

bool HudsonMessageBase::Matches(uint32_t record, bool by_name) {
  uint16_t number = 0;
  uint8_t board = 0;
  if (!LoadIndex(record, &number, &board) || number == kDeletedNumber) return false;
  if (board_ != 0 && board != board_) return false;
  if (!by_name) return true;
  std::string name;
  if (!LoadToIndex(record, &name)) return false;
  return SameNameIgnoringCase(name, search1_) || SameNameIgnoringCase(name, search2_);
}

void HudsonMessageBase::SeekForward(uint32_t from_record, uint32_t min_number, bool by_name) {
  bool& found = by_name ? search_found_ : seek_found_;
  found = false;
  uint32_t records = 0;
  if (!open_ || !RecordsShared(&idx_, &records)) return;
  for (uint32_t r = from_record; r < records; ++r) {
    if (!Matches(r, by_name)) continue;
    uint16_t number = 0;
    uint8_t board = 0;
    LoadIndex(r, &number, &board);
    if (number < min_number) continue;
    current_ = r;
    found = true;
    return;
  }
}

void HudsonMessageBase::SeekFrom(uint32_t number) { SeekForward(0, number, false); }
void HudsonMessageBase::SeekNext() { SeekForward(current_ + 1, 0, false); }

void HudsonMessageBase::SeekPrevious() {
  seek_found_ = false;
  uint32_t records = 0;
  if (!open_ || current_ == 0 || !RecordsShared(&idx_, &records) || records == 0) return;
  for (uint32_t r = std::min(current_ - 1, records - 1) + 1; r-- > 0;) {
    if (Matches(r, false)) {
      current_ = r;
      seek_found_ = true;
      return;
    }
  }
}

bool HudsonMessageBase::SeekFound() { return seek_found_; }

void HudsonMessageBase::StartNameSearch(std::string_view name1, std::string_view name2) {
  search1_ = std::string(name1.substr(0, std::min<size_t>(35, name1.size())));
  search2_ = std::string(name2.substr(0, std::min<size_t>(35, name2.size())));
  SeekForward(0, 0, true);
}

void HudsonMessageBase::NameSearchNext() { SeekForward(current_ + 1, 0, true); }
bool HudsonMessageBase::NameSearchFound() { return search_found_; }

void HudsonMessageBase::ReadHeader() {
  header_.fill(0);
  orig_point_ = dest_point_ = 0;
  uint32_t got = 0;
  if (!open_ || !SeekShared(&hdr_, current_) || !ReadShared(&hdr_, header_.data(), 1, &got) || got != 1)
    header_.fill(0);
  export_mark_ = (Attr() & (kHudsonNetPending | kHudsonEchoPending)) != 0;
}

void HudsonMessageBase::ReadText() {
  read_pos_ = 0;
  read_first_ = U16(kStartBlock);
  read_blocks_ = U16(kBlockCount);
  loaded_block_ = UINT32_MAX;
}

bool HudsonMessageBase::LoadBlock(uint32_t block) {
  if (loaded_block_ == block) return true;
  uint32_t got = 0;
  if (!open_ || !SeekShared(&txt_, read_first_ + block) || !ReadShared(&txt_, block_.data(), 1, &got) ||
      got != 1)
    return false;
  loaded_block_ = block;
  return true;
}

// Moves the reading position past used-up and empty blocks; a block that
// cannot be read ends the text.
void HudsonMessageBase::SkipEmptyBlocks() {
  while (read_pos_ / kTextBlockSize < read_blocks_) {
    uint32_t block = read_pos_ / kTextBlockSize;
    if (!LoadBlock(block)) {
      read_blocks_ = block;
      return;
    }
    if (read_pos_ % kTextBlockSize < block_[0]) return;
    read_pos_ = (block + 1) * kTextBlockSize;
  }
}

char HudsonMessageBase::NextChar() {
  if (TextEnded()) return 0;
  char c = char(block_[1 + read_pos_ % kTextBlockSize]);
  ++read_pos_;
  return c;
}

bool HudsonMessageBase::TextEnded() {
  SkipEmptyBlocks();
  return read_pos_ / kTextBlockSize >= read_blocks_;
}

std::string HudsonMessageBase::ReadTextLine(uint8_t width) {
  return WrapTextLine(width, char(141), &line_wrapped_);
}

bool HudsonMessageBase::LineWrapped() { return line_wrapped_; }
uint32_t HudsonMessageBase::GetTextPosition() { return read_pos_; }
void HudsonMessageBase::SetTextPosition(uint32_t position) {
  read_pos_ = std::min<uint32_t>(position, read_blocks_ * uint32_t(kTextBlockSize));
}

std::string HudsonMessageBase::GetFrom() { return Counted(kWhoFrom, 35); }
std::string HudsonMessageBase::GetTo() { return Counted(kWhoTo, 35); }
std::string HudsonMessageBase::GetSubject() { return Counted(kSubject, 72); }
uint16_t HudsonMessageBase::GetCost() { return U16(kCost); }
std::string HudsonMessageBase::GetDate() { return Counted(kPostDate, 8); }
std::string HudsonMessageBase::GetTime() { return Counted(kPostTime, 5); }
uint32_t HudsonMessageBase::GetReplyTo() { return U16(kReplyTo); }
uint32_t HudsonMessageBase::GetReplyNext() { return U16(kSeeAlso); }
uint32_t HudsonMessageBase::GetMessageNumber() { return U16(kNumber); }

NetAddress HudsonMessageBase::GetOrigAddress() {
  return {int16_t(header_[kOrigZone]), int16_t(U16(kOrigNet)), int16_t(U16(kOrigNode)), orig_point_};
}

NetAddress HudsonMessageBase::GetDestAddress() {
  return {int16_t(header_[kDestZone]), int16_t(U16(kDestNet)), int16_t(U16(kDestNode)), dest_point_};
}

bool HudsonMessageBase::IsLocal() { return (Attr() & kHudsonLocal); }
bool HudsonMessageBase::IsCrash() { return (NetAttr() & kHudsonCrash); }
bool HudsonMessageBase::IsKillSent() { return (NetAttr() & kHudsonKillSent); }
bool HudsonMessageBase::IsSent() { return (NetAttr() & kHudsonSent); }
bool HudsonMessageBase::IsFileAttach() { return (NetAttr() & kHudsonFileAttach); }
bool HudsonMessageBase::IsReceiptRequest() { return (NetAttr() & kHudsonReceiptRequest); }
bool HudsonMessageBase::IsAuditRequest() { return (NetAttr() & kHudsonAuditRequest); }
bool HudsonMessageBase::IsReceipt() { return (NetAttr() & kHudsonIsReceipt); }
bool HudsonMessageBase::IsFileRequest() { return (NetAttr() & kHudsonFileRequest); }
bool HudsonMessageBase::IsReceived() { return (Attr() & kHudsonReceived); }
bool HudsonMessageBase::IsPrivate() { return (Attr() & kHudsonPrivate); }
bool HudsonMessageBase::IsDeleted() { return (Attr() & kHudsonDeleted); }
bool HudsonMessageBase::IsExportMarked() { return export_mark_; }

uint32_t HudsonMessageBase::GetPosition() { return current_; }
void HudsonMessageBase::SetPosition(uint32_t position) { current_ = position; }
uint16_t HudsonMessageBase::GetBoard() { return header_[kBoard]; }

uint32_t HudsonMessageBase::HighestNumber() {
  uint8_t info[kInfoRecordSize];
  if (open_ && ReadInfo(info)) std::memcpy(info_.data(), info, kInfoRecordSize);
  return InfoU16(kInfoHighest);
}

uint16_t HudsonMessageBase::TotalCount() {
  uint8_t info[kInfoRecordSize];
  if (open_ && ReadInfo(info)) std::memcpy(info_.data(), info, kInfoRecordSize);
  return InfoU16(kInfoActive);
}

uint16_t HudsonMessageBase::LowestNumber() {
  uint8_t info[kInfoRecordSize];
  if (open_ && ReadInfo(info)) std::memcpy(info_.data(), info, kInfoRecordSize);
  return InfoU16(kInfoLowest);
}

uint32_t HudsonMessageBase::ActiveCount() {
  uint16_t total = TotalCount();
  if (board_ < 1 || board_ > 200) return total;
  return InfoU16(BoardActive(board_));
}

uint16_t HudsonMessageBase::IndexCount() {
  if (!path_set_) return 0;
  int32_t size = FileSizeOf(dir_ + "MSGIDX.BBS");
  if (size <= 0) return 0;
  return uint16_t(std::min<int32_t>(size / int32_t(kIndexSize), 65535));
}

Status HudsonMessageBase::RewriteHeader() {
  if (!open_) return status_ = kHudsonDamaged;
  bool took_lock = !locked_;
  if (took_lock && !LockBase()) return status_ = platform::kErrAccessDenied;
  Status result = SeekToRecord(uint16_t(current_));
  if (result == kOk && !WriteShared(&hdr_, header_.data(), 1)) result = LastFileError();
  if (result == kOk) {
    uint8_t name[kToIndexSize] = {};
    bytes::PutCounted(name, 35, (Attr() & kHudsonReceived) ? "* Received *" : GetTo());
    if (!WriteShared(&to_idx_, name, 1)) result = LastFileError();
  }
  to_loaded_ = 0;
  if (took_lock && !UnlockBase() && result == kOk) result = platform::kErrAccessDenied;
  return status_ = result;
}

Status HudsonMessageBase::DeleteMessage() {
  if (!open_) return status_ = kHudsonDamaged;
  bool took_lock = !locked_;
  if (took_lock && !LockBase()) return status_ = platform::kErrAccessDenied;
  uint8_t h[kHudsonHeaderSize];
  uint32_t got = 0;
  Status result = kOk;
  if (!SeekShared(&hdr_, current_) || !ReadShared(&hdr_, h, 1, &got))
    result = LastFileError();
  else if (got != 1)
    result = kHudsonDamaged;
  if (result == kOk && !(h[24] & kHudsonDeleted)) {
    h[24] |= kHudsonDeleted;
    uint8_t r[kIndexSize];
    bytes::PutU16(r, kDeletedNumber);
    r[2] = h[kBoard];
    uint8_t name[kToIndexSize] = {};
    bytes::PutCounted(name, 35, "* Deleted *");
    if (SeekToRecord(uint16_t(current_)) != kOk || !WriteShared(&hdr_, h, 1) || !WriteShared(&idx_, r, 1) ||
        !WriteShared(&to_idx_, name, 1))
      result = LastFileError();
    if (result == kOk) {
      if (uint16_t n = InfoU16(kInfoActive); n > 0) PutInfoU16(kInfoActive, uint16_t(n - 1));
      if (h[kBoard] >= 1 && h[kBoard] <= 200) {
        size_t count = BoardActive(h[kBoard]);
        if (uint16_t n = InfoU16(count); n > 0) PutInfoU16(count, uint16_t(n - 1));
      }
      if (U16(kNumber) == bytes::GetU16(h)) Attr() |= kHudsonDeleted;
    }
  }
  index_loaded_ = to_loaded_ = 0;
  if (took_lock && !UnlockBase() && result == kOk) result = platform::kErrAccessDenied;
  return status_ = result;
}

Status HudsonMessageBase::ReadLastReadRecord(uint16_t user_record, std::array<uint16_t, 200>* record) {
  uint8_t raw[400];
  record->fill(0);
  Status e = ReadBlockAt(dir_ + "LASTREAD.BBS", raw, sizeof raw, uint32_t(user_record) * 400);
  if (e == kOk)
    for (size_t i = 0; i < 200; ++i) (*record)[i] = bytes::GetU16(raw + 2 * i);
  return status_ = e;
}

uint32_t HudsonMessageBase::GetLastRead(uint32_t user_key) {
  if (board_ < 1 || board_ > 200 || user_key > 65535) return 0;
  std::array<uint16_t, 200> record;
  if (ReadLastReadRecord(uint16_t(user_key), &record) != kOk) return 0;
  return record[board_ - 1];
}

void HudsonMessageBase::SetLastRead(uint32_t user_key, uint32_t number) {
  if (board_ < 1 || board_ > 200 || user_key > 65535) return;
  std::string name = dir_ + "LASTREAD.BBS";
  uint32_t end = (user_key + 1) * 400;
  if (FileSizeOf(name) < int32_t(end)) {
    if ((status_ = ExtendFile(name, end)) != kOk) return;
  }
  uint8_t v[2];
  bytes::PutU16(v, uint16_t(number));
  status_ = WriteBlockAt(name, v, 2, user_key * 400 + (board_ - 1) * 2);
}

void HudsonMessageBase::BoardHighNumbers(std::array<uint16_t, 200>* highest) {
  highest->fill(0);
  uint32_t records = 0;
  if (!open_ || !RecordsShared(&idx_, &records)) return;
  for (uint32_t r = 0; r < records; ++r) {
    uint16_t number = 0;
    uint8_t board = 0;
    if (!LoadIndex(r, &number, &board)) break;
    if (number == kDeletedNumber || board < 1 || board > 200) continue;
    (*highest)[board - 1] = std::max((*highest)[board - 1], number);
  }
}

}  // namespace msgbase
