// The verifications of CALPRV.LOG: the runs the door logged (one from its
// "Callprover activated" line on), newest first, with the year its lines do
// not hold recovered from their order and the file's time, read from the
// file's end so that a log of any size opens at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "os/system.h"

namespace cfgapp {

enum class RunVerdict { kAccepted, kRejected, kDeclined, kNone };

// "accepted", "rejected", "declined", "no verdict".
const char* VerdictWord(RunVerdict v);

struct VerificationRun {
  platform::DateTime when;  // of its first line, the year recovered
  std::string user, number;
  std::string reply;  // the check modem's last reply after the dial, or what decided instead
  RunVerdict verdict = RunVerdict::kNone;
};

struct History {
  std::vector<VerificationRun> runs;  // newest first
  int foreign_lines = 0;              // lines without the log's stamp (skipped)
  bool bounded = false;               // reading stopped at kMaxHistoryBytes, short of the window
  std::string error;                  // the log could not be read
};

// At most this much of a log's end is read for one look.
constexpr uint64_t kMaxHistoryBytes = 64ull << 20;

// Gathers log lines given newest first.
class HistoryBuilder {
 public:
  // `file_time`: the log's modification time, the newest line's moment at
  // the latest; runs that began before `window_start` (00:00 of its day)
  // are not wanted, and Take returns false from the first line before it.
  HistoryBuilder(const platform::DateTime& file_time, const platform::DateTime& window_start);
  // One line without its line end; false when no older line is wanted.
  bool Take(std::string_view line);
  // The runs so far; a run whose first line was not seen is left out.
  History Finish();

 private:
  struct Line {
    platform::DateTime when;
    std::string text;
  };
  void EndRun(const platform::DateTime& when);
  platform::DateTime window_start_;
  int year_;
  int last_ordinal_ = -1;  // of the line taken before (a newer one)
  std::vector<Line> pending_;  // the lines of the run being read, newest first
  History history_;
};

// The last `days` days (today included) of the log at `path`.
History ReadHistory(const std::string& path, int days, const platform::DateTime& today);

// The day `days_back` days before `day`.
platform::DateTime DaysBefore(const platform::DateTime& day, int days_back);

struct DayCount {
  platform::DateTime day;
  int accepted = 0, rejected = 0, declined = 0;
};
// One row for each of the `days` days ending `today`, oldest first.
std::vector<DayCount> CountDays(const History& h, const platform::DateTime& today, int days);
// Accepted of accepted and rejected, in whole percent; -1 when there are none.
int PassRate(const std::vector<DayCount>& counts);

// "03-Jan-2027 10:00:05".
std::string RunTime(const platform::DateTime& t);
// "Sat 03-Jan".
std::string DayLabel(const platform::DateTime& t);

}  // namespace cfgapp
