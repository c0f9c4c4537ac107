// File services as the programs knew them from DOS, on Linux.
//
// - Names: an existing file is opened under its exact name first; if there
//   is none, a file in the same directory whose name matches ignoring ASCII
//   case is used (ResolveName). New files get the name as spelled.
// - Results are DOS-style error codes (DosError), never a raw errno:
//   2 no such file, 3 no such directory, 4 too many open files, 5 access
//   denied, 33 lock violation, 1 function not supported, and 10000 + errno
//   for anything else.
// - Byte-range locks are open-file-description locks (F_OFD_SETLK), and
//   a wait for one sleeps in F_OFD_SETLKW until it is free or a bound ends it.
// - A file that replaces another is written beside it and renamed over it
//   (ReplaceFile), keeping the name it was found under and its permissions.
// - A new file in a directory with the set-group-ID bit (one that a group
//   shares) is made readable and writable by the group whatever the umask.
// - Writes are decided on the file opened, not on its name: the last name
//   is opened through its directory's descriptor without following a link;
//   a link is read once from itself and followed only when it may be (in a
//   directory that others may write, only a link of ours or of the
//   directory's owner); and in such a directory the file opened must be a
//   regular file with one name, ours, the directory owner's or one the
//   directory's group may write, checked before its first byte. A
//   replacement is renamed through the same directory descriptor.
//
// Tests can make writes fail, or end the process at a chosen write, through
// the fault hooks at the end of this header, so that full disks and kill -9
// are shown without a mount or a race.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using DosError = uint16_t;
constexpr DosError kOk = 0;
constexpr DosError kErrInvalidFunction = 1;
constexpr DosError kErrFileNotFound = 2;
constexpr DosError kErrPathNotFound = 3;
constexpr DosError kErrTooManyOpenFiles = 4;
constexpr DosError kErrAccessDenied = 5;
constexpr DosError kErrLockViolation = 33;
constexpr DosError kErrOtherBase = 10000;  // 10000 + errno

DosError DosErrorFromErrno(int err);
// The system's words for `e` ("Permission denied", "Read-only file system"):
// for 2, 3 and 5, which stand for several errno values, the one behind the
// last failure of this thread that gave that code.
std::string FileErrorText(DosError e);
// The system's words for the last failure of this thread in this layer.
std::string LastFileErrorText();

// The name under which `name` exists: `name` itself when it exists, else the
// entry of its directory that matches ignoring ASCII case (the first in byte
// order when several do); empty when neither exists.
std::string ResolveName(const std::string& name);

bool FileExists(const std::string& name);    // after ResolveName
int64_t FileSizeOf(const std::string& name);  // -1 when missing
DosError DeleteFile(const std::string& name);

// kReadGuarded: reading only, decided on the file opened as a write is
// (see the rules above), for what a program run by root reads from a
// directory others may write and then writes elsewhere.
enum class OpenMode { kRead, kReadWrite, kReadGuarded };

// What an open takes. kAny: whatever the name is, devices and FIFOs
// included (a directory never). kRegular, for data files that another
// program leaves for this one: only a regular file; a FIFO, device or
// socket is refused with 5 (access denied) as a directory is, and the open
// never waits for a FIFO's other end.
enum class FileKind { kAny, kRegular };

// One open file. Move-only; closes on destruction.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing file (ResolveName rules).
  DosError Open(const std::string& name, OpenMode mode, FileKind kind = FileKind::kAny);
  // Creates the file, or cuts an existing one (found by ResolveName) to zero,
  // opened for reading and writing.
  DosError Create(const std::string& name);
  // Opens for appending (position at the end), creating the file when absent.
  DosError OpenAppend(const std::string& name, FileKind kind = FileKind::kAny);
  // Like OpenAppend, but every write goes to the end of the file as it is
  // then (O_APPEND), so that processes sharing a file such as a log never
  // overwrite each other's lines. Reads, Seek and Truncate work as usual.
  DosError OpenAppendShared(const std::string& name);
  DosError Close();
  bool is_open() const { return fd_ >= 0; }
  const std::string& name() const { return name_; }  // as opened

  // Reads up to n bytes; *got < n only at the end of the file.
  DosError Read(void* buf, size_t n, size_t* got);
  // Writes all n bytes or fails (a short write is an error).
  DosError Write(const void* buf, size_t n);
  DosError Seek(uint64_t pos);
  DosError SeekEnd(uint64_t* pos = nullptr);
  DosError Tell(uint64_t* pos) const;
  DosError Size(uint64_t* size) const;
  // What tells this file from another and a change to it from none.
  struct Identity {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t modified_ns = 0, changed_ns = 0;  // mtime and ctime
    bool operator==(const Identity&) const = default;
  };
  DosError Stat(Identity* out) const;
  DosError Truncate(uint64_t size);
  // One attempt each. Lock: 33 when another holder has the range, 1 when the
  // file system has no lock support.
  DosError Lock(uint64_t offset, uint64_t length);
  DosError Unlock(uint64_t offset, uint64_t length);
  // Lock, waiting while another holder has the range: the lock is taken
  // the moment it is free, or 33 once `bound_ms` has passed without it
  // (0: one attempt). The thread sleeps in the kernel meanwhile; a timer's
  // signal (a real-time signal of this layer's, sent to this thread only)
  // ends the wait at the bound.
  DosError LockWait(uint64_t offset, uint64_t length, unsigned bound_ms);
  DosError Sync();  // fsync
  // Whether `name` (after ResolveName) is still this open file, not one
  // renamed over it since it was opened.
  bool StillAt(const std::string& name) const;

  // Raw descriptor, for the few places that poll; -1 when closed.
  int fd() const { return fd_; }

 private:
  friend DosError CreateTempFile(const std::string& dir, File* out, std::string* name);
  friend DosError ReplaceFile(const std::string& found_name, const void* data, size_t n);
  friend DosError WriteNewFile(const std::string& name, const void* data, size_t n, unsigned mode);
  DosError Adopt(int fd, const std::string& name);  // takes ownership of fd
  DosError OpenForAppend(const std::string& name, int extra_flags, FileKind kind);

  int fd_ = -1;
  std::string name_;
  // CALPRV_FAIL_WRITES: bytes this descriptor may still write; -1 = no limit.
  int64_t write_budget_ = -1;
};

// Commits the entries of directory `dir` ("" is the current one) to disk:
// a file created or renamed there is found after a power loss only once
// its directory has been synced.
DosError SyncDirectory(const std::string& dir);
// The directory part of `name`, with its '/' ("" for a bare name).
std::string DirectoryOf(const std::string& name);

// Reads the first `n` bytes of an existing file. Fails (kErrOtherBase + EIO
// style code, never kOk) when the file is shorter; `out` then holds what was
// read.
DosError ReadFirstBytes(const std::string& name, size_t n, std::vector<uint8_t>* out,
                        FileKind kind = FileKind::kAny);

// Replaces the existing file `found_name` with `data`: the old file must be
// writable (opened for writing first, else that error), the new content goes
// to a temporary file in the same directory with the old permission bits,
// is synced and renamed over the old name. The old content survives any
// failure. A name that is a symbolic link has its target replaced, so the
// link stays.
DosError ReplaceFile(const std::string& found_name, const void* data, size_t n);

// Makes `data` the whole content of `name`, which may not exist yet: a new
// file beside it with the permission bits `mode` (whatever the umask),
// synced, renamed over `name`, the directory synced. The old file survives
// any failure.
DosError WriteNewFile(const std::string& name, const void* data, size_t n, unsigned mode);

// Gives the existing file `found_name` the content `data`, as safely as its
// directory allows: through ReplaceFile where that works; where it does not
// (a directory that takes no new file, a full disk) and the file itself
// opens for writing, the content is written over the old from its start,
// the file cut to n bytes and synced, and should that write fail part of
// the way the old content is written back. kOk only when the file holds
// `data`; *in_place tells which way it went.
DosError RewriteFile(const std::string& found_name, const void* data, size_t n, bool* in_place = nullptr);

// Reads the whole of an existing file, at most `limit` bytes (a longer file
// fails with kErrOtherBase + EFBIG).
DosError ReadWholeFile(const std::string& name, size_t limit, std::vector<uint8_t>* out);

// Creates a new, uniquely named file in `dir` (mkstemp) and keeps it open
// for reading and writing in `out`; *name gets its full name.
DosError CreateTempFile(const std::string& dir, File* out, std::string* name);

// Reads a text file with DOS rules: a line ends at CR LF, LF or CR; a Ctrl-Z
// ends the file. Lines longer than `max_line` are cut to it (the rest of the
// line is skipped).
class TextReader {
 public:
  DosError Open(const std::string& name, FileKind kind = FileKind::kAny);
  bool ReadLine(std::string* line, size_t max_line = 255);
  void Close();

 private:
  File file_;
  std::vector<char> buf_;
  size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
  int Next();
};

// The two write hooks below exist only in a build with the test hooks
// (os/test_hooks.h); any other build writes every byte it is asked to.
//
// Test hook: when the environment variable CALPRV_FAIL_WRITES is set to
// "<text>:<bytes>", writes to files whose path contains <text> fail with
// "no space" once <bytes> bytes have been written through that descriptor.
// Unit tests may set it with setenv before opening files.
//
// Test hook: when CALPRV_KILL_AT_WRITE is "<n>" or "<n>:<bytes>", the
// process's n-th File::Write (counted from 1, anew in a forked child) puts
// down only its first <bytes> bytes (none by default) and the process then
// dies of SIGKILL, so that a kill -9 at any write can be shown.
//
// Test hook: when CALPRV_RECORD_FILE_OPS names a file, every change this
// layer makes to a file or directory is appended to it, in the order made,
// as one record each (all numbers little-endian):
//   op (1 byte), path length (32-bit), path, number (64-bit),
//   data length (32-bit), data
// with op 'W' a write (number: its offset; data: the bytes written), 'T' a
// truncation (number: the new size), 'C' a file created (an existing file
// cut to zero by Create also gives 'T' 0), 'R' a rename (data: the new
// name), 'U' a removal, 'S' a file synced and 'D' a directory synced (path:
// the directory, without its final '/'). Tests rebuild from it every state
// that a power loss may leave. Like the others, the hook exists only in a
// build made with CALPRV_TEST_HOOKS.

}  // namespace platform
