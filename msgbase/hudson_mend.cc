// Mending a Hudson base: creating a missing one under the lock, and what a
// writer that died half-way left behind.
#include "msgbase/hudson_base.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "os/bytes.h"

namespace msgbase {

using namespace hudson_header;
using platform::kOk;

// Mending what a writer that died half-way left behind.
//
// A message is written text first, then its header, index, receiver index,
// export record and the InfoRecord (counters, then the highest number),
// each synced before the next, so that whatever instant a writer dies at,
// or the power fails, the next one can tell from the tail of the files what
// is whole. RepairTail runs under the lock before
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
  // Each mend is synced before the next is written, as a message's steps.
  if (uint64_t(headers) * kHudsonHeaderSize != sizes[0] && !(TruncateShared(&hdr_, headers) && FlushFile(&hdr_)))
    return LastFileError();
  for (SharedFile* f : {&idx_, &to_idx_}) {
    uint64_t size = f == &idx_ ? sizes[1] : sizes[2];
    // Past the headers: one record of a message cut off above or of a
    // writer that died while cutting its message off again; more is other
    // damage.
    if (size / f->record_size > uint64_t(all_headers) + 1) return kHudsonDamaged;
    if (f == &idx_ && size / kIndexSize > headers) cut_header = true;  // counted, perhaps
    uint32_t have = uint32_t(std::min<uint64_t>(size / f->record_size, headers));
    if (uint64_t(have) * f->record_size != size && !(TruncateShared(f, have) && FlushFile(f)))
      return LastFileError();
    if (have < headers) {
      if (Status e = CompleteIndexes(have, headers, f); e != kOk) return e;
      if (!FlushFile(f)) return LastFileError();
    }
  }
  uint32_t text_blocks = blocks;
  if (text_known && uint64_t(text_end) * kTextBlockSize != sizes[3]) {
    uint32_t end = headers == 0 ? 0 : std::max(text_end, TextEndOfAllHeaders(headers));
    if (uint64_t(end) * kTextBlockSize < sizes[3]) {
      if (!(TruncateShared(&txt_, end) && FlushFile(&txt_))) return LastFileError();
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
    if (Status e = ExportIfMissing(headers - 1, h[kAttributes]); e != kOk) return e;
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
    bool deleted = (h[kAttributes] & kHudsonDeleted) != 0;
    bool written;
    if (file == &idx_) {
      uint8_t rec[kIndexSize];
      bytes::PutU16(rec, deleted ? kHudsonDeletedNumber : bytes::GetU16(h + kNumber));
      rec[2] = h[kBoard];
      written = WriteShared(file, rec, 1);
    } else {
      uint8_t rec[kToIndexSize] = {};
      if (deleted)
        bytes::PutCounted(rec, kNameCapacity, "* Deleted *");
      else if (h[kAttributes] & kHudsonReceived)
        bytes::PutCounted(rec, kNameCapacity, "* Received *");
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
      if (number == kHudsonDeletedNumber) continue;
      ++active;
      highest = std::max(highest, number);
      if (rec[2] >= 1 && rec[2] <= 200) ++boards[rec[2] - 1];
    }
    r += got;
  }
  index_loaded_ = 0;
  PutInfoU16(kInfoHighest, highest);
  PutInfoU16(kInfoActive, uint16_t(std::min<uint32_t>(active, 65535)));
  for (unsigned b = 1; b <= 200; ++b) PutInfoU16(InfoBoardActive(b), uint16_t(std::min<uint32_t>(boards[b - 1], 65535)));
  return StoreInfo(true) ? kOk : LastFileError();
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
  // The four files on disk before the InfoRecord that makes them a base.
  if (!FlushDirectoryOf(info_file_.name)) return LastFileError();
  info_.fill(0);
  PutInfoU16(kInfoLowest, 1);
  if (DosError e = info_file_.file.Truncate(kInfoRecordSize); e != kOk) return e;
  // The whole record over the zeros: which of the two reaches the disk
  // first, the file is empty or an InfoRecord.
  info_file_.record_size = kInfoRecordSize;
  bool stored = SeekShared(&info_file_, 0) && WriteShared(&info_file_, info_.data(), 1) && FlushFile(&info_file_);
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
    // Its entry on disk before the other files': they without it would be
    // a damaged base.
    e = info_file_.file.OpenAppend(info_file_.name);
    if (e == kOk && !FlushDirectoryOf(info_file_.name)) e = LastFileError();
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


}  // namespace msgbase
