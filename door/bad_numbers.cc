// The bad-number list: screening DialNumber against CALPRV.NUM, adding
// failed numbers to it, and the wildcard matcher.
#include "door/bad_numbers.h"

#include <algorithm>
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
// How often a node opens the list anew when it was replaced while it
// waited for the lock.
constexpr int kReopenRounds = 50;
// A list the sysop edits is read whole; a larger one is no list of numbers.
constexpr uint64_t kMaxListBytes = 64ull << 20;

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
  for (int round = 0; round < kReopenRounds; ++round) {
    platform::File file;
    const bool created = !platform::FileExists(path);
    if (file.OpenAppend(path, platform::FileKind::kRegular) != platform::kOk) return false;
    const bool locked = TakeLock(clock, file);
    // The sysop's edit replaces the list by a new file while it holds the
    // lock: a node that waited on the old one opens the new one.
    if (locked && !file.StillAt(file.name())) {
      file.Unlock(kLockOffset, kLockLength);
      continue;
    }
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
  return false;
}

std::vector<std::string> ListLines(const std::string& path, std::string* error) {
  std::vector<std::string> lines;
  platform::TextReader reader;
  const platform::DosError e = reader.Open(path, platform::FileKind::kRegular);
  if (e == platform::kErrFileNotFound) return lines;
  if (e != platform::kOk) {
    *error = path + (e == platform::kErrAccessDenied ? ": access denied, or not a regular file"
                                                     : ": could not be read (DOS error " + std::to_string(e) + ")");
    return lines;
  }
  std::string line;
  while (reader.ReadLine(&line, kMaxLine))
    if (!line.empty()) lines.push_back(line);
  reader.Close();
  return lines;
}

RemoveResult RemoveListLine(const std::string& path, const std::string& line, platform::Clock& clock) {
  if (line.empty()) return RemoveResult::kNotThere;
  for (int round = 0; round < kReopenRounds; ++round) {
    platform::File file;
    const platform::DosError e = file.Open(path, platform::OpenMode::kReadWrite, platform::FileKind::kRegular);
    if (e == platform::kErrFileNotFound) return RemoveResult::kNotThere;
    if (e != platform::kOk) return RemoveResult::kFailed;
    const bool locked = TakeLock(clock, file);
    if (locked && !file.StillAt(file.name())) {
      file.Unlock(kLockOffset, kLockLength);
      continue;
    }
    uint64_t size = 0;
    std::string old;
    RemoveResult result = RemoveResult::kFailed;
    if (file.Size(&size) == platform::kOk && size <= kMaxListBytes && ReadFrom(file, 0, size, &old)) {
      // Every line that screening reads as `line` goes, its line end with
      // it; every other byte stays as it was, what lies past a Ctrl-Z
      // included.
      const size_t visible = std::min(old.find(kCtrlZ), old.size());
      std::string kept;
      bool removed = false;
      size_t pos = 0;
      while (pos < visible) {
        size_t end = pos;
        while (end < visible && old[end] != '\r' && old[end] != '\n') ++end;
        size_t next = end;
        if (next < visible && old[next] == '\r') ++next;
        if (next < visible && old[next] == '\n' && (next == end || old[end] == '\r')) ++next;
        if (old.compare(pos, std::min(end - pos, kMaxLine), line) == 0 && std::min(end - pos, kMaxLine) == line.size())
          removed = true;
        else
          kept.append(old, pos, next - pos);
        pos = next;
      }
      kept.append(old, visible, std::string::npos);
      if (!removed)
        result = RemoveResult::kNotThere;
      else if (platform::ReplaceFile(file.name(), kept.data(), kept.size()) == platform::kOk)
        result = RemoveResult::kRemoved;
    }
    // The lock goes only once the new list has taken the old one's name.
    if (locked) file.Unlock(kLockOffset, kLockLength);
    file.Close();
    return result;
  }
  return RemoveResult::kFailed;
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
