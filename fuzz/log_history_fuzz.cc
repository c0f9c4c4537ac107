// CALPRV.LOG as calpcfg's Verifications window and `calpcfg history` read
// it: from its end, in blocks, with the year recovered from the lines' order
// and the file's time. The file is the input, or the input repeated to a size
// around the reader's block so that a line is cut at the block's edge. Checks
// that reading in blocks gives what taking the lines one by one gives (when
// no line is too long to be a log line), and that every run's date is a
// date that the window, the chart and the list can show.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "cfgapp/verifications.h"
#include "os/file.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

const std::string& TempDir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/calprv_log_history_fuzz.XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    return std::string(tmpl) + "/";
  }();
  return dir;
}

constexpr size_t kBlock = 256 * 1024;  // the reader's block
constexpr size_t kMaxLineBytes = 4096;  // a longer "line" is no log line

bool SameDate(const platform::DateTime& a, const platform::DateTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second;
}

bool Same(const cfgapp::History& a, const cfgapp::History& b) {
  if (a.runs.size() != b.runs.size() || a.foreign_lines != b.foreign_lines || a.bounded != b.bounded ||
      a.error != b.error)
    return false;
  for (size_t i = 0; i < a.runs.size(); ++i) {
    const cfgapp::VerificationRun &x = a.runs[i], &y = b.runs[i];
    if (!SameDate(x.when, y.when) || x.user != y.user || x.number != y.number || x.reply != y.reply ||
        x.verdict != y.verdict)
      return false;
  }
  return true;
}

platform::DateTime Local(time_t t) {
  struct tm tm {};
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, std::min(tm.tm_sec, 59)};
}

}  // namespace

// Input: four bytes of settings (the file's time as days after 2026-01-01,
// `today` as days after that, the number of days looked at, the file's
// size), then the log's text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t in_size) {
  if (in_size < 4) return 0;
  const int mtime_days = in[0] * 3;          // up to about two years on
  const int today_after = in[1] % 4;         // the sysop looks a few days later at most
  const int days = 1 + in[2] % 366;          // --days 1 to 366
  const std::string body(reinterpret_cast<const char*>(in) + 4, in_size - 4);
  std::string text = body;
  if ((in[3] & 7) == 7 && !body.empty()) {
    // Repeated to a size around one block: a line is cut at its edge.
    const size_t size = kBlock - 2048 + size_t(in[3] >> 3) * 1024;
    text.clear();
    while (text.size() < size) text += body;
    text.resize(size);
  }
  const std::string path = TempDir() + "CALPRV.LOG";
  {
    platform::File f;
    Check(f.Create(path) == platform::kOk);
    Check(f.Write(text.data(), text.size()) == platform::kOk);
  }
  struct tm base {};
  base.tm_year = 2026 - 1900;
  base.tm_mon = 0;
  base.tm_mday = 1 + mtime_days;
  base.tm_hour = 12;
  base.tm_isdst = -1;
  const time_t mtime = mktime(&base);
  const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  Check(utimensat(AT_FDCWD, path.c_str(), times, 0) == 0);
  platform::DateTime today = cfgapp::DaysBefore(Local(mtime), -today_after);
  today.hour = 23;

  const cfgapp::History h = cfgapp::ReadHistory(path, days, today);
  Check(h.error.empty());
  const platform::DateTime window = cfgapp::DaysBefore(today, days - 1);
  for (const cfgapp::VerificationRun& r : h.runs) {
    Check(r.when.month >= 1 && r.when.month <= 12 && r.when.day >= 1 && r.when.day <= 31);
    Check(r.when.year >= window.year && r.when.year <= Local(mtime).year);
    Check(cfgapp::RunTime(r.when).size() == 20);
    Check(!cfgapp::DayLabel(r.when).empty());
  }
  const std::vector<cfgapp::DayCount> counts = cfgapp::CountDays(h, today, days);
  Check(counts.size() == size_t(days));
  const int rate = cfgapp::PassRate(counts);
  Check(rate >= -1 && rate <= 100);

  // The lines one by one, newest first, as a reference.
  std::vector<std::string_view> lines;
  bool long_line = false;
  std::string_view rest(text);
  for (;;) {
    const size_t lf = rest.find('\n');
    lines.push_back(rest.substr(0, lf));
    if (lines.back().size() > kMaxLineBytes) long_line = true;
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  if (long_line) return 0;  // cut at a block's edge it is skipped, inside one taken
  cfgapp::HistoryBuilder builder(Local(mtime), window);
  for (size_t i = lines.size(); i-- > 0;) {
    std::string_view line = lines[i];
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!builder.Take(line)) break;
  }
  Check(Same(h, builder.Finish()));
  return 0;
}
