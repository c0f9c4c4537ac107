// Reading a Hudson base: seeks and name searches over the indexes, the
// current message's header and text, the counters and last-read records.
#include "msgbase/hudson_base.h"

#include <algorithm>
#include <cstring>

#include "msgbase/text_routines.h"
#include "os/bytes.h"

namespace msgbase {

using namespace hudson_header;
using platform::kOk;

// Serves one record from a window over MSGIDX.BBS covering [index_first_, index_first_ +
// index_loaded_). A miss reloads the window starting at the asked record, so forward scans read
// the file once per window while a backward step past its start reads again. On false the outputs
// are left untouched.
bool HudsonMessageBase::LoadIndex(uint32_t record, uint16_t* number, uint8_t* board) {
  if (!open_) return false;
  if (record < index_first_ || record >= index_first_ + index_loaded_) {
    // Emptied before the read, so a failed one cannot leave old records answering for the new
    // index_first_.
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
  *name = bytes::GetCounted(to_index_.data() + (record - to_first_) * kToIndexSize, kNameCapacity);
  return true;
}

// Board 0 in board_ accepts every board. The name comes last because it needs a second file.
// CompleteIndexes puts "* Received *" in place of the addressee, so such a record no longer
// matches by that name.
bool HudsonMessageBase::Matches(uint32_t record, bool by_name) {
  uint16_t number = 0;
  uint8_t board = 0;
  if (!LoadIndex(record, &number, &board) || number == kHudsonDeletedNumber) return false;
  if (board_ != 0 && board != board_) return false;
  if (!by_name) return true;
  std::string name;
  if (!LoadToIndex(record, &name)) return false;
  return SameNameIgnoringCase(name, search1_) || SameNameIgnoringCase(name, search2_);
}

// Tests records one by one and moves current_ only on a hit; a miss clears the flag and keeps the
// position. With numbers 48, deleted, 52, SeekFrom(50) stops at record 2. Name searches and plain
// seeks have separate flags but share current_.
void HudsonMessageBase::SeekForward(uint32_t from_record, uint32_t min_number, bool by_name) {
  bool& found = by_name ? search_found_ : seek_found_;
  found = false;
  uint32_t records = 0;
  if (!open_ || !RecordsShared(&idx_, &records)) return;
  for (uint32_t r = from_record; r < records; ++r) {
    if (!Matches(r, by_name)) continue;
    uint16_t number = 0;
    uint8_t board = 0;
    // The result needs no check: Matches has just loaded this record, and the name lookup uses its
    // own window.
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
  // The start is clamped in case the index is now shorter: with current_ 10 and 4 records, r
  // starts at 4 and the first record tested is 3. Testing before decrementing lets the unsigned r
  // reach record 0 and then stop.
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
  search1_ = std::string(name1.substr(0, std::min(kNameCapacity, name1.size())));
  search2_ = std::string(name2.substr(0, std::min(kNameCapacity, name2.size())));
  SeekForward(0, 0, true);
}

// Continues from current_, so a seek or SetPosition made in between also moves where the name
// search resumes.
void HudsonMessageBase::NameSearchNext() { SeekForward(current_ + 1, 0, true); }
bool HudsonMessageBase::NameSearchFound() { return search_found_; }

void HudsonMessageBase::ReadHeader() {
  header_.fill(0);
  uint32_t got = 0;
  // A failed or short read may have left part of a record in header_, hence the second clearing.
  if (!open_ || !SeekShared(&hdr_, current_) || !ReadShared(&hdr_, header_.data(), 1, &got) || got != 1)
    header_.fill(0);
  LoadMessageHeader();
  export_mark_ = (Attr() & (kHudsonNetPending | kHudsonEchoPending)) != 0;
}

// Call after ReadHeader, whose header gives the block range. No text is read yet; blocks are
// loaded on demand.
void HudsonMessageBase::ReadText() {
  read_pos_ = 0;
  read_first_ = U16(kStartBlock);
  read_blocks_ = U16(kBlockCount);
  // Block numbers count from the message's own start, so without this reset block 0 of the
  // previous message would pass for block 0 of this one.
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
      // Shortening the count makes TextEnded true from here on, until ReadText sets it again.
      read_blocks_ = block;
      return;
    }
    // The first byte of a block is its count of used characters. Positions advance by whole blocks
    // regardless: in block 1 holding 10 characters, offset 10 jumps to 2 * kTextBlockSize.
    if (read_pos_ % kTextBlockSize < block_[0]) return;
    read_pos_ = (block + 1) * kTextBlockSize;
  }
}

// Returns 0 at the end, which a zero byte in the text also gives; TextEnded tells them apart. That
// call also loads the block read below.
char HudsonMessageBase::NextChar() {
  if (TextEnded()) return 0;
  char c = char(block_[1 + read_pos_ % kTextBlockSize]);
  ++read_pos_;
  return c;
}

// Not a pure query: it may load a block and move read_pos_ forward.
bool HudsonMessageBase::TextEnded() {
  SkipEmptyBlocks();
  return read_pos_ / kTextBlockSize >= read_blocks_;
}

std::string HudsonMessageBase::ReadTextLine(uint8_t width) {
  return WrapTextLine(width, char(141), &line_wrapped_);
}

bool HudsonMessageBase::LineWrapped() { return line_wrapped_; }
// Includes the unused tail of each block passed, so it is a place to return to, not a count of
// characters.
uint32_t HudsonMessageBase::GetTextPosition() { return read_pos_; }
void HudsonMessageBase::SetTextPosition(uint32_t position) {
  read_pos_ = std::min<uint32_t>(position, read_blocks_ * uint32_t(kTextBlockSize));
}

std::string HudsonMessageBase::GetFrom() { return message_.from; }
std::string HudsonMessageBase::GetTo() { return message_.to; }
std::string HudsonMessageBase::GetSubject() { return message_.subject; }
uint16_t HudsonMessageBase::GetCost() { return message_.cost; }
std::string HudsonMessageBase::GetDate() { return message_.date; }
std::string HudsonMessageBase::GetTime() { return message_.time; }
uint32_t HudsonMessageBase::GetReplyTo() { return message_.reply_to; }
uint32_t HudsonMessageBase::GetReplyNext() { return message_.reply_next; }
uint32_t HudsonMessageBase::GetMessageNumber() { return U16(kNumber); }
NetAddress HudsonMessageBase::GetOrigAddress() { return message_.orig; }
NetAddress HudsonMessageBase::GetDestAddress() { return message_.dest; }
bool HudsonMessageBase::IsLocal() { return message_.local; }
bool HudsonMessageBase::IsCrash() { return message_.crash; }
bool HudsonMessageBase::IsKillSent() { return message_.kill_sent; }
bool HudsonMessageBase::IsSent() { return message_.sent; }
bool HudsonMessageBase::IsFileAttach() { return message_.file_attach; }
bool HudsonMessageBase::IsReceiptRequest() { return message_.receipt_request; }
bool HudsonMessageBase::IsAuditRequest() { return message_.audit_request; }
bool HudsonMessageBase::IsReceipt() { return message_.is_receipt; }
bool HudsonMessageBase::IsFileRequest() { return message_.file_request; }
bool HudsonMessageBase::IsReceived() { return message_.received; }
bool HudsonMessageBase::IsPrivate() { return message_.is_private; }
bool HudsonMessageBase::IsDeleted() { return (Attr() & kHudsonDeleted); }
bool HudsonMessageBase::IsExportMarked() { return export_mark_; }

uint32_t HudsonMessageBase::GetPosition() { return current_; }
// Not checked against the index, and the header in memory stays the old one until ReadHeader.
void HudsonMessageBase::SetPosition(uint32_t position) { current_ = position; }
uint16_t HudsonMessageBase::GetBoard() { return header_[kBoard]; }

uint32_t HudsonMessageBase::HighestNumber() {
  uint8_t info[kInfoRecordSize];
  // Read into a local buffer first, so a failed read keeps the last known counters.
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
  // Called even when a board is selected, because it refreshes info_ before the board's counter is
  // taken from it.
  uint16_t total = TotalCount();
  if (board_ < 1 || board_ > 200) return total;
  return InfoU16(InfoBoardActive(board_));
}

// Works from the file size, so the base need not be open, and deleted records count too.
uint16_t HudsonMessageBase::IndexCount() {
  if (!path_set_) return 0;
  int32_t size = FileSizeOf(dir_ + "MSGIDX.BBS");
  if (size <= 0) return 0;
  return uint16_t(std::min<int32_t>(size / int32_t(kIndexSize), 65535));
}


Status HudsonMessageBase::ReadLastReadRecord(uint16_t user_record, std::array<uint16_t, 200>* record) {
  uint8_t raw[400];
  record->fill(0);
  // One 400-byte record per user, two bytes per board: user 3 starts at byte 1200, and board 5
  // lies at 1208.
  Status e = ReadBlockAt(dir_ + "LASTREAD.BBS", raw, sizeof raw, uint32_t(user_record) * 400);
  if (e == kOk)
    for (size_t i = 0; i < 200; ++i) (*record)[i] = bytes::GetU16(raw + 2 * i);
  return status_ = e;
}

uint32_t HudsonMessageBase::GetLastRead(uint32_t user_key) {
  // The key is checked before narrowing, as 65536 would otherwise become user 0. A result of 0
  // also stands for a failed read.
  if (board_ < 1 || board_ > 200 || user_key > 65535) return 0;
  std::array<uint16_t, 200> record;
  if (ReadLastReadRecord(uint16_t(user_key), &record) != kOk) return 0;
  return record[board_ - 1];
}


void HudsonMessageBase::BoardHighNumbers(std::array<uint16_t, 200>* highest) {
  highest->fill(0);
  uint32_t records = 0;
  if (!open_ || !RecordsShared(&idx_, &records)) return;
  for (uint32_t r = 0; r < records; ++r) {
    uint16_t number = 0;
    uint8_t board = 0;
    if (!LoadIndex(r, &number, &board)) break;
    // The board range check also keeps the array index below within its 200 entries.
    if (number == kHudsonDeletedNumber || board < 1 || board > 200) continue;
    (*highest)[board - 1] = std::max((*highest)[board - 1], number);
  }
}

}  // namespace msgbase
