// The bad-number list: screening DialNumber against CALPRV.NUM, adding
// failed numbers to it, and the wildcard matcher.
#include "door/bad_numbers.h"

#include <vector>

#include "door/log.h"
#include "door/outcomes.h"
#include "door/session.h"
#include "platform/file.h"
#include "platform/system.h"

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

bool TakeLock(platform::File& file) {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    platform::DosError err = file.Lock(kLockOffset, kLockLength);
    if (err == platform::kOk) return true;
    if (err != platform::kErrLockViolation) return false;  // no lock support: go on unguarded
    platform::SleepMs(kLockRetryMs);
  }
  return false;
}

// What must be written before a new line so that it starts on a line of its
// own: the Ctrl-Z that DOS editors leave at the end is cut off (its position
// goes to *cut), and a last line without line end gets CR LF.
std::string PrepareTail(platform::File& file, uint64_t size, uint64_t* cut) {
  *cut = size;
  if (size == 0) return {};
  const uint64_t tail_start = size > 128 ? size - 128 : 0;
  std::vector<char> tail(size_t(size - tail_start));
  size_t got = 0;
  if (file.Seek(tail_start) != platform::kOk || file.Read(tail.data(), tail.size(), &got) != platform::kOk) {
    return {};
  }
  tail.resize(got);
  size_t end = tail.size();
  for (size_t i = 0; i < tail.size(); ++i) {
    if (tail[i] == kCtrlZ) {
      end = i;
      *cut = tail_start + i;
      break;
    }
  }
  if (end == 0) return {};  // nothing before the Ctrl-Z in this tail
  char last = tail[end - 1];
  return (last == '\r' || last == '\n') ? std::string{} : std::string("\r\n");
}

}  // namespace

std::string BadNumberListPath() { return S().HomeDir + "CALPRV.NUM"; }

std::string PatternOfLine(const std::string& line) { return line.size() < kMaxLine ? line + '*' : line; }

bool ListHasLine(const std::string& path, const std::string& number) {
  platform::TextReader reader;
  if (reader.Open(path) != platform::kOk) return false;
  std::string line;
  bool found = false;
  while (!found && reader.ReadLine(&line, kMaxLine)) found = line == number;
  reader.Close();
  return found;
}

bool AppendUniqueLine(const std::string& path, const std::string& number) {
  platform::File file;
  if (file.OpenAppend(path) != platform::kOk) return false;
  const bool locked = TakeLock(file);
  bool ok = true;
  // Checked again under the lock: another node may just have added it.
  if (!ListHasLine(file.name(), number)) {
    uint64_t size = 0, cut = 0;
    ok = file.Size(&size) == platform::kOk;
    std::string text;
    // Cut every Ctrl-Z off the end, then look at what ends the file.
    while (ok) {
      text = PrepareTail(file, size, &cut);
      if (cut == size) break;
      ok = file.Truncate(cut) == platform::kOk;
      size = cut;
    }
    text += number;
    text += "\r\n";
    // The end as it is now, under the lock; the line goes out in one write.
    if (ok) ok = file.SeekEnd() == platform::kOk;
    if (ok) ok = file.Write(text.data(), text.size()) == platform::kOk;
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

void CheckBadNumbers() {
  const Session& s = S();
  platform::TextReader reader;
  if (reader.Open(BadNumberListPath()) != platform::kOk) return;
  std::string line;
  while (reader.ReadLine(&line, kMaxLine)) {
    if (line.empty()) continue;
    if (MatchPattern(s.DialNumber, PatternOfLine(line))) {
      LogEvent("Duplicate bad number " + s.DialNumber);
      ApplyFailureAction();  // returns only for a FailureAction outside 0..2
    }
  }
  reader.Close();
}

void AddBadNumber() {
  // Errors are not reported: the rejection goes on either way.
  AppendUniqueLine(BadNumberListPath(), S().DialNumber);
}

}  // namespace door
