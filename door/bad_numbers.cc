// The bad-number list: screening DialNumber against CALPRV.NUM, adding
// failed numbers to it, and the wildcard matcher.
#include "door/bad_numbers.h"

#include <cstdint>
#include <vector>

#include "door/log.h"
#include "door/outcomes.h"
#include "door/run.h"
#include "os/file.h"
#include "os/clock.h"

namespace door {

namespace {

constexpr size_t kMaxLine = 255;
constexpr char kCtrlZ = 26;

// Another node may hold the list for the moment of its append; wait for it
// rather than write beside it.
constexpr int kLockAttempts = 200;
constexpr unsigned kLockRetryMs = 50;

// Every node locks this byte of the list while it checks and appends, so
// that two rejections never write into each other's line.
constexpr uint64_t kLockOffset = 0;
constexpr uint64_t kLockLength = 1;

bool TakeLock(platform::Clock& clock, platform::File& file) {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    platform::DosError err = file.Lock(kLockOffset, kLockLength);
    if (err == platform::kOk) return true;
    if (err != platform::kErrLockViolation) return false;  // no lock support: go on unguarded
    clock.SleepMs(kLockRetryMs);
  }
  return false;
}

// Where the list ends as screening reads it: at the first Ctrl-Z (DOS's end
// of a text file), else at the end of the file. *before gets the byte before
// that point (0 when there is none).
bool ListEnd(platform::File& file, uint64_t size, uint64_t* end, char* before) {
  *end = size;
  *before = 0;
  char buf[4096];
  uint64_t pos = 0;
  if (file.Seek(0) != platform::kOk) return false;
  while (pos < size) {
    size_t got = 0;
    if (file.Read(buf, sizeof buf, &got) != platform::kOk) return false;
    if (got == 0) break;
    for (size_t i = 0; i < got; ++i) {
      if (buf[i] == kCtrlZ) {
        *end = pos + i;
        return true;
      }
      *before = buf[i];
    }
    pos += got;
  }
  return true;
}

// Reads the bytes from `from` to the end of the file.
bool ReadFrom(platform::File& file, uint64_t from, uint64_t size, std::string* out) {
  out->assign(size_t(size - from), '\0');
  size_t got = 0;
  return file.Seek(from) == platform::kOk && file.Read(out->data(), out->size(), &got) == platform::kOk &&
         got == out->size();
}

// Writes `bytes` at `at` and makes them the end of the file, which was
// `size` bytes long. A file they reach the end of is not cut: a length set
// apart from the bytes could reach the disk without them, as zeros.
bool WriteEnd(platform::File& file, uint64_t at, const std::string& bytes, uint64_t size = UINT64_MAX) {
  return file.Seek(at) == platform::kOk && file.Write(bytes.data(), bytes.size()) == platform::kOk &&
         (size <= at + bytes.size() || file.Truncate(at + bytes.size()) == platform::kOk);
}

}  // namespace

std::string BadNumberListPath(const Run& run) { return run.HomeDir + "CALPRV.NUM"; }

std::string PatternOfLine(const std::string& line) { return line.size() < kMaxLine ? line + '*' : line; }

bool ListHasLine(const std::string& path, const std::string& number) {
  platform::TextReader reader;
  if (reader.Open(path, platform::FileKind::kRegular) != platform::kOk) return false;
  std::string line;
  bool found = false;
  while (!found && reader.ReadLine(&line, kMaxLine)) found = line == number;
  reader.Close();
  return found;
}

bool AppendUniqueLine(const std::string& path, const std::string& number, platform::Clock& clock) {
  platform::File file;
  const bool created = !platform::FileExists(path);
  if (file.OpenAppend(path, platform::FileKind::kRegular) != platform::kOk) return false;
  const bool locked = TakeLock(clock, file);
  bool ok = true;
  // Checked again under the lock: another node may just have added it.
  if (!ListHasLine(file.name(), number)) {
    // The new line goes where screening stops reading, so that the next
    // screening finds it. What lies past a Ctrl-Z was never read: Ctrl-Z
    // marks alone (a DOS editor's) are dropped, anything else stays after
    // the new line, still behind its Ctrl-Z.
    uint64_t size = 0, end = 0;
    char before = 0;
    std::string rest;
    ok = file.Size(&size) == platform::kOk && ListEnd(file, size, &end, &before) &&
         ReadFrom(file, end, size, &rest);
    if (ok) {
      std::string text = (end > 0 && before != '\r' && before != '\n') ? "\r\n" : "";
      text += number;
      text += "\r\n";
      if (rest.find_first_not_of(kCtrlZ) != std::string::npos) text += rest;
      // One write under the lock, on disk before the lock goes (and, for a
      // new list, its directory entry too). A disk that fills part of the
      // way must not leave a fragment: "01" would bar every number
      // beginning 01.
      ok = WriteEnd(file, end, text, size) && file.Sync() == platform::kOk &&
           (!created || platform::SyncDirectory(platform::DirectoryOf(file.name())) == platform::kOk);
      if (!ok && !WriteEnd(file, end, rest)) file.Truncate(end);
    }
  }
  if (locked) file.Unlock(kLockOffset, kLockLength);
  if (file.Close() != platform::kOk) ok = false;
  return ok;
}

bool MatchPattern(const std::string& text, const std::string& pattern) {
  if (pattern.empty()) return false;
  size_t i = 0, j = 0;  // 0-based positions in text and pattern
  const size_t n = text.size(), m = pattern.size();
  while (i < n && j < m) {
    if (pattern[j] == '*') {
      while (j < m && pattern[j] == '*') ++j;
      if (j == m) return true;
      // The star stops at the first occurrence of the next character,
      // compared as is ('?' included), and never tries a later one.
      while (i < n && text[i] != pattern[j]) ++i;
      if (i == n) return false;
      ++i;
      ++j;
    } else if (pattern[j] == '?') {
      ++i;
      ++j;
    } else {
      if (text[i] != pattern[j]) return false;
      ++i;
      ++j;
    }
  }
  if (i < n) return false;
  if (j == m) return true;
  return j == m - 1 && pattern[j] == '*';
}

void CheckBadNumbers(Run& run) {
  platform::TextReader reader;
  // Only a regular file: a FIFO or device in its place would hold the node.
  if (reader.Open(BadNumberListPath(run), platform::FileKind::kRegular) != platform::kOk) return;
  std::string line;
  while (reader.ReadLine(&line, kMaxLine)) {
    if (line.empty()) continue;
    if (MatchPattern(run.DialNumber, PatternOfLine(line))) {
      LogEvent(run, "Duplicate bad number " + run.DialNumber);
      ApplyFailureAction(run);  // returns only for a FailureAction outside 0..2
    }
  }
  reader.Close();
}

void AddBadNumber(Run& run) {
  // The rejection goes on either way; the sysop learns from the log.
  if (!AppendUniqueLine(BadNumberListPath(run), run.DialNumber, *run.Clock)) {
    LogEvent(run, "Could not add " + run.DialNumber + " to CALPRV.NUM");
  }
}

}  // namespace door
