// The abstract message base: one interface over a JAM area or a Hudson
// board, so that the code that writes a message is the same for both.
//
// Status results are 16-bit, 0 for success; Boolean results are true for
// success. A write lock that cannot be taken or released gives 5. The other
// failure values are the implementation's (see jam_base.h, hudson_base.h)
// or the DOS-style codes of the file layer (platform/file.h).
//
// Lifecycle: construct (each class's New gives nullptr when memory is
// lacking) -> SetPath -> OpenBase -> (StartMessage, setters, text,
// WriteMessage)* -> CloseBase -> Destroy. Setters and text never touch
// the files; OpenBase, WriteMessage, CloseBase, CreateBase, the lock
// operations and the reading side do. A non-zero status leaves the object
// usable for CloseBase and Destroy.
//
// Texts are bytes (code page 437). A message's lines end with a carriage
// return (13); no line feed is added.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace msgbase {

// A FidoNet-style address; all parts signed 16-bit.
struct NetAddress {
  int16_t zone = 0;
  int16_t net = 0;
  int16_t node = 0;
  int16_t point = 0;
  bool IsZero() const { return zone == 0 && net == 0 && node == 0 && point == 0; }
  bool operator==(const NetAddress&) const = default;
};

// Kind of area a message belongs to.
enum class MailType : uint8_t { kLocal = 0, kEcho = 1, kNet = 2 };

using Status = uint16_t;

// The operations, in the order of their slots in the method table. Reading-side
// operations act on the "current message", chosen by a seek or SetPosition.
class MessageBase {
 public:
  virtual ~MessageBase() = default;

  // Ends the use of the object: the message being built is dropped (the
  // working buffers are part of the object and go with it). Files are not
  // closed: CloseBase first.
  virtual void Destroy() = 0;
  virtual void SetPath(std::string_view path) = 0;
  virtual Status OpenBase() = 0;
  // Closes every file; the first error is the result.
  virtual Status CloseBase() = 0;
  // Both numbers are ignored by both implementations.
  virtual Status CreateBase(uint16_t max_messages, uint16_t max_days) = 0;
  // JAM: whether the .JHR file exists. The Hudson class has no form of its
  // own and keeps this one (false); it checks its files with CheckBaseFiles.
  virtual bool BaseExists();
  // Takes the write lock and reloads the shared counters.
  virtual bool LockBase() = 0;
  // Stores the shared counters and releases the write lock.
  virtual bool UnlockBase() = 0;

  virtual void SetDestAddress(const NetAddress& a) = 0;
  virtual void SetOrigAddress(const NetAddress& a) = 0;
  virtual void SetFrom(std::string_view name) = 0;
  virtual void SetTo(std::string_view name) = 0;
  virtual void SetSubject(std::string_view subject) = 0;
  virtual void SetCost(uint16_t cost) = 0;
  virtual void SetReplyTo(uint32_t number) = 0;
  virtual void SetReplyNext(uint32_t number) = 0;
  virtual void SetDate(std::string_view mm_dd_yy) = 0;
  virtual void SetTime(std::string_view hh_mm) = 0;
  virtual void SetLocal(bool on) = 0;
  virtual void SetReceived(bool on) = 0;
  virtual void SetPrivate(bool on) = 0;
  virtual void SetCrash(bool on) = 0;
  virtual void SetKillSent(bool on) = 0;
  virtual void SetSent(bool on) = 0;
  virtual void SetFileAttach(bool on) = 0;
  virtual void SetReceiptRequest(bool on) = 0;
  virtual void SetAuditRequest(bool on) = 0;
  virtual void SetIsReceipt(bool on) = 0;
  virtual void SetFileRequest(bool on) = 0;

  // Text of the message being built. Default: every character through
  // AddChar.
  virtual void AddText(std::string_view text);
  virtual void AddChar(char c) = 0;
  // AddText, then a carriage return. Default: through AddText and AddChar.
  virtual void AddLine(std::string_view text);
  // A control line. Default: AddLine with the text.
  virtual void AddKludge(std::string_view line);
  // Stores the message built so far as a new message, under the write lock.
  virtual Status WriteMessage() = 0;

  // Reading the current message's text (after ReadText).
  virtual char NextChar() = 0;
  virtual bool TextEnded() = 0;
  // Next line, word-wrapped to `width` characters.
  virtual std::string ReadTextLine(uint8_t width) = 0;
  virtual bool LineWrapped() = 0;

  virtual std::string GetFrom() = 0;
  virtual std::string GetTo() = 0;
  virtual std::string GetSubject() = 0;
  virtual uint16_t GetCost() = 0;
  virtual std::string GetDate() = 0;
  virtual std::string GetTime() = 0;
  virtual uint32_t GetReplyTo() = 0;
  virtual uint32_t GetReplyNext() = 0;
  // Default: 0.
  virtual uint32_t GetReplySibling();
  // Default: does nothing.
  virtual void SetReplySibling(uint32_t number);
  virtual uint32_t GetMessageNumber() = 0;
  virtual NetAddress GetOrigAddress() = 0;
  virtual NetAddress GetDestAddress() = 0;
  virtual bool IsLocal() = 0;
  virtual bool IsCrash() = 0;
  virtual bool IsKillSent() = 0;
  virtual bool IsSent() = 0;
  virtual bool IsFileAttach() = 0;
  virtual bool IsReceiptRequest() = 0;
  virtual bool IsAuditRequest() = 0;
  virtual bool IsReceipt() = 0;
  virtual bool IsFileRequest() = 0;
  virtual bool IsReceived() = 0;
  virtual bool IsPrivate() = 0;
  virtual bool IsDeleted() = 0;
  virtual bool IsExportMarked() = 0;

  // Place of the current message (JAM: its number; Hudson: its header
  // record) and moving to one.
  virtual uint32_t GetPosition() = 0;
  virtual void SetPosition(uint32_t position) = 0;
  virtual void ReadHeader() = 0;
  virtual void ReadText() = 0;
  // Begins a new message: clears everything of the one being built and
  // stamps date and time from the clock.
  virtual void StartMessage() = 0;
  virtual void SeekFrom(uint32_t number) = 0;
  virtual void SeekNext() = 0;
  virtual void SeekPrevious() = 0;
  virtual bool SeekFound() = 0;
  virtual void StartNameSearch(std::string_view name1, std::string_view name2) = 0;
  virtual void NameSearchNext() = 0;
  virtual bool NameSearchFound() = 0;
  virtual uint32_t HighestNumber() = 0;
  virtual void SetMailType(MailType type) = 0;
  virtual uint16_t GetBoard() = 0;
  virtual Status RewriteHeader() = 0;
  virtual Status DeleteMessage() = 0;
  // Default: does nothing.
  virtual void MarkForExport(bool on);
  virtual uint32_t ActiveCount() = 0;
  virtual uint32_t GetLastRead(uint32_t user_key) = 0;
  virtual void SetLastRead(uint32_t user_key, uint32_t number) = 0;
  // Default: GetMessageNumber.
  virtual uint32_t GetDisplayNumber();
  virtual uint32_t GetTextPosition() = 0;
  virtual void SetTextPosition(uint32_t position) = 0;

 protected:
  MessageBase() = default;
  MessageBase(const MessageBase&) = delete;
  MessageBase& operator=(const MessageBase&) = delete;

  // Word-wrapping over NextChar/TextEnded/Get-/SetTextPosition, shared by
  // both implementations. Line feeds and `skip` (a soft return, or 0) are
  // passed over; a carriage return ends the line. A line that reaches
  // `width` characters is cut after its last space (or at the width when
  // it has none) and *wrapped is set.
  std::string WrapTextLine(uint8_t width, char skip, bool* wrapped);
};

}  // namespace msgbase
