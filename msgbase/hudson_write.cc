// Writing a Hudson base: the message being built, its text blocks and the
// order in which a message is stored; rewriting and deleting a header; the
// last-read records.
#include "msgbase/hudson_base.h"

#include <cstring>

#include "msgbase/datetime.h"
#include "os/bytes.h"

namespace msgbase {

using namespace hudson_header;
using platform::kOk;

void HudsonMessageBase::StartMessage() {
  cur_block_ = 1;
  cur_count_ = 0;
  text_full_ = false;
  text_.fill(0);
  header_.fill(0);
  export_mark_ = false;
  PackedDateTime now = PackedNow();
  message_ = {};
  message_.time = Cut(TimeText(now), kTimeCapacity);
  message_.date = Cut(DateText(now), kDateCapacity);
  message_.to = message_.from = message_.subject = "* Blank *";
  // The record as the setters' values go onto it: what lies past a counted
  // string's length stays from here.
  StoreMessageHeader();
  line_end_ = true;
}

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
  const bool created = !FileExists(f.name);
  if (!created) {
    if (!ResetShared(&f, 2)) return LastFileError();
  } else {
    if ((e = f.file.OpenAppend(f.name)) != kOk) return e;
    f.record_size = 2;
  }
  // A new file's entry on disk first: its record must not outlive it.
  if (created && !FlushDirectoryOf(f.name)) e = LastFileError();
  // At the end of the last whole record: a torn one is written over.
  uint32_t records = 0;
  if (!RecordsShared(&f, &records) || !SeekShared(&f, records)) e = LastFileError();
  if (e == kOk) {
    uint8_t r[2];
    bytes::PutU16(r, record);
    if (!WriteShared(&f, r, 1)) {
      e = LastFileError();
      TruncateShared(&f, records);  // no half record for the mail processor
    } else if (!FlushFile(&f)) {
      e = LastFileError();
    }
  }
  DosError c = f.file.Close();
  return e != kOk ? e : c;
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
  text_blocks_ = blocks;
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
  StoreMessageHeader();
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
  if (result == kOk) text_blocks_ = records[3];
  uint8_t saved_info[kInfoRecordSize];
  std::memcpy(saved_info, info_.data(), kInfoRecordSize);
  // Another writer may have grown the text since the check above.
  // So may the numbers have run out: 65535 in MSGIDX.BBS marks a deleted
  // message, so 65534 is the last number a message can have, and a number
  // that wrapped to 0 would repeat the first message's.
  if (result == kOk && (records[3] > kMaxTextBlocks || records[0] > 65535 ||
                        InfoU16(kInfoHighest) >= kHudsonDeletedNumber - 1))
    result = kHudsonFull;
  bool appending = false;
  uint32_t header_record = records[0];
  if (result == kOk) {
    PutU16Field(kStartBlock, uint16_t(records[3]));
    uint16_t highest = uint16_t(InfoU16(kInfoHighest) + 1);
    PutInfoU16(kInfoHighest, highest);
    PutU16Field(kNumber, highest);
    PutInfoU16(kInfoActive, uint16_t(InfoU16(kInfoActive) + 1));
    PutInfoU16(InfoBoardActive(board_), uint16_t(InfoU16(InfoBoardActive(board_)) + 1));
    appending = true;
  }
  // The write order, which RepairTail relies on: text, header, index,
  // receiver index, export record, InfoRecord (counters, then the numbers).
  // Each step is synced before the next is written, so that a power loss
  // leaves the disk as a writer killed between two steps would.
  uint8_t index[kIndexSize];
  bytes::PutU16(index, U16(kNumber));
  index[2] = header_[kBoard];
  const struct {
    SharedFile* file;
    const uint8_t* record;
    uint32_t records;
  } steps[] = {{&txt_, text_.data(), cur_block_},
               {&hdr_, header_.data(), 1},
               {&idx_, index, 1},
               {&to_idx_, header_.data() + kWhoTo, 1}};
  for (const auto& step : steps) {
    if (result == kOk && !(WriteShared(step.file, step.record, step.records) && FlushFile(step.file)))
      result = LastFileError();
  }
  if (result == kOk && export_mark_ && mail_type_ != MailType::kLocal)
    result = AppendExportIndex(mail_type_ == MailType::kEcho ? "ECHOMAIL.BBS" : "NETMAIL.BBS",
                               uint16_t(header_record));
  if (took_lock) {
    if (result == kOk && !StoreInfo(true)) result = platform::kErrAccessDenied;
    if (result != kOk && appending) {
      RollBack(records, saved_info);
      StoreInfo();
    }
    if (ReleaseLock() != kOk && result == kOk) result = platform::kErrAccessDenied;
  } else if (result != kOk && appending) {
    RollBack(records, saved_info);
  } else if (result == kOk) {
    message_unsynced_ = true;
  }
  index_loaded_ = to_loaded_ = 0;
  if (result == kOk) {
    current_ = header_record;
    text_blocks_ = records[3] + cur_block_;
  }
  return status_ = result;
}


Status HudsonMessageBase::RewriteHeader() {
  if (!open_) return status_ = kHudsonDamaged;
  bool took_lock = !locked_;
  if (took_lock && !LockBase()) return status_ = platform::kErrAccessDenied;
  StoreMessageHeader();
  Status result = SeekToRecord(uint16_t(current_));
  if (result == kOk && !WriteShared(&hdr_, header_.data(), 1)) result = LastFileError();
  if (result == kOk) {
    uint8_t name[kToIndexSize] = {};
    bytes::PutCounted(name, kNameCapacity, (Attr() & kHudsonReceived) ? "* Received *" : GetTo());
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
  if (result == kOk && !(h[kAttributes] & kHudsonDeleted)) {
    h[kAttributes] |= kHudsonDeleted;
    uint8_t r[kIndexSize];
    bytes::PutU16(r, kHudsonDeletedNumber);
    r[2] = h[kBoard];
    uint8_t name[kToIndexSize] = {};
    bytes::PutCounted(name, kNameCapacity, "* Deleted *");
    if (SeekToRecord(uint16_t(current_)) != kOk || !WriteShared(&hdr_, h, 1) || !WriteShared(&idx_, r, 1) ||
        !WriteShared(&to_idx_, name, 1))
      result = LastFileError();
    if (result == kOk) {
      if (uint16_t n = InfoU16(kInfoActive); n > 0) PutInfoU16(kInfoActive, uint16_t(n - 1));
      if (h[kBoard] >= 1 && h[kBoard] <= 200) {
        size_t count = InfoBoardActive(h[kBoard]);
        if (uint16_t n = InfoU16(count); n > 0) PutInfoU16(count, uint16_t(n - 1));
      }
      if (U16(kNumber) == bytes::GetU16(h)) Attr() |= kHudsonDeleted;
    }
  }
  index_loaded_ = to_loaded_ = 0;
  if (took_lock && !UnlockBase() && result == kOk) result = platform::kErrAccessDenied;
  return status_ = result;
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


}  // namespace msgbase
