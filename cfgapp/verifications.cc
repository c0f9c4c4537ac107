/*
 * Turns the door's log into verification runs, daily counts and a pass rate. ReadHistory walks the
 * file backwards in blocks, since the wanted days lie at its end, and hands whole lines, newest
 * first, to a HistoryBuilder. The builder holds lines back until it meets the one that opens a
 * run, then reads that run forwards. Log stamps carry no year, so it is inferred from the file's
 * modification time and from jumps in the date. CountDays and PassRate then work on the finished
 * History.
 */
#include "cfgapp/verifications.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "os/file.h"

namespace cfgapp {
namespace {

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// The stamp's width: 2 for "> ", 6 for DD-Mon, a space, 8 for the time and 6 spaces make 23.
constexpr size_t kStampSize = 23;
// A "line" longer than this (a file of zeros, binary junk) is no log line.
constexpr size_t kMaxLineBytes = 4096;
constexpr size_t kBlock = 256 * 1024;

// The stamp "> DD-Mon HH:MM:SS      " of a log line; false when it has none.
bool ParseStamp(std::string_view line, platform::DateTime* t) {
  // The size test comes first because the fixed positions after it are read without further
  // checks.
  if (line.size() < kStampSize || line.substr(0, 2) != "> " || line[4] != '-' || line[8] != ' ' ||
      line[11] != ':' || line[14] != ':' || line.substr(17, 6) != "      ")
    return false;
  auto num = [&](size_t at, int* out) {
    if (line[at] < '0' || line[at] > '9' || line[at + 1] < '0' || line[at + 1] > '9') return false;
    *out = (line[at] - '0') * 10 + (line[at + 1] - '0');
    return true;
  };
  int month = 0;
  for (int m = 0; m < 12; ++m)
    if (line.substr(5, 3) == kMonths[m]) month = m + 1;
  // The year is left for the caller to set, and the other fields may be partly filled when this
  // returns false.
  if (month == 0 || !num(2, &t->day) || !num(9, &t->hour) || !num(12, &t->minute) || !num(15, &t->second))
    return false;
  t->month = month;
  return t->day >= 1 && t->day <= 31 && t->hour < 24 && t->minute < 60 && t->second < 60;
}

// Orders dates within a year: 32 exceeds any day of the month, so 31 Jan (63) stays below 1 Feb
// (65). The values are not day counts.
int Ordinal(int month, int day) { return month * 32 + day; }

bool Before(const platform::DateTime& a, const platform::DateTime& b) {
  auto key = [](const platform::DateTime& t) {
    // Each multiplier exceeds the largest value of the field added after it, so comparing keys
    // compares the fields in order; 64 bits keep the product from overflowing.
    return ((((int64_t(t.year) * 13 + t.month) * 32 + t.day) * 24 + t.hour) * 60 + t.minute) * 60 + t.second;
  };
  return key(a) < key(b);
}

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool EndsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

platform::DateTime FromTime(time_t t) {
  struct tm tm {};
  localtime_r(&t, &tm);
  // A leap second can give 60, which is held to 59, the highest that ParseStamp accepts too.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, std::min(tm.tm_sec, 59)};
}

time_t ToTime(const platform::DateTime& d) {
  struct tm tm {};
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  tm.tm_mday = d.day;
  tm.tm_hour = 12;  // midday: a day's steps never land on another day across a clock change
  tm.tm_isdst = -1;
  return mktime(&tm);
}

}  // namespace

const char* VerdictWord(RunVerdict v) {
  switch (v) {
    case RunVerdict::kAccepted: return "accepted";
    case RunVerdict::kRejected: return "rejected";
    case RunVerdict::kDeclined: return "declined";
    case RunVerdict::kNone: break;
  }
  return "no verdict";
}

HistoryBuilder::HistoryBuilder(const platform::DateTime& file_time, const platform::DateTime& window_start)
    : window_start_(window_start), year_(file_time.year) {
  // The newest line is not after the file's time: a later date is of the
  // year before.
  last_ordinal_ = Ordinal(file_time.month, file_time.day);
}

// Expects lines newest first. False means the window's start has been passed and reading can stop;
// a line without a stamp is counted and does not stop it.
bool HistoryBuilder::Take(std::string_view line) {
  Line l;
  if (!ParseStamp(line, &l.when)) {
    if (!line.empty()) ++history_.foreign_lines;
    return true;
  }
  // Going back, a date well after the newer line's is of the year before:
  // the lines of nodes writing at the same moment may be out of order by a
  // little, never by weeks.
  const int ordinal = Ordinal(l.when.month, l.when.day);
  // With the newer line on 2 Jan (34), 31 Dec (415) exceeds 66 and the year steps back; 3 Jan (35)
  // is mere disorder and keeps it.
  if (ordinal > last_ordinal_ + 32) --year_;
  last_ordinal_ = ordinal;
  l.when.year = year_;
  if (Before(l.when, window_start_)) {
    // A run whose opening line is older than the window is dropped whole, along with its lines
    // inside the window.
    pending_.clear();
    return false;
  }
  l.text = std::string(line.substr(kStampSize));
  const bool starts = l.text == "Callprover activated";
  const platform::DateTime when = l.when;
  pending_.push_back(std::move(l));
  // Going backwards, the opening line comes last, so pending_ now holds the complete run.
  if (starts) EndRun(when);
  return true;
}

// Later lines overwrite what earlier ones set, so the run keeps its last number, reply and
// verdict. The substr offsets are the lengths of the matched phrases, 14 for "Callprovering " for
// example, and must change with them.
void HistoryBuilder::EndRun(const platform::DateTime& when) {
  VerificationRun run;
  run.when = when;
  bool dialled = false;
  // The run's lines in the order they were written.
  for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) {
    std::string_view t = it->text;
    if (StartsWith(t, "Callprovering ")) {
      run.user = std::string(t.substr(14));
    } else if (EndsWith(t, " declined Callprover verification")) {
      run.user = std::string(t.substr(0, t.size() - 33));
      run.verdict = RunVerdict::kDeclined;
    } else if (StartsWith(t, "Dialling ")) {
      run.number = std::string(t.substr(9));
      dialled = true;
    } else if (StartsWith(t, "Duplicate bad number ")) {
      run.number = std::string(t.substr(21));
      run.reply = "on the bad-number list";
    } else if (StartsWith(t, "International number - ")) {
      // Tested before the "not checked" form below, whose prefix this line also matches.
      run.number = std::string(t.substr(23));
    } else if (StartsWith(t, "International number ") && EndsWith(t, " not checked")) {
      run.number = std::string(t.substr(21, t.size() - 21 - 12));
      run.reply = "international, not checked";
    } else if (dialled && StartsWith(t, "Modem response = ")) {
      run.reply = std::string(t.substr(17));
    } else if (StartsWith(t, "Voice code ") || StartsWith(t, "Wrong voice code")) {
      run.reply = std::string(t);
    } else if (StartsWith(t, "No response from Callprover modem") || StartsWith(t, "Cannot dial out")) {
      run.reply = std::string(t);
    } else if (StartsWith(t, "User ") && EndsWith(t, " has been accepted")) {
      run.verdict = RunVerdict::kAccepted;
    } else if (StartsWith(t, "User ") && EndsWith(t, " has been rejected")) {
      run.verdict = RunVerdict::kRejected;
    }
  }
  pending_.clear();
  history_.runs.push_back(std::move(run));
}

History HistoryBuilder::Finish() {
  // Lines still pending have no opening line and form no run. The history is moved out, so the
  // builder is finished after this call.
  pending_.clear();
  return std::move(history_);
}

platform::DateTime DaysBefore(const platform::DateTime& day, int days_back) {
  // Steps of 86400 seconds from midday shift by an hour over a clock change, to 11:00 or 13:00,
  // and stay on the intended day.
  platform::DateTime d = FromTime(ToTime(day) - time_t(days_back) * 86400);
  d.hour = d.minute = d.second = 0;
  return d;
}

History ReadHistory(const std::string& path, int days, const platform::DateTime& today) {
  History failed;
  platform::File f;
  const platform::DosError e = f.Open(path, platform::OpenMode::kRead, platform::FileKind::kRegular);
  if (e == platform::kErrFileNotFound) return failed;  // no log yet: no runs
  if (e != platform::kOk) {
    failed.error = path + (e == platform::kErrAccessDenied ? ": access denied, or not a regular file"
                                                            : ": could not be read");
    return failed;
  }
  struct stat st {};
  uint64_t size = 0;
  if (fstat(f.fd(), &st) != 0 || f.Size(&size) != platform::kOk) {
    failed.error = path + ": could not be read";
    return failed;
  }
  // Today counts as one of the days, so 14 days start 13 back.
  HistoryBuilder builder(FromTime(st.st_mtime), DaysBefore(today, days - 1));
  // Blocks from the end backwards; `carry` holds the start of a line whose
  // beginning lies in the block before.
  std::string block(kBlock, '\0'), carry;
  uint64_t pos = size;
  // Caps how much of a huge log is read; the walk stops here even if the window's start was not
  // reached.
  const uint64_t floor = size > kMaxHistoryBytes ? size - kMaxHistoryBytes : 0;
  bool wanted = true, long_line = false;
  auto take = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    wanted = builder.Take(line);
  };
  while (wanted && pos > floor) {
    const size_t n = size_t(std::min<uint64_t>(kBlock, pos - floor));
    pos -= n;
    size_t got = 0;
    // A short read is a failure too, for instance when the file shrank after its size was taken;
    // the runs found so far are not returned.
    if (f.Seek(pos) != platform::kOk || f.Read(block.data(), n, &got) != platform::kOk || got != n) {
      failed.error = path + ": could not be read";
      return failed;
    }
    std::string_view b(block.data(), n);
    size_t end = n;  // the lines of this block, from its end
    while (wanted) {
      // `end` is exclusive, and zero is handled apart because end - 1 would wrap round.
      const size_t lf = end == 0 ? std::string_view::npos : b.rfind('\n', end - 1);
      if (lf == std::string_view::npos) break;
      // This newline precedes the overlong line, already counted when it was given up, so its
      // remaining head is discarded.
      if (long_line) {
        long_line = false;
        carry.clear();
      } else if (carry.empty()) {
        take(b.substr(lf + 1, end - lf - 1));
      } else {
        take(std::string(b.substr(lf + 1, end - lf - 1)) + carry);
        carry.clear();
      }
      end = lf;
    }
    if (!wanted) break;
    // What is left begins a line in an earlier block.
    if (!long_line) {
      // This block lies earlier in the file, so its tail goes in front of what was carried.
      carry.insert(0, b.substr(0, end));
      if (carry.size() > kMaxLineBytes) {
        long_line = true;
        carry.clear();
        builder.Take("?");  // counted as a foreign line
      }
    }
  }
  // The file's first line has no newline before it and is taken here. If the cap stopped the walk,
  // the carry may be a partial line and is left out.
  if (wanted && pos == 0 && !long_line && !carry.empty()) take(carry);
  History h = builder.Finish();
  // Set when the cap ended the reading before a line older than the window turned up, so older
  // runs may be absent.
  h.bounded = wanted && pos > 0;
  return h;
}

// Gives one entry per day, oldest first, with zeros for days without runs. Runs without a verdict
// add to no count.
std::vector<DayCount> CountDays(const History& h, const platform::DateTime& today, int days) {
  std::vector<DayCount> counts;
  for (int back = days - 1; back >= 0; --back) counts.push_back({DaysBefore(today, back)});
  for (const VerificationRun& r : h.runs) {
    for (DayCount& c : counts) {
      if (c.day.year != r.when.year || c.day.month != r.when.month || c.day.day != r.when.day) continue;
      if (r.verdict == RunVerdict::kAccepted) ++c.accepted;
      if (r.verdict == RunVerdict::kRejected) ++c.rejected;
      if (r.verdict == RunVerdict::kDeclined) ++c.declined;
    }
  }
  return counts;
}

int PassRate(const std::vector<DayCount>& counts) {
  int a = 0, r = 0;
  for (const DayCount& c : counts) {
    a += c.accepted;
    r += c.rejected;
  }
  // Rounded to the nearest percent: 2 accepted and 1 rejected give (200 + 1) / 3 = 67. Declined
  // runs are left out, and -1 means there was nothing to rate.
  return a + r == 0 ? -1 : (a * 100 + (a + r) / 2) / (a + r);
}

std::string RunTime(const platform::DateTime& t) {
  char buf[40];
  // The clamp keeps the index inside the month table even for a month of 0.
  std::snprintf(buf, sizeof buf, "%02d-%s-%04d %02d:%02d:%02d", t.day, kMonths[std::clamp(t.month, 1, 12) - 1],
                t.year, t.hour, t.minute, t.second);
  return buf;
}

std::string DayLabel(const platform::DateTime& t) {
  static constexpr const char* kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  struct tm tm {};
  // The weekday is not stored in DateTime, so it comes from a round trip through the local
  // calendar.
  const time_t at = ToTime(t);
  localtime_r(&at, &tm);
  char buf[24];
  std::snprintf(buf, sizeof buf, "%s %02d-%s", kDays[tm.tm_wday % 7], t.day, kMonths[std::clamp(t.month, 1, 12) - 1]);
  return buf;
}

}  // namespace cfgapp
