// The verifications of the last 14 days read from activity logs of some
// hundreds of megabytes: a log whose last 14 days are a small part of it
// (years of runs before them), a log that is all inside the 14 days (the
// read stops at its bound), and a sparse gigabyte with the runs at its end.
// Goal: each under a second.
//
// Usage: history_bench [megabytes]   (default 300)
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "cfgapp/verifications.h"

namespace {

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// One door run as the door logs it, on day/month.
std::string RunText(int day, int month, int n) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "> %02d-%s 10:%02d:%02d      ", day, kMonths[month - 1], n % 60, n % 60);
  const std::string s = stamp, user = "Caller " + std::to_string(n);
  return s + "Callprover activated\r\n" + s + "Modem response = OK\r\n" + s + "Callprovering " + user + "\r\n" +
         s + "Dialling 0163296" + std::to_string(n % 10000) + "\r\n" + s + "Modem response = BUSY\r\n" + s +
         "User " + user + " has been accepted\r\n" + s + "Callprover exiting...\r\n";
}

// `mb` megabytes of runs: `recent` of them in the last 14 days at the end.
void WriteLog(const std::string& path, size_t mb, bool all_recent) {
  std::ofstream f(path, std::ios::binary);
  size_t written = 0;
  int n = 0;
  const size_t target = mb << 20;
  const size_t recent_from = all_recent ? 0 : target - (2u << 20);
  while (written < target) {
    // Older runs go through January to November; the recent ones fill
    // 21-Dec to 03-Jan in order.
    const bool recent = written >= recent_from;
    int day = 0, month = 0;
    if (recent) {
      const int d = int(14 * (written - recent_from) / (target - recent_from + 1));
      day = d <= 10 ? 21 + d : d - 10;
      month = d <= 10 ? 12 : 1;
    } else {
      month = 1 + int(11 * written / (recent_from + 1));
      day = 1 + n % 28;
    }
    const std::string r = RunText(day, month, n++);
    f << r;
    written += r.size();
  }
}

void SetTime(const std::string& path) {
  struct tm tm {};
  tm.tm_year = 2027 - 1900;
  tm.tm_mon = 0;
  tm.tm_mday = 3;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  const time_t at = mktime(&tm);
  utimbuf t{at, at};
  utime(path.c_str(), &t);
}

void Measure(const char* what, const std::string& path) {
  const platform::DateTime today{2027, 1, 3, 12, 0, 0};
  double best = 1e9;
  size_t runs = 0;
  for (int round = 0; round < 5; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    const cfgapp::History h = cfgapp::ReadHistory(path, 14, today);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
    runs = h.runs.size();
  }
  struct stat st {};
  stat(path.c_str(), &st);
  std::printf("%-44s %6lld MB  %7zu runs  %8.1f ms  (goal: under 1000 ms)\n", what,
              (long long)(st.st_size >> 20), runs, best * 1000);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mb = argc > 1 ? size_t(std::atol(argv[1])) : 300;
  char tmpl[] = "/tmp/history-bench-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string old_log = dir + "/old.log", busy_log = dir + "/busy.log", sparse = dir + "/sparse.log";
  WriteLog(old_log, mb, false);
  WriteLog(busy_log, mb, true);
  {
    std::ofstream f(sparse, std::ios::binary);
    f.seekp((1ll << 30) - 2);
    f << "\r\n";
    for (int n = 0; n < 200; ++n) f << RunText(21 + n / 20, 12, n);
  }
  for (const std::string& p : {old_log, busy_log, sparse}) SetTime(p);
  Measure("years of runs, the last 14 days at the end", old_log);
  Measure("every run in the 14 days (read to its bound)", busy_log);
  Measure("a sparse gigabyte, the runs at its end", sparse);
  std::system(("rm -rf '" + dir + "'").c_str());
  return 0;
}
