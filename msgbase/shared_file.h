// File access that tolerates other users of the same files: the host BBS,
// mail processors and other nodes read and write the message bases while
// we do.
//
// - Opens, reads and writes refused with 5 (access denied) are repeated up
//   to kShareRetryCount times at once.
// - A byte-range lock held by another is waited for, up to kLockWaitMs
//   (about 15 s): the wait sleeps until the holder lets go and takes the
//   lock at that moment; still held at the bound, it fails with 33 (lock
//   violation). A file system without lock support (1) counts as success.
// - Files are handled as record files: a SharedFile has a record size, and
//   counts and positions are in records.
//
// Every routine but the lock wait statistics is free of state of its own,
// except LastFileError, the code of the last shared operation (0 success).
#pragma once

#include <cstdint>
#include <string>

#include "os/file.h"

namespace msgbase {

using platform::DosError;

constexpr int kShareRetryCount = 150;
constexpr unsigned kLockWaitMs = 15000;

// Error codes of this layer beyond the file layer's.
constexpr DosError kErrNoSuchFile = 8888;  // ReadBlockAt of a missing file
constexpr DosError kErrNoMemory = 10;      // ExtendFile without its buffer

// The lock wait's bound. Tests shorten the ~15 s wait (0: one attempt);
// programs never call it.
void SetLockWaitBound(unsigned bound_ms);
void ResetLockWaitBound();

// The longest time one LockRegion call waited in this process (ms), for
// the benchmark of concurrent writers; reset by ResetLockWaitStats.
uint64_t LongestLockWaitMs();
void ResetLockWaitStats();

DosError LastFileError();

// A file variable: a bound name, a record size and, once open, the file.
struct SharedFile {
  std::string name;
  uint32_t record_size = 1;
  platform::File file;
};

// Binds the name (nothing is opened).
bool AssignShared(SharedFile* f, const std::string& name);
// Opens the existing file (DOS case rule) with the record size.
bool ResetShared(SharedFile* f, uint32_t record_size,
                 platform::OpenMode mode = platform::OpenMode::kReadWrite);
// Creates the file, or empties an existing one, for reading and writing.
bool RewriteShared(SharedFile* f, uint32_t record_size);
// Reads up to `records` records at the current position; fewer at the end
// of the file is not an error (*got tells).
bool ReadShared(SharedFile* f, void* buf, uint32_t records, uint32_t* got);
// Writes all `records` records at the current position or fails.
bool WriteShared(SharedFile* f, const void* buf, uint32_t records);
bool SeekShared(SharedFile* f, uint32_t record);
bool SeekSharedEnd(SharedFile* f);
// Whole records in the file.
bool RecordsShared(SharedFile* f, uint32_t* records);
// Cuts the file back to `records` records (undoing an append).
bool TruncateShared(SharedFile* f, uint32_t records);
bool CloseShared(SharedFile* f);

// Results are DOS codes: 0 locked / released, 33 still held by another
// at the bound, others as the file layer gives them.
DosError LockRegion(SharedFile* f, uint32_t offset, uint32_t length);
DosError UnlockRegion(SharedFile* f, uint32_t offset, uint32_t length);

// Commits the file's data to disk (fsync) before anything else is written:
// the writers call it after each step whose order matters. Only the file:
// a file just created needs FlushDirectoryOf as well. False when the disk
// reports an error (LastFileError tells), or the file is not open.
bool FlushFile(SharedFile* f);
// Commits the directory entry of a file just created, or renamed there.
bool FlushDirectoryOf(const std::string& name);

// Whether a regular file of that name exists (DOS case rule).
bool FileExists(const std::string& name);
// Its size; -1 when there is none (sizes past 2 GiB are reported as
// INT32_MAX, which no base file reaches).
int32_t FileSizeOf(const std::string& name);

// Opens read-only, reads `count` bytes at `offset`, closes. 8888 when the
// file does not exist; a file too short for the count is an error too.
DosError ReadBlockAt(const std::string& name, void* buf, uint32_t count, uint32_t offset);
// Opens (or creates) for writing, writes the bytes at `offset`, closes. A
// count of 0 only makes sure the file exists.
DosError WriteBlockAt(const std::string& name, const void* buf, uint32_t count, uint32_t offset);
// Grows the file (created when absent) with zero bytes to `size`; a file
// already that long is left alone.
DosError ExtendFile(const std::string& name, uint32_t size);

// A new, uniquely named file in `dir` (mkstemp; "" is the current
// directory), kept open for reading and writing in *out and removed from
// the directory at once, so that it vanishes when closed and no name is
// left for anyone else to take.
DosError CreateUniqueTempFile(const std::string& dir, platform::File* out);

}  // namespace msgbase
