// A Hudson message base: up to 200 boards in one directory.
//
//   MSGINFO.BBS   one 406-byte InfoRecord: 0 lowest number, 2 highest
//                 number, 4 messages in the base, 6 200 board counts
//                 (board 1 first); all 16-bit
//   MSGHDR.BBS    187-byte headers, one per message, in the order written:
//                 0 number, 2 reply-to, 4 first reply, 6 times read,
//                 8 first text block, 10 text blocks, 12 dest net, 14 dest
//                 node, 16 orig net, 18 orig node, 20 dest zone (8-bit),
//                 21 orig zone (8-bit), 22 cost, 24 message attributes,
//                 25 net attributes, 26 board, 27 post time (counted, 5),
//                 33 post date (counted, 8), 42 receiver (counted, 35),
//                 78 sender (counted, 35), 114 subject (counted, 72)
//   MSGIDX.BBS    3 bytes per header: number (65535 once deleted), board
//   MSGTOIDX.BBS  36 bytes per header: the receiver as in the header
//                 ("* Deleted *" / "* Received *" after those changes)
//   MSGTXT.BBS    256-byte text blocks, each a counted string of 255
//   ECHOMAIL.BBS, NETMAIL.BBS   2-byte header record numbers to export
//   LASTREAD.BBS  400 bytes per user: last read number of each board
//
// The write lock is bytes 406 and 407 of MSGINFO.BBS, just past the
// InfoRecord: message-base libraries lock 406, editors and host BBSes lock
// 407, and holding both keeps us exclusive against either. Reading the
// InfoRecord never touches them. Files are found under either case.
//
// Statuses: DOS-style codes of the file layer; 5 when the write lock
// cannot be taken or released; kHudsonDamaged, kHudsonFull,
// kHudsonBadBoard; 1 when the InfoRecord cannot be read at open.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "msgbase/message_base.h"
#include "msgbase/shared_file.h"
#include "os/bytes.h"

namespace msgbase {

constexpr Status kHudsonDamaged = 5000;   // files missing or sizes disagree
constexpr Status kHudsonFull = 99;        // MSGTXT.BBS past 65,280 blocks,
                                          // or number 65534 given out (65535
                                          // marks a deleted message)
constexpr Status kHudsonBadBoard = 5001;  // board outside 1..200

constexpr size_t kInfoRecordSize = 406;
// Fields of the InfoRecord (MSGINFO.BBS), all 16-bit.
constexpr size_t kInfoLowest = 0;       // lowest message number
constexpr size_t kInfoHighest = 2;      // highest message number
constexpr size_t kInfoActive = 4;       // messages in the base
constexpr size_t kInfoBoardActive = 6;  // 200 counts, board 1 first
// The InfoRecord's count of messages in a board (1..200).
constexpr size_t InfoBoardActive(unsigned board) { return kInfoBoardActive + 2 * (board - 1); }

constexpr size_t kHudsonHeaderSize = 187;
// Fields of the HudsonHeader (MSGHDR.BBS).
namespace hudson_header {
constexpr size_t kNumber = 0, kReplyTo = 2, kSeeAlso = 4, kTimesRead = 6, kStartBlock = 8, kBlockCount = 10,
                 kDestNet = 12, kDestNode = 14, kOrigNet = 16, kOrigNode = 18, kDestZone = 20, kOrigZone = 21,
                 kCost = 22, kAttributes = 24, kNetAttributes = 25, kBoard = 26, kPostTime = 27, kPostDate = 33,
                 kWhoTo = 42, kWhoFrom = 78, kSubject = 114;
// Capacities of its counted strings.
constexpr size_t kTimeCapacity = 5, kDateCapacity = 8, kNameCapacity = 35, kSubjectCapacity = 72;
}  // namespace hudson_header
// The number MSGIDX.BBS gives a deleted message.
constexpr uint16_t kHudsonDeletedNumber = 65535;
constexpr size_t kTextBlockSize = 256;
constexpr size_t kToIndexSize = 36;
constexpr size_t kIndexSize = 3;
constexpr size_t kTextBlocks = 64;
constexpr size_t kIndexWindow = 250;
constexpr size_t kToIndexWindow = 100;
constexpr uint32_t kMaxTextBlocks = 65280;
constexpr uint32_t kInfoLockOffset = 406;
constexpr uint32_t kInfoLockLength = 2;

// Message attribute bits (byte 24) and net attribute bits (byte 25).
constexpr uint8_t kHudsonDeleted = 1;
constexpr uint8_t kHudsonNetPending = 2;
constexpr uint8_t kHudsonNetMail = 4;
constexpr uint8_t kHudsonPrivate = 8;
constexpr uint8_t kHudsonReceived = 16;
constexpr uint8_t kHudsonEchoPending = 32;
constexpr uint8_t kHudsonLocal = 64;
constexpr uint8_t kHudsonKillSent = 1;
constexpr uint8_t kHudsonSent = 2;
constexpr uint8_t kHudsonFileAttach = 4;
constexpr uint8_t kHudsonCrash = 8;
constexpr uint8_t kHudsonReceiptRequest = 16;
constexpr uint8_t kHudsonAuditRequest = 32;
constexpr uint8_t kHudsonIsReceipt = 64;
constexpr uint8_t kHudsonFileRequest = 128;

// Results of CheckBaseFiles.
constexpr uint8_t kBaseWhole = 0;
constexpr uint8_t kBaseAbsent = 1;
constexpr uint8_t kBaseDamaged = 2;

class HudsonMessageBase : public MessageBase {
 public:
  // The working buffers are part of the object: construction cannot fail
  // but for want of memory, which New reports.
  HudsonMessageBase();
  ~HudsonMessageBase() override;

  // A new object on the heap; nullptr when memory for it is lacking.
  static std::unique_ptr<HudsonMessageBase> New();

  // Drops the message being built. Files are not closed: CloseBase first.
  void Destroy() override;
  // First three characters: the board number ("007"); the rest: the
  // directory, of which 255 characters count, '/' appended unless empty or
  // already there.
  void SetPath(std::string_view path) override;
  // Opens the five files. A base that is missing or whose files disagree
  // is looked at again under the lock: the first node to hold it creates a
  // missing base (without ever emptying a file that another program made
  // meanwhile), and a tail that a writer who died half-way left is mended
  // (see WriteMessage). What still disagrees then gives kHudsonDamaged.
  Status OpenBase() override;
  Status CloseBase() override;
  // Creates the five files, emptying existing ones, with an empty
  // InfoRecord (lowest number 1). No lock is taken.
  Status CreateBase(uint16_t max_messages, uint16_t max_days) override;
  bool LockBase() override;
  bool UnlockBase() override;

  // Fills 255-character blocks. Text past the 64 blocks (16,320
  // characters) is dropped; the stored text still ends with a carriage
  // return.
  void AddChar(char c) override;
  // Under the lock: first what a writer who died half-way left is mended
  // (a torn or unindexed tail cut off or completed from its header, the
  // InfoRecord counted again when it missed the last message); then text
  // blocks, header, index, receiver index and export index appended, in
  // that order, and the InfoRecord counters raised (the highest number
  // stored last), each step synced to disk before the next (the InfoRecord
  // at UnlockBase when the caller holds the lock). On any failure, a sync
  // the disk refuses included, everything appended is cut off again and
  // the counters stay, so the base is as it was. A board outside 1..200
  // gives kHudsonBadBoard, nothing written.
  Status WriteMessage() override;

  char NextChar() override;
  bool TextEnded() override;
  std::string ReadTextLine(uint8_t width) override;
  bool LineWrapped() override;

  std::string GetFrom() override;
  std::string GetTo() override;
  std::string GetSubject() override;
  uint16_t GetCost() override;
  std::string GetDate() override;
  std::string GetTime() override;
  uint32_t GetReplyTo() override;
  uint32_t GetReplyNext() override;
  uint32_t GetMessageNumber() override;
  NetAddress GetOrigAddress() override;
  NetAddress GetDestAddress() override;
  bool IsLocal() override;
  bool IsCrash() override;
  bool IsKillSent() override;
  bool IsSent() override;
  bool IsFileAttach() override;
  bool IsReceiptRequest() override;
  bool IsAuditRequest() override;
  bool IsReceipt() override;
  bool IsFileRequest() override;
  bool IsReceived() override;
  bool IsPrivate() override;
  bool IsDeleted() override;
  bool IsExportMarked() override;

  // Positions are header record numbers (from 0).
  uint32_t GetPosition() override;
  void SetPosition(uint32_t position) override;
  void ReadHeader() override;
  void ReadText() override;
  void StartMessage() override;
  // Seeks and name searches stay in this object's board (all boards when
  // the board number is 0) and skip deleted messages.
  void SeekFrom(uint32_t number) override;
  void SeekNext() override;
  void SeekPrevious() override;
  bool SeekFound() override;
  void StartNameSearch(std::string_view name1, std::string_view name2) override;
  void NameSearchNext() override;
  bool NameSearchFound() override;
  // The InfoRecord's highest number, as now on disk.
  uint32_t HighestNumber() override;
  void SetMailType(MailType type) override;
  uint16_t GetBoard() override;
  Status RewriteHeader() override;
  Status DeleteMessage() override;
  void MarkForExport(bool on) override;
  // Messages in this object's board (the whole base for board 0).
  uint32_t ActiveCount() override;
  // The user key is the user's record number in LASTREAD.BBS.
  uint32_t GetLastRead(uint32_t user_key) override;
  void SetLastRead(uint32_t user_key, uint32_t number) override;
  uint32_t GetTextPosition() override;
  void SetTextPosition(uint32_t position) override;

  // The class's own operations.
  // MSGIDX.BBS, MSGTOIDX.BBS, MSGTXT.BBS and MSGHDR.BBS at the end of
  // their last whole record (a torn record is written over); first error.
  virtual Status SeekAllToEnd();
  virtual Status SeekToRecord(uint16_t record);
  // 0 whole, 1 no base (none of the five files), 2 damaged (some missing,
  // MSGINFO.BBS not 406 bytes, or record counts disagreeing).
  virtual uint8_t CheckBaseFiles();
  virtual Status AppendExportIndex(std::string_view file_name, uint16_t record);
  virtual uint16_t IndexCount();
  virtual uint16_t TotalCount();
  virtual uint16_t LowestNumber();
  virtual Status ReadLastReadRecord(uint16_t user_record, std::array<uint16_t, 200>* record);
  virtual void BoardHighNumbers(std::array<uint16_t, 200>* highest);

  uint16_t Board() const { return board_; }
  const std::string& Directory() const { return dir_; }
  Status LastStatus() const { return status_; }
  // The text blocks in MSGTXT.BBS as the last WriteMessage found them
  // under the lock, its own message included when it was stored: for the
  // warning of a board that nears kMaxTextBlocks and the note of one that
  // is full.
  uint32_t TextBlocks() const { return text_blocks_; }

 private:
  bool ReadInfo(uint8_t* info);
  bool StoreInfo(bool durable = false);
  DosError ReleaseLock();
  Status CreateUnderLock();
  Status SettleUnderLock(bool absent);
  // Record counts after it (hdr, toidx, idx, txt) into `records` unless null.
  Status RepairTail(uint32_t* records);
  Status CompleteIndexes(uint32_t from_record, uint32_t headers, SharedFile* file);
  uint32_t TextEndOfAllHeaders(uint32_t headers);
  Status RecountInfo(uint16_t last_number);
  Status ExportIfMissing(uint32_t record, uint8_t attr);
  void CloseAll();
  void RollBack(const uint32_t* records, const uint8_t* saved_info);
  bool LoadIndex(uint32_t record, uint16_t* number, uint8_t* board);
  bool LoadToIndex(uint32_t record, std::string* name);
  bool Matches(uint32_t record, bool by_name);
  void SeekForward(uint32_t from_record, uint32_t min_number, bool by_name);
  bool LoadBlock(uint32_t block);
  void SkipEmptyBlocks();
  // The setters' header (message_) from the record in header_, and back.
  void LoadMessageHeader();
  void StoreMessageHeader();
  uint8_t& Attr() { return header_[hudson_header::kAttributes]; }
  uint8_t& NetAttr() { return header_[hudson_header::kNetAttributes]; }
  std::string Counted(size_t offset, size_t capacity) const;
  void PutCountedField(size_t offset, size_t capacity, std::string_view text);
  uint16_t U16(size_t offset) const;
  void PutU16Field(size_t offset, uint16_t value);
  uint16_t InfoU16(size_t offset) const { return bytes::GetU16(info_.data() + offset); }
  void PutInfoU16(size_t offset, uint16_t value) { bytes::PutU16(info_.data() + offset, value); }

  // Working buffers.
  std::array<uint8_t, kInfoRecordSize> info_{};                   // the InfoRecord as last read
  std::array<uint8_t, kHudsonHeaderSize> header_{};               // the HudsonHeader stored or read
  std::array<uint8_t, kTextBlocks * kTextBlockSize> text_{};      // blocks being built
  std::array<uint8_t, kIndexWindow * kIndexSize> index_{};        // window of MSGIDX.BBS
  std::array<uint8_t, kToIndexWindow * kToIndexSize> to_index_{};  // window of MSGTOIDX.BBS
  std::array<uint8_t, kTextBlockSize> block_{};                   // one block of a text being read

  std::string dir_;
  uint16_t board_ = 0;
  bool path_set_ = false;
  SharedFile info_file_, hdr_, txt_, to_idx_, idx_;
  bool open_ = false;
  bool locked_ = false;
  bool message_unsynced_ = false;  // written under the caller's lock: its InfoRecord is stored at UnlockBase
  Status status_ = 0;
  uint32_t text_blocks_ = 0;
  MailType mail_type_ = MailType::kLocal;
  bool export_mark_ = false;
  bool line_end_ = true;
  uint32_t cur_block_ = 1;  // from 1
  uint32_t cur_count_ = 0;  // characters in it
  bool text_full_ = false;

  // Reading side.
  uint32_t current_ = 0;
  bool seek_found_ = false, search_found_ = false;
  std::string search1_, search2_;
  uint32_t index_first_ = 0, index_loaded_ = 0;
  uint32_t to_first_ = 0, to_loaded_ = 0;
  uint32_t read_pos_ = 0;  // block * 256 + offset within it
  uint32_t read_first_ = 0, read_blocks_ = 0;
  uint32_t loaded_block_ = UINT32_MAX;
  bool line_wrapped_ = false;
};

}  // namespace msgbase
