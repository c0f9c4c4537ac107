// The bad-number list: screening DialNumber against CALPRV.NUM, adding
// failed numbers to it, and the wildcard matcher.
#include "door/bad_numbers.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "door/log.h"
#include "door/outcomes.h"
#include "door/run.h"
#include "door/sysop_notice.h"
#include "os/file.h"

namespace door {

namespace {

constexpr size_t kMaxLine = 255;
constexpr char kCtrlZ = 26;

// Every node locks this byte of the list while it checks and appends, so
// that two rejections never write into each other's line.
constexpr uint64_t kLockOffset = 0;
constexpr uint64_t kLockLength = 1;

unsigned g_lock_bound_ms = kBadNumberLockMs;

// How often a node opens the list anew when it was replaced while it
// waited for the lock.
constexpr int kReopenRounds = 50;
// A list the sysop edits is read whole; a larger one is no list of numbers.
constexpr uint64_t kMaxListBytes = 64ull << 20;

// The wildcard match with the pattern as `pattern` followed, when `star`,
// by one '*' (a list line as the check sees it, without building it).
bool MatchWithStar(std::string_view text, std::string_view pattern, bool star) {
  const size_t m = pattern.size() + (star ? 1 : 0);
  if (m == 0) return false;
  auto at = [&](size_t j) { return j < pattern.size() ? pattern[j] : '*'; };
  size_t i = 0, j = 0;  // 0-based positions in text and pattern
  const size_t n = text.size();
  while (i < n && j < m) {
    const char p = at(j);
    if (p == '*') {
      while (j < m && at(j) == '*') ++j;
      if (j == m) return true;
      // The star stops at the first occurrence of the next character,
      // compared as is ('?' included), and never tries a later one.
      const char next = at(j);
      while (i < n && text[i] != next) ++i;
      if (i == n) return false;
      ++i;
      ++j;
    } else if (p == '?') {
      ++i;
      ++j;
    } else {
      if (text[i] != p) return false;
      ++i;
      ++j;
    }
  }
  if (i < n) return false;
  if (j == m) return true;
  return j == m - 1 && at(j) == '*';
}

// Bytes that end a line, or the list.
struct LineStops {
  bool stop[256] = {};
  constexpr LineStops() {
    stop[uint8_t('\r')] = stop[uint8_t('\n')] = stop[uint8_t(kCtrlZ)] = true;
  }
};
constexpr LineStops kStops;

// Reads the list's bytes as they come, in pieces of any size, with DOS's
// text rules, and notes for one number what a scan keeps.
class ListReader {
 public:
  ListReader(std::string_view number, bool screen, BadNumberScan* out) : number_(number), screen_(screen), out_(out) {}

  // The bytes from file offset `at`. False once a Ctrl-Z has ended the
  // list (out->end is set then); the rest is not looked at.
  bool Feed(const char* p, size_t n, uint64_t at) {
    size_t i = 0;
    if (after_cr_ && n > 0 && p[0] == '\n') i = 1;  // the LF of a CR LF split between pieces
    after_cr_ = false;
    while (i < n) {
      size_t j = i;
      while (j < n && !kStops.stop[uint8_t(p[j])]) ++j;
      if (j == n) {
        Keep(p + i, n - i);
        break;
      }
      if (partial_) {
        Keep(p + i, j - i);
        Line(pending_.data(), pending_.size(), pending_length_);
        partial_ = false;
      } else {
        Line(p + i, j - i, j - i);
      }
      if (p[j] == kCtrlZ) {
        Remember(p, j);
        out_->end = at + j;
        return false;
      }
      i = j + 1;
      if (p[j] == '\r') {
        if (i < n && p[i] == '\n') {
          ++i;
        } else if (i == n) {
          after_cr_ = true;
        }
      }
    }
    Remember(p, n);
    out_->end = at + n;
    return true;
  }

  // The end of the file: a last line without its line end.
  void Finish() {
    if (partial_) Line(pending_.data(), pending_.size(), pending_length_);
    partial_ = false;
  }

 private:
  // A line's first characters carried over to the next piece.
  void Keep(const char* p, size_t n) {
    if (!partial_) {
      pending_.clear();
      pending_length_ = 0;
      partial_ = true;
    }
    const size_t room = kMaxLine - std::min(kMaxLine, pending_.size());
    pending_.append(p, std::min(room, n));
    pending_length_ += n;
  }

  // A line of `length` characters, of which the first (up to 255) are at p.
  void Line(const char* p, size_t kept, size_t length) {
    if (length == 0) return;
    const size_t n = std::min(kept, kMaxLine);
    const std::string_view entry(p, n);
    if (entry == number_) out_->listed = true;
    // The check appends '*' unless the line already holds 255 characters.
    if (screen_ && MatchWithStar(number_, entry, length < kMaxLine)) ++out_->matches;
  }

  // The last bytes before the end, to tell an append from an edit later.
  void Remember(const char* p, size_t n) {
    if (n == 0) return;
    out_->before_end = p[n - 1];
    constexpr size_t keep = BadNumberScan::kTailBytes;
    std::string& tail = out_->tail;
    if (n >= keep) {
      tail.assign(p + n - keep, keep);
    } else {
      tail.append(p, n);
      if (tail.size() > keep) tail.erase(0, tail.size() - keep);
    }
  }

  std::string_view number_;
  bool screen_;
  BadNumberScan* out_;
  bool after_cr_ = false;
  bool partial_ = false;
  std::string pending_;
  size_t pending_length_ = 0;
};

// Reads [from, to) of the open list into `reader`, in pieces. False on a
// read error; *stopped tells whether a Ctrl-Z ended the list.
bool ReadRange(platform::File& file, uint64_t from, uint64_t to, ListReader& reader, bool* stopped) {
  *stopped = false;
  if (from >= to) return true;
  constexpr size_t kPiece = 256 * 1024;
  std::vector<char> buf(size_t(std::min<uint64_t>(to - from, kPiece)));
  if (file.Seek(from) != platform::kOk) return false;
  uint64_t pos = from;
  while (pos < to) {
    size_t got = 0;
    const size_t want = size_t(std::min<uint64_t>(to - pos, buf.size()));
    if (file.Read(buf.data(), want, &got) != platform::kOk) return false;
    if (got == 0) break;  // cut short meanwhile
    if (!reader.Feed(buf.data(), got, pos)) {
      *stopped = true;
      return true;
    }
    pos += got;
  }
  return true;
}

// The whole list, from the open file.
bool ScanOpenList(platform::File& file, const std::string& number, bool screen, BadNumberScan* scan) {
  scan->number = number;
  scan->matches = 0;
  scan->listed = false;
  scan->end = 0;
  scan->before_end = 0;
  scan->tail.clear();
  scan->read = false;
  if (file.Stat(&scan->seen) != platform::kOk) return false;
  ListReader reader(scan->number, screen, scan);
  bool stopped = false;
  if (!ReadRange(file, 0, scan->seen.size, reader, &stopped)) return false;
  if (!stopped) {
    reader.Finish();
    scan->end = scan->seen.size;
  }
  scan->read = true;
  return true;
}

bool LineEnd(char c) { return c == '\r' || c == '\n'; }

// Under the lock: what the list is now, from what screening saw and what
// changed since. The list unchanged (same file, size and times) is taken
// as seen. Grown, with its old end where the file ended, at a line end and
// the bytes before it as they were, only the new bytes are read. Anything
// else is read again whole.
bool CurrentList(platform::File& file, const std::string& number, const BadNumberScan* seen, BadNumberScan* now) {
  platform::File::Identity id;
  if (seen && seen->read && seen->number == number && file.Stat(&id) == platform::kOk &&
      id.device == seen->seen.device && id.inode == seen->seen.inode) {
    if (id == seen->seen) {
      *now = *seen;
      return true;
    }
    const uint64_t old_size = seen->seen.size;
    if (id.size > old_size && seen->end == old_size && old_size > 0 && LineEnd(seen->before_end) &&
        seen->tail.size() == std::min<uint64_t>(old_size, BadNumberScan::kTailBytes)) {
      std::string tail(seen->tail.size(), '\0');
      size_t got = 0;
      if (file.Seek(old_size - tail.size()) == platform::kOk &&
          file.Read(tail.data(), tail.size(), &got) == platform::kOk && got == tail.size() && tail == seen->tail) {
        *now = *seen;
        now->seen = id;
        ListReader reader(now->number, false, now);
        bool stopped = false;
        if (ReadRange(file, old_size, id.size, reader, &stopped)) {
          if (!stopped) {
            reader.Finish();
            now->end = id.size;
          }
          return true;
        }
      }
    }
  }
  return ScanOpenList(file, number, false, now);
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

bool Fail(AppendFailure* why, AppendFailure what) {
  if (why) *why = what;
  return false;
}

}  // namespace

unsigned BadNumberLockBoundMs() { return g_lock_bound_ms; }
void SetBadNumberLockBound(unsigned ms) { g_lock_bound_ms = ms; }

std::string BadNumberListPath(const Run& run) { return run.HomeDir + "CALPRV.NUM"; }

std::string PatternOfLine(const std::string& line) { return line.size() < kMaxLine ? line + '*' : line; }

bool ListHasLine(const std::string& path, const std::string& number) {
  BadNumberScan scan = ScanBadNumberList(path, number, false);
  return scan.listed;
}

BadNumberScan ScanBadNumberList(const std::string& path, const std::string& number, bool screen) {
  BadNumberScan scan;
  scan.number = number;
  platform::File file;
  // Only a regular file: a FIFO or device in its place would hold the node.
  if (file.Open(path, platform::OpenMode::kRead, platform::FileKind::kRegular) != platform::kOk) return scan;
  scan.path = path;
  ScanOpenList(file, number, screen, &scan);
  file.Close();
  return scan;
}

bool AppendUniqueLine(const std::string& path, const std::string& number, const BadNumberScan* seen,
                      AppendFailure* why) {
  if (why) *why = AppendFailure::kNone;
  platform::File file;
  bool created = false;
  for (int round = 0;; ++round) {
    if (round == kReopenRounds) return Fail(why, AppendFailure::kFileError);
    created = !platform::FileExists(path);
    if (file.OpenAppend(path, platform::FileKind::kRegular) != platform::kOk) return Fail(why, AppendFailure::kFileError);
    switch (file.LockWait(kLockOffset, kLockLength, g_lock_bound_ms)) {
      case platform::kOk: break;
      case platform::kErrLockViolation: return Fail(why, AppendFailure::kLockHeld);
      case platform::kErrInvalidFunction: return Fail(why, AppendFailure::kNoLocks);
      default: return Fail(why, AppendFailure::kFileError);
    }
    // The sysop's edit replaces the list by a new file while it holds the
    // lock: a node that waited on the old one opens the new one.
    if (file.StillAt(file.name())) break;
    file.Unlock(kLockOffset, kLockLength);
    file.Close();
  }
  bool ok = true;
  // Checked under the lock: another node may just have added it.
  BadNumberScan list;
  if (!CurrentList(file, number, seen, &list)) {
    ok = false;
  } else if (!list.listed) {
    // The new line goes where screening stops reading, so that the next
    // screening finds it. What lies past a Ctrl-Z was never read: Ctrl-Z
    // marks alone (a DOS editor's) are dropped, anything else stays after
    // the new line, still behind its Ctrl-Z.
    const uint64_t size = list.seen.size, end = list.end;
    std::string rest;
    ok = end >= size || ReadFrom(file, end, size, &rest);
    if (ok) {
      std::string text = (end > 0 && !LineEnd(list.before_end)) ? "\r\n" : "";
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
  file.Unlock(kLockOffset, kLockLength);
  if (file.Close() != platform::kOk) ok = false;
  return ok || Fail(why, AppendFailure::kFileError);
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

RemoveResult RemoveListLine(const std::string& path, const std::string& line) {
  if (line.empty()) return RemoveResult::kNotThere;
  for (int round = 0; round < kReopenRounds; ++round) {
    platform::File file;
    const platform::DosError e = file.Open(path, platform::OpenMode::kReadWrite, platform::FileKind::kRegular);
    if (e == platform::kErrFileNotFound) return RemoveResult::kNotThere;
    if (e != platform::kOk) return RemoveResult::kFailed;
    // Never written without the nodes' lock.
    if (file.LockWait(kLockOffset, kLockLength, g_lock_bound_ms) != platform::kOk) return RemoveResult::kFailed;
    if (!file.StillAt(file.name())) {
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
        while (end < visible && !LineEnd(old[end])) ++end;
        size_t next = end;
        if (next < visible && old[next] == '\r') ++next;
        if (next < visible && old[next] == '\n' && (next == end || old[end] == '\r')) ++next;
        const size_t seen = std::min(end - pos, kMaxLine);
        if (seen == line.size() && old.compare(pos, seen, line) == 0)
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
    file.Unlock(kLockOffset, kLockLength);
    file.Close();
    return result;
  }
  return RemoveResult::kFailed;
}

bool MatchPattern(const std::string& text, const std::string& pattern) {
  return MatchWithStar(text, pattern, false);
}

void CheckBadNumbers(Run& run) {
  // One reading: every line's match, and what the append of a rejection
  // needs (whether the number is a line, where the list ends).
  run.BadNumbers = ScanBadNumberList(BadNumberListPath(run), run.DialNumber, true);
  const int matches = run.BadNumbers.matches;
  for (int k = 0; k < matches; ++k) {
    LogEvent(run, "Duplicate bad number " + run.DialNumber);
    ApplyFailureAction(run);  // returns only for a FailureAction outside 0..2
  }
}

void AddBadNumber(Run& run) {
  const std::string path = BadNumberListPath(run);
  // What screening read serves this one append.
  BadNumberScan seen = std::move(run.BadNumbers);
  run.BadNumbers = BadNumberScan{};
  const bool usable = seen.read && seen.path == path && seen.number == run.DialNumber;
  AppendFailure why = AppendFailure::kNone;
  // The rejection goes on either way; the sysop learns from the log.
  if (!AppendUniqueLine(path, run.DialNumber, usable ? &seen : nullptr, &why)) {
    LogEvent(run, "Could not add " + run.DialNumber + " to CALPRV.NUM");
    std::string cause;
    if (why == AppendFailure::kLockHeld) {
      const unsigned ms = g_lock_bound_ms;
      const std::string bound = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
      cause = "CALPRV.NUM stayed locked by another program for " + bound + ": the number was not added";
      LogEvent(run, cause);
    } else if (why == AppendFailure::kNoLocks) {
      cause = "CALPRV.NUM cannot be locked on its file system: the number was not added";
      LogEvent(run, cause);
    } else {
      // The file and the system's reason.
      cause = path + ": " + platform::LastFileErrorText();
      LogEvent(run, cause);
    }
    // Where the sysop sees it even when the log is as unwritable as the list.
    TellSysop(run, "Could not add " + run.DialNumber + " to CALPRV.NUM: " + cause);
  }
}

}  // namespace door
