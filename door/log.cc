#include "door/log.h"

#include <cstdint>
#include <cstdio>

#include "door/run.h"
#include "os/file.h"

namespace door {

namespace {

constexpr const char* kMonths[12] = {"Jan ", "Feb ", "Mar ", "Apr ", "May ", "Jun ",
                                     "Jul ", "Aug ", "Sep ", "Oct ", "Nov ", "Dec "};
constexpr size_t kMaxText = 255;
constexpr size_t kEofWindow = 128;  // where a trailing Ctrl-Z is looked for

int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// An existing log that ends in a DOS end-of-file mark is continued from the
// first mark within its last 128 bytes, so the new line replaces it.
void CutAtEofMark(platform::File* f) {
  uint64_t size = 0;
  if (f->Size(&size) != platform::kOk || size == 0) return;
  uint64_t start = size > kEofWindow ? size - kEofWindow : 0;
  char tail[kEofWindow];
  size_t got = 0;
  if (f->Seek(start) != platform::kOk || f->Read(tail, size_t(size - start), &got) != platform::kOk) return;
  for (size_t i = 0; i < got; ++i) {
    if (tail[i] == 26) {
      f->Truncate(start + i);
      break;
    }
  }
  f->SeekEnd();
}

}  // namespace

std::string VisibleText(std::string_view text) {
  std::string out;
  for (char ch : text) {
    const auto c = uint8_t(ch);
    const bool control = c < 32 || c == 127;
    if (out.size() + (control ? 2 : 1) > kMaxText) break;
    if (control) {
      out += '^';
      out += c == 127 ? '?' : char(c + 64);
    } else {
      out += ch;
    }
  }
  return out;
}

std::string LogStamp(const platform::DateTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "> %02d-%s%02d:%02d:%02d      ", Clamp(t.day, 0, 99),
                kMonths[Clamp(t.month, 1, 12) - 1], Clamp(t.hour, 0, 99), Clamp(t.minute, 0, 99),
                Clamp(t.second, 0, 99));
  return buf;
}

bool AppendLogLine(const std::string& path, std::string_view text, const platform::DateTime& t, std::string* why) {
  if (path.empty()) return true;  // no log configured: the line is lost, nothing is created
  platform::File f;
  if (const platform::DosError e = f.OpenAppendShared(path); e != platform::kOk) {
    if (why) *why = platform::FileErrorText(e);
    return false;
  }
  CutAtEofMark(&f);
  std::string line = LogStamp(t);
  line += VisibleText(text);
  line += "\r\n";
  uint64_t end = 0;
  const bool have_end = f.Size(&end) == platform::kOk;
  const platform::DosError e = f.Write(line.data(), line.size());
  if (e != platform::kOk) {
    if (why) *why = platform::FileErrorText(e);
    // A line that cannot be written is lost whole: a fragment left by a
    // full disk would have the next line run on from it.
    if (have_end) f.Truncate(end);
    f.Close();
    return false;
  }
  if (const platform::DosError c = f.Close(); c != platform::kOk) {
    if (why) *why = platform::FileErrorText(c);
    return false;
  }
  return true;
}

void FileLog::Event(std::string_view text) {
  const std::string path = config_.LogFileName.str();
  std::string why;
  if (AppendLogLine(path, text, platform::LocalNow(), &why) || failure_told_) return;
  failure_told_ = true;
  if (on_failure_) on_failure_("Could not write the log " + path + ": " + why);
}

void LogEvent(Run& run, std::string_view text) { run.Log->Event(text); }

}  // namespace door
