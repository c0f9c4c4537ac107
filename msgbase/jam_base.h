// A JAM message area: four files sharing a path and base name.
//
//   .JHR  base header (1,024 bytes), then per message a 76-byte header and
//         its subfields, in the order written
//   .JDT  the texts, one run of bytes per message, no terminator
//   .JDX  one 8-byte index record per message: receiver NameCrc, offset of
//         the header in .JHR (FFFFFFFF/FFFFFFFF once deleted)
//   .JLR  16-byte last-read records: user CRC, user id, last read, highest
//         read
//
// Base header (JamBaseHeader): 0 "JAM\0", 4 date created, 8 modification
// counter, 12 active messages, 16 password CRC (FFFFFFFF none), 20 base
// message number (number of the first .JDX record), 24..1023 reserved.
//
// Message header (JamMessageHeader), all little-endian 32-bit but for
// 4 revision and 6 reserved (16-bit): 0 "JAM\0", 8 subfield length,
// 12 times read, 16 MSGID CRC, 20 REPLY CRC, 24 reply-to, 28 first reply,
// 32 next reply, 36 date written, 40 date received, 44 date processed,
// 48 message number, 52 attributes, 56 attributes 2, 60 text offset,
// 64 text length, 68 password CRC, 72 cost. Dates are seconds since 1970
// in local time. A subfield: id (16-bit), 0 (16-bit), data length (32-bit),
// data.
//
// The write lock is byte 0 of .JHR (jamlib-based tools lock the same byte
// with classic fcntl locks, which conflict with ours). The files are found
// under either case of their extension (a base made on Linux has .jhr).
//
// Statuses: DOS-style codes of the file layer; 5 when the write lock
// cannot be taken or released; kJamDamaged when the base header is short
// or not a JAM header.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "msgbase/message_base.h"
#include "msgbase/shared_file.h"

namespace msgbase {

constexpr Status kJamDamaged = 5000;

constexpr size_t kJamBaseHeaderSize = 1024;
constexpr size_t kJamMessageHeaderSize = 76;
constexpr size_t kJamSubfieldCapacity = 4000;
constexpr size_t kJamTextBufferSize = 4000;
constexpr size_t kJamIndexWindow = 500;

// Fields of the base header.
constexpr size_t kJamBaseCreated = 4, kJamBaseModCounter = 8, kJamBaseActive = 12, kJamBasePasswordCrc = 16,
                 kJamBaseNumber = 20;
// Fields of the message header, and what we keep of its texts.
namespace jam_header {
constexpr size_t kRevision = 4, kSubfieldLength = 8, kTimesRead = 12, kMsgIdCrc = 16, kReplyCrc = 20,
                 kReplyTo = 24, kFirstReply = 28, kNextReply = 32, kDateWritten = 36, kDateReceived = 40,
                 kDateProcessed = 44, kNumber = 48, kAttributes = 52, kAttributes2 = 56, kTextOffset = 60,
                 kTextLength = 64, kPasswordCrc = 68, kCost = 72;
constexpr size_t kNameCapacity = 65, kSubjectCapacity = 100;
}  // namespace jam_header
// An index record (.JDX) and a last-read record (.JLR).
constexpr size_t kJamIndexCrc = 0, kJamIndexOffset = 4, kJamIndexSize = 8;
constexpr size_t kJamLastReadUserCrc = 0, kJamLastReadUserId = 4, kJamLastRead = 8, kJamLastReadHighest = 12,
                 kJamLastReadSize = 16;
// The index record of a deleted message holds it in both fields.
constexpr uint32_t kJamNoOffset = 0xFFFFFFFFu;

inline bool IsJamSignature(const uint8_t* p) { return p[0] == 'J' && p[1] == 'A' && p[2] == 'M' && p[3] == 0; }
inline void PutJamSignature(uint8_t* p) {
  p[0] = 'J';
  p[1] = 'A';
  p[2] = 'M';
  p[3] = 0;
}

// Attribute bits.
constexpr uint32_t kJamLocal = 0x00000001;
constexpr uint32_t kJamInTransit = 0x00000002;
constexpr uint32_t kJamPrivate = 0x00000004;
constexpr uint32_t kJamReceived = 0x00000008;
constexpr uint32_t kJamSent = 0x00000010;
constexpr uint32_t kJamKillSent = 0x00000020;
constexpr uint32_t kJamCrash = 0x00000100;
constexpr uint32_t kJamFileRequest = 0x00001000;
constexpr uint32_t kJamFileAttach = 0x00002000;
constexpr uint32_t kJamReceiptRequest = 0x00010000;
constexpr uint32_t kJamConfirmRequest = 0x00020000;
constexpr uint32_t kJamTypeLocal = 0x00800000;
constexpr uint32_t kJamTypeEcho = 0x01000000;
constexpr uint32_t kJamTypeNet = 0x02000000;
constexpr uint32_t kJamDeleted = 0x80000000;

// Subfield identifiers.
enum JamSubfieldId : uint16_t {
  kJamOAddress = 0,
  kJamDAddress = 1,
  kJamSenderName = 2,
  kJamReceiverName = 3,
  kJamMsgId = 4,
  kJamReplyId = 5,
  kJamSubject = 6,
  kJamPid = 7,
  kJamEnclosedFileRequest = 11,
  kJamUnknownKludge = 2000,
  kJamPath = 2002,
};

class JamMessageBase : public MessageBase {
 public:
  // The working buffers are part of the object: construction cannot fail
  // but for want of memory, which New reports.
  JamMessageBase();
  ~JamMessageBase() override;

  // A new object on the heap; nullptr when memory for it is lacking.
  static std::unique_ptr<JamMessageBase> New();

  // Drops the message being built and its temporary file. Files are not
  // closed: CloseBase first.
  void Destroy() override;
  // Path and base name without extension; the first 255 characters count.
  void SetPath(std::string_view path) override;
  // Opens .JHR, .JDT and .JDX for shared reading and writing; a missing
  // base is not created.
  Status OpenBase() override;
  Status CloseBase() override;
  Status CreateBase(uint16_t max_messages, uint16_t max_days) override;
  bool BaseExists() override;
  // Nested: only the first LockBase locks (and re-reads the base header),
  // only the matching last UnlockBase writes it back and releases. An
  // UnlockBase without the lock does nothing and succeeds.
  bool LockBase() override;
  bool UnlockBase() override;

  // Past 4,000 characters the text moves into an unnamed temporary file
  // (current directory, else the system's temporary directory). If that
  // fails, later characters are dropped and WriteMessage gives the error
  // without writing anything.
  void AddChar(char c) override;
  // MSGID, REPLY, PID and PATH lines become their subfields; INTL, TOPT and
  // FMPT are dropped; any other becomes a control subfield. A leading ^A
  // is optional.
  void AddKludge(std::string_view line) override;
  // Under the lock: first what a writer who died half-way left is mended
  // (an index record with no header and a torn header at the end cut off,
  // an unindexed last header indexed, text past every header's cut off,
  // and then the active count checked against the index); then text and
  // header appended, the counters raised and the index record appended, in
  // that order, each synced to disk before the next (the counters at
  // UnlockBase when the caller holds the lock). On any failure, a sync the
  // disk refuses included, the appended bytes are cut off again and the
  // counters stay, so the base is as it was.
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
  uint32_t GetReplySibling() override;
  void SetReplySibling(uint32_t number) override;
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

  // Positions are message numbers.
  uint32_t GetPosition() override;
  void SetPosition(uint32_t position) override;
  void ReadHeader() override;
  void ReadText() override;
  void StartMessage() override;
  // Seeks skip numbers whose index record is empty or whose header is
  // missing, damaged or deleted.
  void SeekFrom(uint32_t number) override;
  void SeekNext() override;
  void SeekPrevious() override;
  bool SeekFound() override;
  // Messages whose index CRC is that of either name (case of A-Z ignored).
  void StartNameSearch(std::string_view name1, std::string_view name2) override;
  void NameSearchNext() override;
  bool NameSearchFound() override;
  // Records in .JDX plus the base message number, minus one.
  uint32_t HighestNumber() override;
  void SetMailType(MailType type) override;
  uint16_t GetBoard() override;
  // Stores the 76-byte header of the current message (after ReadHeader)
  // in place, under the lock; subfields are not rewritten.
  Status RewriteHeader() override;
  // Marks the current message deleted, empties its index record and
  // lowers the active count, under the lock.
  Status DeleteMessage() override;
  // The base header's active count, as now on disk.
  uint32_t ActiveCount() override;
  // The user key is the .JLR record's user id.
  uint32_t GetLastRead(uint32_t user_key) override;
  void SetLastRead(uint32_t user_key, uint32_t number) override;
  uint32_t GetTextPosition() override;
  void SetTextPosition(uint32_t position) override;

  // The status of the last file operation.
  Status LastStatus() const { return status_; }

 private:
  bool ReadIndex(uint32_t number, uint32_t* crc, uint32_t* offset);
  bool WriteIndex(uint32_t number, uint32_t crc, uint32_t offset);
  bool MessageExists(uint32_t number);
  void SeekForward(uint32_t from, bool by_name);
  bool AddSubfield(uint16_t id, std::string_view data);
  void ParseSubfields(uint32_t length);
  Status StoreText();
  bool StoreBaseHeader();
  // The sizes of .JHR and .JDT and the .JDX records after it.
  Status RepairTail(uint64_t* jhr_end, uint64_t* jdt_end, uint32_t* jdx_records);
  bool HeaderAt(uint64_t offset, uint64_t size, uint8_t* h);
  bool ReadIndexRecord(uint32_t record, uint32_t* crc, uint32_t* offset);
  Status IndexTailHeader(uint64_t offset, const uint8_t* h);
  uint64_t TextEndOfAllHeaders(uint64_t jhr_size);
  // `unindexed`: the offset of a header about to be indexed, or UINT64_MAX.
  Status CheckActiveCount(uint32_t records, uint64_t jhr_size, uint64_t unindexed = UINT64_MAX);
  bool FillTextWindow();
  void ClearMessage();
  // The setters' header (message_) from the fixed part of the header in
  // header_, and back; the texts and addresses are subfields.
  void LoadMessageHeader();
  void StoreMessageHeader();
  static uint32_t NowSeconds();
  uint32_t Field(size_t offset) const;
  void PutField(size_t offset, uint32_t value);
  void SetAttribute(uint32_t bit, bool on);
  bool HasAttribute(uint32_t bit) const { return (Field(jam_header::kAttributes) & bit) != 0; }
  uint32_t BaseNumber() const;

  // Working buffers.
  std::array<uint8_t, kJamBaseHeaderSize> base_header_{};
  std::array<uint8_t, kJamMessageHeaderSize + kJamSubfieldCapacity> header_{};  // with subfields
  std::array<char, kJamTextBufferSize> text_{};       // text being built
  std::array<char, kJamTextBufferSize> read_text_{};  // window of a text being read
  std::array<uint8_t, kJamIndexWindow * 8> index_{};  // index records

  std::string path_;
  SharedFile jhr_, jdt_, jdx_;
  uint32_t lock_count_ = 0;
  bool message_unsynced_ = false;  // written under the caller's lock: its counters are stored at UnlockBase
  Status status_ = 0;
  MailType mail_type_ = MailType::kLocal;

  // The message being built (its header in message_, or that of the one
  // last read).
  bool line_end_ = true;
  uint32_t text_count_ = 0;  // characters appended
  uint32_t text_moved_ = 0;  // of those, in the temporary file
  uint32_t text_in_buffer_ = 0;
  platform::File temp_;
  Status text_error_ = 0;

  // Reading side.
  uint32_t current_ = 0;
  bool seek_found_ = false;
  uint32_t header_offset_ = 0;
  bool header_valid_ = false;
  uint32_t read_pos_ = 0, read_length_ = 0, read_offset_ = 0;
  uint32_t window_start_ = 0, window_length_ = 0;
  bool line_wrapped_ = false;
  uint32_t index_first_ = 0, index_loaded_ = 0;
  uint32_t search_crc1_ = 0, search_crc2_ = 0;
  bool search_found_ = false;
};

}  // namespace msgbase
