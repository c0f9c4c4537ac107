// The abstract message base: one interface over a JAM area or a Hudson
// board, so that the code that writes a message is the same for both.
//
// Status results are 16-bit, 0 for success; Boolean results are true for
// success. A write lock that cannot be taken or released gives 5. The other
// failure values are the implementation's (see jam_base.h, hudson_base.h)
// or the DOS-style codes of the file layer (os/file.h).
//
// Lifecycle: construct (each class's New gives nullptr when memory is
// lacking) -> SetPath -> OpenBase -> (StartMessage, setters, text,
// WriteMessage)* -> CloseBase -> Destroy. Setters and text never touch
// the files: the setters fill in one MessageHeader held by the base; OpenBase, WriteMessage, CloseBase, CreateBase, the lock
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

// What the setters give a message, as one value: filled by StartMessage and
// ReadHeader, changed by the setters, stored by WriteMessage and
// RewriteHeader.
struct MessageHeader {
  NetAddress dest, orig;
  std::string from, to, subject;
  uint16_t cost = 0;
  uint32_t reply_to = 0, reply_next = 0;
  std::string date;  // MM-DD-YY
  std::string time;  // HH:MM
  bool local = false, received = false, is_private = false, crash = false, kill_sent = false, sent = false,
       file_attach = false, receipt_request = false, audit_request = false, is_receipt = false,
       file_request = false;
};

// What a format's header holds of the setters' values.
struct HeaderLimits {
  size_t name = 0;            // sender and receiver, characters
  size_t subject = 0;         // characters
  uint32_t number_mask = 0;   // reply numbers
  bool byte_zones = false;    // zones stored in 8 bits
};

// The operations. Reading-side operations act on the "current message",
// chosen by a seek or SetPosition.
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

  // The header of the message being built (or, before RewriteHeader, of
  // the one read): the setters fill it in, cut to what the format holds
  // (HeaderLimits), and the base stores it at WriteMessage or RewriteHeader.
  void SetDestAddress(const NetAddress& a) { message_.dest = Narrowed(a); }
  void SetOrigAddress(const NetAddress& a) { message_.orig = Narrowed(a); }
  void SetFrom(std::string_view name) { message_.from = Cut(name, limits_.name); }
  void SetTo(std::string_view name) { message_.to = Cut(name, limits_.name); }
  void SetSubject(std::string_view subject) { message_.subject = Cut(subject, limits_.subject); }
  void SetCost(uint16_t cost) { message_.cost = cost; }
  void SetReplyTo(uint32_t number) { message_.reply_to = number & limits_.number_mask; }
  void SetReplyNext(uint32_t number) { message_.reply_next = number & limits_.number_mask; }
  void SetDate(std::string_view mm_dd_yy) { message_.date = Cut(mm_dd_yy, 8); }
  void SetTime(std::string_view hh_mm) { message_.time = Cut(hh_mm, 5); }
  void SetLocal(bool on) { message_.local = on; }
  void SetReceived(bool on) { message_.received = on; }
  void SetPrivate(bool on) { message_.is_private = on; }
  void SetCrash(bool on) { message_.crash = on; }
  void SetKillSent(bool on) { message_.kill_sent = on; }
  void SetSent(bool on) { message_.sent = on; }
  void SetFileAttach(bool on) { message_.file_attach = on; }
  void SetReceiptRequest(bool on) { message_.receipt_request = on; }
  void SetAuditRequest(bool on) { message_.audit_request = on; }
  void SetIsReceipt(bool on) { message_.is_receipt = on; }
  void SetFileRequest(bool on) { message_.file_request = on; }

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
  explicit MessageBase(const HeaderLimits& limits) : limits_(limits) {}
  MessageBase(const MessageBase&) = delete;
  MessageBase& operator=(const MessageBase&) = delete;

  static std::string Cut(std::string_view s, size_t capacity) {
    return std::string(s.substr(0, s.size() < capacity ? s.size() : capacity));
  }
  NetAddress Narrowed(NetAddress a) const {
    if (limits_.byte_zones) a.zone = int16_t(uint8_t(a.zone));
    return a;
  }

  MessageHeader message_;

  // Word-wrapping over NextChar/TextEnded/Get-/SetTextPosition, shared by
  // both implementations. Line feeds and `skip` (a soft return, or 0) are
  // passed over; a carriage return ends the line. A line that reaches
  // `width` characters is cut after its last space (or at the width when
  // it has none) and *wrapped is set.
  std::string WrapTextLine(uint8_t width, char skip, bool* wrapped);

 private:
  HeaderLimits limits_;
};

}  // namespace msgbase
