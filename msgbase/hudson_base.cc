#include "msgbase/hudson_base.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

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

// Under the lock, on MSGINFO.BBS open and still empty: a base whose
// creation has not begun or was cut short. The other four files must be
// absent or empty (anything else is a base that lost its InfoRecord); they
// are made where missing, never emptied. The InfoRecord comes last, grown
// to its size as zeros first, so that a creator that dies leaves either an
// empty MSGINFO.BBS or a whole InfoRecord.
Status HudsonMessageBase::CreateUnderLock() {
  uint64_t size = 0;
  if (DosError e = info_file_.file.Size(&size); e != kOk) return e;
  if (size != 0) return kOk;
  const char* order[4] = {"MSGIDX.BBS", "MSGTOIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS"};
  for (const char* name : order) {
    if (FileSizeOf(dir_ + name) > 0) return kHudsonDamaged;
  }
  for (const char* name : order) {
    platform::File f;
    DosError e = f.OpenAppend(dir_ + name);
    if (e == kOk) e = f.Close();
    if (e != kOk) return e;
  }
  info_.fill(0);
  PutInfoU16(kInfoLowest, 1);
  if (DosError e = info_file_.file.Truncate(kInfoRecordSize); e != kOk) return e;
  info_file_.record_size = 1;
  bool stored = SeekShared(&info_file_, kInfoLowest) && WriteShared(&info_file_, info_.data() + kInfoLowest, 2);
  info_file_.record_size = kInfoRecordSize;
  return stored ? kOk : LastFileError();
}

// A base that is missing, or whose files disagree, is looked at again under
// the lock: other nodes create a missing base at the same moment, and a
// writer may have died half-way through a message. The first node to hold
// the lock creates the base; a tail left by a dead writer is mended
// (RepairTail). Only what then still disagrees is damage. MSGINFO.BBS is
// created here only when no file of the base exists.
Status HudsonMessageBase::SettleUnderLock(bool absent) {
  DosError e = kOk;
  if (absent) {
    e = info_file_.file.OpenAppend(info_file_.name);
  } else if (!FileExists(info_file_.name)) {
    return kHudsonDamaged;
  } else if (!ResetShared(&info_file_, kInfoRecordSize)) {
    e = LastFileError();
  }
  if (e != kOk) return e;
  info_file_.record_size = kInfoRecordSize;
  if ((e = LockRegion(&info_file_, kInfoLockOffset, kInfoLockLength)) != kOk) {
    CloseAll();
    return e;
  }
  Status result = CreateUnderLock();
  if (result == kOk && CheckBaseFiles() != kBaseWhole) {
    if (FileSizeOf(info_file_.name) != int32_t(kInfoRecordSize)) result = kHudsonDamaged;
    for (auto [file, size] : {std::pair{&idx_, kIndexSize}, {&to_idx_, kToIndexSize},
                              {&txt_, kTextBlockSize}, {&hdr_, kHudsonHeaderSize}}) {
      if (result == kOk && !(FileExists(file->name) && ResetShared(file, uint32_t(size))))
        result = kHudsonDamaged;
    }
    if (result == kOk && !ReadInfo(info_.data())) result = kHudsonDamaged;
    if (result == kOk) result = RepairTail(nullptr);
    if (result == kOk && CheckBaseFiles() != kBaseWhole) result = kHudsonDamaged;
  }
  UnlockRegion(&info_file_, kInfoLockOffset, kInfoLockLength);
  CloseAll();
  return result;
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

// The counters first, the lowest and highest numbers last: a writer that
// dies in between leaves a highest number below that of its message, which
// tells the next writer to count again (RepairTail).
bool HudsonMessageBase::StoreInfo() {
  info_file_.record_size = 1;
  bool stored = SeekShared(&info_file_, kInfoActive) &&
                WriteShared(&info_file_, info_.data() + kInfoActive, kInfoRecordSize - kInfoActive) &&
                SeekShared(&info_file_, 0) && WriteShared(&info_file_, info_.data(), kInfoActive);
  info_file_.record_size = kInfoRecordSize;
  return stored;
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

// ---------------------------------------------------------------------------
// Mending what a writer that died half-way left behind.
//
// A message is written text first, then its header, index, receiver index,
// export record and the InfoRecord (counters, then the highest number), so
// that whatever instant a writer dies at, the next one can tell from the
// tail of the files what is whole. RepairTail runs under the lock before
// every write and when OpenBase finds the files disagreeing:
// - MSGHDR.BBS leads. A torn header is cut off, and so is a last header
//   whose text blocks are not all in MSGTXT.BBS;
// - MSGIDX.BBS and MSGTOIDX.BBS records past the headers (one at most) are
//   cut off, and missing ones are completed from their headers;
// - text blocks past the end of every header's text are cut off;
// - when the highest number in the InfoRecord lies below that of the last
//   header (the InfoRecord was not stored after it), or headers or index
//   records were cut off, the counters are counted again from MSGIDX.BBS;
//   in the first case the last message's export record is added first if
//   it is missing.
// In the normal case it costs four sizes and one header read.

namespace {

// The text blocks a header covers, as block numbers: [first, end).
uint32_t TextEnd(const uint8_t* h) {
  return uint32_t(bytes::GetU16(h + kStartBlock)) + bytes::GetU16(h + kBlockCount);
}

}  // namespace

Status HudsonMessageBase::RepairTail(uint32_t* records) {
  uint64_t sizes[4] = {0, 0, 0, 0};  // hdr, idx, toidx, txt
  SharedFile* files[4] = {&hdr_, &idx_, &to_idx_, &txt_};
  for (int i = 0; i < 4; ++i) {
    if (DosError e = files[i]->file.Size(&sizes[i]); e != kOk) return e;
  }
  const uint32_t all_headers = uint32_t(std::min<uint64_t>(sizes[0] / kHudsonHeaderSize, UINT32_MAX));
  const uint32_t blocks = uint32_t(std::min<uint64_t>(sizes[3] / kTextBlockSize, UINT32_MAX));
  uint32_t headers = all_headers;
  bool cut_header = false, text_known = true;
  uint8_t h[kHudsonHeaderSize] = {};
  auto read_header = [&](uint32_t record, uint8_t* into) {
    uint32_t got = 0;
    return SeekShared(&hdr_, record) && ReadShared(&hdr_, into, 1, &got) && got == 1;
  };
  if (headers > 0) {
    if (!read_header(headers - 1, h)) return LastFileError();
    if (TextEnd(h) > blocks) {
      // Its text is not all there (an older writer put the text last). A
      // writer that died leaves one such message at most: more is other
      // damage, left as it is.
      uint8_t before[kHudsonHeaderSize] = {};
      if (headers == 1 || (read_header(headers - 2, before) && TextEnd(before) <= blocks)) {
        --headers;
        cut_header = true;
        std::memcpy(h, before, sizeof h);
      } else {
        text_known = false;
      }
    }
  }
  const uint32_t text_end = headers > 0 ? TextEnd(h) : 0;
  if (uint64_t(headers) * kHudsonHeaderSize != sizes[0] && !TruncateShared(&hdr_, headers))
    return LastFileError();
  for (SharedFile* f : {&idx_, &to_idx_}) {
    uint64_t size = f == &idx_ ? sizes[1] : sizes[2];
    // Past the headers: one record of a message cut off above or of a
    // writer that died while cutting its message off again; more is other
    // damage.
    if (size / f->record_size > uint64_t(all_headers) + 1) return kHudsonDamaged;
    if (f == &idx_ && size / kIndexSize > headers) cut_header = true;  // counted, perhaps
    uint32_t have = uint32_t(std::min<uint64_t>(size / f->record_size, headers));
    if (uint64_t(have) * f->record_size != size && !TruncateShared(f, have)) return LastFileError();
    if (have < headers) {
      if (Status e = CompleteIndexes(have, headers, f); e != kOk) return e;
    }
  }
  uint32_t text_blocks = blocks;
  if (text_known && uint64_t(text_end) * kTextBlockSize != sizes[3]) {
    uint32_t end = headers == 0 ? 0 : std::max(text_end, TextEndOfAllHeaders(headers));
    if (uint64_t(end) * kTextBlockSize < sizes[3]) {
      if (!TruncateShared(&txt_, end)) return LastFileError();
      text_blocks = end;
    }
  }
  if (records != nullptr) {
    records[0] = records[1] = records[2] = headers;
    records[3] = text_blocks;
  }
  uint16_t last_number = headers > 0 ? bytes::GetU16(h + kNumber) : 0;
  bool uncounted = last_number > InfoU16(kInfoHighest);
  // The export record before the counters: until the highest number is
  // stored, a mender that dies here leaves the message uncounted for the
  // next one, which adds the export record if it is still missing.
  if (uncounted) {
    if (Status e = ExportIfMissing(headers - 1, h[24]); e != kOk) return e;
  }
  if (cut_header || uncounted) return RecountInfo(last_number);
  return kOk;
}

// Writes the MSGIDX.BBS or MSGTOIDX.BBS records [from_record, headers) from
// their headers, as WriteMessage, DeleteMessage and RewriteHeader would.
Status HudsonMessageBase::CompleteIndexes(uint32_t from_record, uint32_t headers, SharedFile* file) {
  if (!SeekShared(file, from_record)) return LastFileError();
  for (uint32_t r = from_record; r < headers; ++r) {
    uint8_t h[kHudsonHeaderSize];
    uint32_t got = 0;
    if (!SeekShared(&hdr_, r) || !ReadShared(&hdr_, h, 1, &got)) return LastFileError();
    if (got != 1) return kHudsonDamaged;
    bool deleted = (h[24] & kHudsonDeleted) != 0;
    bool written;
    if (file == &idx_) {
      uint8_t rec[kIndexSize];
      bytes::PutU16(rec, deleted ? kDeletedNumber : bytes::GetU16(h + kNumber));
      rec[2] = h[kBoard];
      written = WriteShared(file, rec, 1);
    } else {
      uint8_t rec[kToIndexSize] = {};
      if (deleted)
        bytes::PutCounted(rec, 35, "* Deleted *");
      else if (h[24] & kHudsonReceived)
        bytes::PutCounted(rec, 35, "* Received *");
      else
        std::memcpy(rec, h + kWhoTo, kToIndexSize);
      written = WriteShared(file, rec, 1);
    }
    if (!written) return LastFileError();
  }
  return kOk;
}

// The end of the text of every header together; UINT32_MAX (nothing to
// cut) when one cannot be read.
uint32_t HudsonMessageBase::TextEndOfAllHeaders(uint32_t headers) {
  constexpr uint32_t kWindow = 64;
  std::vector<uint8_t> window(kWindow * kHudsonHeaderSize);
  uint32_t end = 0;
  if (!SeekShared(&hdr_, 0)) return UINT32_MAX;
  for (uint32_t r = 0; r < headers;) {
    uint32_t got = 0;
    if (!ReadShared(&hdr_, window.data(), std::min(kWindow, headers - r), &got) || got == 0) return UINT32_MAX;
    for (uint32_t i = 0; i < got; ++i) end = std::max(end, TextEnd(window.data() + i * kHudsonHeaderSize));
    r += got;
  }
  return end;
}

// The InfoRecord's counters from MSGIDX.BBS: messages (numbers other than
// the deleted mark) in the base and in each board; the highest number never
// goes down. The lowest number is kept.
Status HudsonMessageBase::RecountInfo(uint16_t last_number) {
  uint32_t records = 0;
  if (!RecordsShared(&idx_, &records) || !SeekShared(&idx_, 0)) return LastFileError();
  uint16_t highest = std::max(InfoU16(kInfoHighest), last_number);
  uint32_t active = 0;
  std::array<uint32_t, 200> boards{};
  for (uint32_t r = 0; r < records;) {
    uint32_t got = 0;
    if (!ReadShared(&idx_, index_.data(), std::min<uint32_t>(kIndexWindow, records - r), &got)) return LastFileError();
    if (got == 0) break;
    for (uint32_t i = 0; i < got; ++i) {
      const uint8_t* rec = index_.data() + i * kIndexSize;
      uint16_t number = bytes::GetU16(rec);
      if (number == kDeletedNumber) continue;
      ++active;
      highest = std::max(highest, number);
      if (rec[2] >= 1 && rec[2] <= 200) ++boards[rec[2] - 1];
    }
    r += got;
  }
  index_loaded_ = 0;
  PutInfoU16(kInfoHighest, highest);
  PutInfoU16(kInfoActive, uint16_t(std::min<uint32_t>(active, 65535)));
  for (unsigned b = 1; b <= 200; ++b) PutInfoU16(BoardActive(b), uint16_t(std::min<uint32_t>(boards[b - 1], 65535)));
  return StoreInfo() ? kOk : LastFileError();
}

// The export record of a message whose writer died before storing it.
Status HudsonMessageBase::ExportIfMissing(uint32_t record, uint8_t attr) {
  const char* name = (attr & kHudsonEchoPending) ? "ECHOMAIL.BBS" : (attr & kHudsonNetPending) ? "NETMAIL.BBS" : nullptr;
  if (name == nullptr) return kOk;
  int32_t size = FileSizeOf(dir_ + name);
  if (size >= 2) {
    uint8_t last[2];
    if (ReadBlockAt(dir_ + name, last, 2, uint32_t(size / 2 - 1) * 2) == kOk && bytes::GetU16(last) == record)
      return kOk;
  }
  return AppendExportIndex(name, uint16_t(record));
}

// Cuts the four files back to their record counts before the write, the
// headers first (a writer that dies while doing so leaves a tail that
// RepairTail cuts off), and puts back the InfoRecord as it was.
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
  // What a writer that died half-way left is mended first, so that this
  // message's number and place follow the last whole message.
  // Records before the write, in the order hdr, toidx, idx, txt, each
  // file positioned at its end.
  uint32_t records[4] = {0, 0, 0, 0};
  Status result = RepairTail(records);
  SharedFile* files[4] = {&hdr_, &to_idx_, &idx_, &txt_};
  for (int i = 0; i < 4 && result == kOk; ++i) {
    if (!SeekShared(files[i], records[i])) result = LastFileError();
  }
  uint8_t saved_info[kInfoRecordSize];
  std::memcpy(saved_info, info_.data(), kInfoRecordSize);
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
    // The order RepairTail relies on: text, header, indexes, export record,
    // InfoRecord.
    if (!WriteShared(&txt_, text_.data(), cur_block_)) result = LastFileError();
  }
  if (result == kOk && !WriteShared(&hdr_, header_.data(), 1)) result = LastFileError();
  if (result == kOk) {
    uint8_t r[kIndexSize];
    bytes::PutU16(r, U16(kNumber));
    r[2] = header_[kBoard];
    if (!WriteShared(&idx_, r, 1)) result = LastFileError();
  }
  if (result == kOk && !WriteShared(&to_idx_, header_.data() + kWhoTo, 1)) result = LastFileError();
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
