/*
 * Gives record-based access to files that other processes use at the same time, on top of
 * platform::File. The record and flush routines pass their result through Done, which keeps the
 * code in g_last_error, so a caller that gets false must ask LastFileError before the next such
 * call replaces it. The lock routines return their code directly and leave g_last_error alone. A
 * SharedFile is bound by AssignShared and opened by ResetShared or RewriteShared before records
 * are moved. The block routines open and close a file of their own within one call.
 */
#include "msgbase/shared_file.h"

#include <cstdint>
#include <vector>

#include "os/system.h"

namespace msgbase {

namespace {

using platform::kErrAccessDenied;
using platform::kErrInvalidFunction;
using platform::kErrLockViolation;
using platform::kOk;

DosError g_last_error = 0;
unsigned g_lock_bound_ms = kLockWaitMs;
uint64_t g_longest_wait_ms = 0;

bool Done(DosError e) {
  g_last_error = e;
  return e == kOk;
}

// Runs `op` again at once while it reports access denied.
template <typename Op>
DosError Retried(Op op) {
  DosError e = kOk;
  for (int attempt = 0; attempt < kShareRetryCount; ++attempt) {
    e = op();
    // Success and every other error end the loop at once. After kShareRetryCount refusals in a row
    // the access denied code itself goes back to the caller.
    if (e != kErrAccessDenied) break;
  }
  return e;
}

DosError NotOpen() { return DosError(platform::kErrOtherBase + 9); }  // EBADF

}  // namespace

void SetLockWaitBound(unsigned bound_ms) { g_lock_bound_ms = bound_ms; }
void ResetLockWaitBound() { g_lock_bound_ms = kLockWaitMs; }

uint64_t LongestLockWaitMs() { return g_longest_wait_ms; }
void ResetLockWaitStats() { g_longest_wait_ms = 0; }

DosError LastFileError() { return g_last_error; }

bool AssignShared(SharedFile* f, const std::string& name) {
  // Whatever the variable had open is closed first, and the result of that close is dropped. The
  // record size stays as it was.
  f->file.Close();
  f->name = name;
  return Done(kOk);
}

bool ResetShared(SharedFile* f, uint32_t record_size, platform::OpenMode mode) {
  // A size of 0 becomes 1, because ReadShared and RecordsShared divide by it.
  f->record_size = record_size ? record_size : 1;
  return Done(Retried([&] { return f->file.Open(f->name, mode); }));
}

bool RewriteShared(SharedFile* f, uint32_t record_size) {
  f->record_size = record_size ? record_size : 1;
  return Done(Retried([&] { return f->file.Create(f->name); }));
}

bool ReadShared(SharedFile* f, void* buf, uint32_t records, uint32_t* got) {
  *got = 0;
  if (!f->file.is_open()) return Done(NotOpen());
  size_t bytes = 0;
  // The buffer must hold records * record_size bytes. The byte count is then rounded down to whole
  // records: 1000 bytes read at record size 400 give *got = 2, although the 200 bytes of the
  // partial record are in the buffer too.
  DosError e = Retried([&] {
    return f->file.Read(buf, size_t(records) * f->record_size, &bytes);
  });
  *got = uint32_t(bytes / f->record_size);
  return Done(e);
}

bool WriteShared(SharedFile* f, const void* buf, uint32_t records) {
  if (!f->file.is_open()) return Done(NotOpen());
  return Done(Retried([&] { return f->file.Write(buf, size_t(records) * f->record_size); }));
}

bool SeekShared(SharedFile* f, uint32_t record) {
  if (!f->file.is_open()) return Done(NotOpen());
  // Widening before the multiplication keeps large offsets right: record 20000000 of 400 bytes
  // lies at 8000000000, past 32 bits.
  return Done(f->file.Seek(uint64_t(record) * f->record_size));
}

bool SeekSharedEnd(SharedFile* f) {
  if (!f->file.is_open()) return Done(NotOpen());
  return Done(f->file.SeekEnd());
}

bool RecordsShared(SharedFile* f, uint32_t* records) {
  *records = 0;
  if (!f->file.is_open()) return Done(NotOpen());
  uint64_t size = 0;
  DosError e = f->file.Size(&size);
  uint64_t n = size / f->record_size;
  *records = n > UINT32_MAX ? UINT32_MAX : uint32_t(n);
  return Done(e);
}

bool TruncateShared(SharedFile* f, uint32_t records) {
  if (!f->file.is_open()) return Done(NotOpen());
  return Done(f->file.Truncate(uint64_t(records) * f->record_size));
}

bool CloseShared(SharedFile* f) { return Done(f->file.Close()); }

DosError LockRegion(SharedFile* f, uint32_t offset, uint32_t length) {
  if (!f->file.is_open()) return NotOpen();
  uint64_t start = platform::MonotonicMs();
  DosError e = f->file.LockWait(offset, length, g_lock_bound_ms);
  uint64_t waited = platform::MonotonicMs() - start;
  // A wait that ended in a refusal counts here as well, not just one that got the lock.
  if (waited > g_longest_wait_ms) g_longest_wait_ms = waited;
  return e == kErrInvalidFunction ? kOk : e;
}

DosError UnlockRegion(SharedFile* f, uint32_t offset, uint32_t length) {
  if (!f->file.is_open()) return NotOpen();
  DosError e = f->file.Unlock(offset, length);
  return e == kErrInvalidFunction ? kOk : e;
}

bool FlushFile(SharedFile* f) {
  if (!f->file.is_open()) return Done(NotOpen());
  return Done(f->file.Sync());
}

bool FlushDirectoryOf(const std::string& name) { return Done(platform::SyncDirectory(platform::DirectoryOf(name))); }

bool FileExists(const std::string& name) { return platform::FileExists(name); }

int32_t FileSizeOf(const std::string& name) {
  if (!platform::FileExists(name)) return -1;
  int64_t size = platform::FileSizeOf(name);
  // An existing file whose size cannot be read looks the same to the caller as a missing one.
  if (size < 0) return -1;
  return size > INT32_MAX ? INT32_MAX : int32_t(size);
}

DosError ReadBlockAt(const std::string& name, void* buf, uint32_t count, uint32_t offset) {
  if (!FileExists(name)) return kErrNoSuchFile;
  SharedFile f;
  AssignShared(&f, name);
  // Record size 1 makes the count and the offset below plain bytes.
  if (!ResetShared(&f, 1, platform::OpenMode::kRead)) return LastFileError();
  DosError e = kOk;
  uint32_t got = 0;
  if (!SeekShared(&f, offset)) e = LastFileError();
  if (e == kOk && !ReadShared(&f, buf, count, &got)) e = LastFileError();
  // ReadShared reports success at the end of the file, so a short read has to be turned into an
  // error here.
  if (e == kOk && got < count) e = DosError(platform::kErrOtherBase + 5);  // EIO: short
  DosError c = f.file.Close();
  // The first error wins; a failed close is reported only when all before it went well.
  return e != kOk ? e : c;
}

namespace {

// Opens an existing file for writing, or creates it; record size 1.
bool OpenOrCreate(SharedFile* f, const std::string& name) {
  AssignShared(f, name);
  // A file created here keeps the SharedFile's default record size of 1, the same as ResetShared
  // sets below.
  if (!FileExists(name)) return Done(f->file.OpenAppend(name));
  return ResetShared(f, 1);
}

}  // namespace

DosError WriteBlockAt(const std::string& name, const void* buf, uint32_t count, uint32_t offset) {
  SharedFile f;
  if (!OpenOrCreate(&f, name)) return LastFileError();
  DosError e = kOk;
  if (!SeekShared(&f, offset)) e = LastFileError();
  // With a count of 0 the buffer is not touched, so it may be null.
  if (e == kOk && count > 0 && !WriteShared(&f, buf, count)) e = LastFileError();
  DosError c = f.file.Close();
  return e != kOk ? e : c;
}

DosError ExtendFile(const std::string& name, uint32_t size) {
  std::vector<uint8_t> zeros(8000, 0);
  SharedFile f;
  if (!OpenOrCreate(&f, name)) return LastFileError();
  DosError e = kOk;
  uint64_t reached = 0;
  if ((e = f.file.SeekEnd(&reached)) == kOk) {
    // Whole blocks are written while more than one block is missing. Growing 6 bytes to 20000
    // writes 8000 twice, reaching 16006, and the step after the loop adds the last 3994. A file
    // already long enough passes both steps unwritten.
    while (e == kOk && reached + zeros.size() < size) {
      if (!WriteShared(&f, zeros.data(), uint32_t(zeros.size()))) e = LastFileError();
      reached += zeros.size();
    }
    if (e == kOk && reached < size) {
      if (!WriteShared(&f, zeros.data(), uint32_t(size - reached))) e = LastFileError();
    }
  }
  DosError c = f.file.Close();
  return e != kOk ? e : c;
}

DosError CreateUniqueTempFile(const std::string& dir, platform::File* out) {
  std::string name;
  DosError e = platform::CreateTempFile(dir.empty() ? "." : dir, out, &name);
  if (e != kOk) return e;
  // Open descriptors keep an unlinked file alive; nobody else can reach it.
  e = platform::DeleteFile(name);
  // If the name cannot be removed, the file is closed too, so that success means an open file
  // without a name.
  if (e != kOk) {
    out->Close();
    return e;
  }
  return kOk;
}

}  // namespace msgbase
