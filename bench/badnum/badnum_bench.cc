// CALPRV.NUM of 1,000, 100,000 and 1,000,000 entries (numbers and patterns,
// none matching the caller's number, so every line is matched): what a
// rejected call costs the door, its screening (CheckBadNumbers) and the
// append of the number (AddBadNumber), against the floor of one raw read
// of the same bytes in the same run: the file read into memory and its
// lines counted with memchr. Goal: within 10x of the floor at every size.
//
// The list lies in /dev/shm (else /tmp), where a sync costs nothing, so the
// figure is the reading and matching; on a disk the append's sync to disk
// comes on top, as it does for every write that must survive a power loss.
//
// Usage: badnum_bench [--dir=DIR] [entries...]   (default 1000 100000 1000000)
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "door/bad_numbers.h"
#include "door/startup.h"

namespace {

constexpr int kRounds = 9;

std::string MakeEntry(std::mt19937& rng) {
  std::uniform_int_distribution<int> digit(0, 9), kind(0, 9), len(4, 12);
  std::string e;
  int n = len(rng);
  for (int k = 0; k < n; ++k) e += char('0' + digit(rng));
  switch (kind(rng)) {
    case 0: e.insert(e.begin() + n / 2, '*'); break;   // 0*9 style
    case 1: e[n / 3] = '?'; break;                       // 0?1 style
    case 2: e.insert(e.begin(), '*'); break;            // *12 style
    case 3: e += '*'; break;                             // 016* style
    default: break;                                      // a plain number
  }
  return e;
}

// The caller of round r: a number no entry bars.
std::string CallerNumber(int r) { return "0163296073" + std::to_string(10 + r); }

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The floor: the file read whole, in the same pieces the door reads, and
// its lines counted at memchr's speed.
long RawLineCount(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::exit(1);
  static std::vector<char> buf(256 * 1024);
  long lines = 0;
  for (;;) {
    ssize_t got = read(fd, buf.data(), buf.size());
    if (got <= 0) break;
    const char* p = buf.data();
    const char* end = p + got;
    while ((p = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)))) != nullptr) {
      ++lines;
      ++p;
    }
  }
  close(fd);
  return lines;
}

struct Figures {
  double floor = 1e9, screen = 1e9, append = 1e9, both = 1e9;
  long lines = 0;
  long long bytes = 0;
  bool clean = true;
};

Figures Measure(const std::string& dir, long entries) {
  static door::ProgramRun program;
  door::Run& s = program.run;
  s.HomeDir = dir + "/";
  s.Config.FailureAction = 9;  // a match would be logged and the scan would go on
  s.Config.LogFileName.set(dir + "/CALPRV.LOG");
  const std::string path = door::BadNumberListPath(s);
  {
    std::vector<std::string> callers;
    for (int r = 0; r < kRounds; ++r) callers.push_back(CallerNumber(r));
    std::mt19937 rng(4711);
    std::ofstream out(path, std::ios::binary);
    for (long k = 0; k < entries;) {
      std::string e = MakeEntry(rng);
      bool bars = false;
      for (const std::string& c : callers) bars = bars || door::MatchPattern(c, door::PatternOfLine(e)) || e == c;
      if (bars) continue;
      out << e << "\r\n";
      ++k;
    }
  }
  Figures f;
  f.bytes = (long long)std::filesystem::file_size(path);
  for (int r = 0; r < kRounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    f.lines = RawLineCount(path);
    auto t1 = std::chrono::steady_clock::now();
    s.DialNumber = CallerNumber(r);
    door::CheckBadNumbers(s);
    auto t2 = std::chrono::steady_clock::now();
    door::AddBadNumber(s);  // a new line each round
    auto t3 = std::chrono::steady_clock::now();
    f.floor = std::min(f.floor, Seconds(t1 - t0));
    f.screen = std::min(f.screen, Seconds(t2 - t1));
    f.append = std::min(f.append, Seconds(t3 - t2));
    f.both = std::min(f.both, Seconds(t3 - t1));
  }
  f.clean = !std::filesystem::exists(dir + "/CALPRV.LOG");
  // Every number went in once, as the last lines.
  std::ifstream in(path, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string tail;
  for (int r = 0; r < kRounds; ++r) tail += CallerNumber(r) + "\r\n";
  if (all.size() < tail.size() || all.compare(all.size() - tail.size(), tail.size(), tail) != 0) f.clean = false;
  std::filesystem::remove(path);
  std::filesystem::remove(dir + "/CALPRV.LOG");
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  std::string where = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
  std::vector<long> sizes;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--dir=", 6) == 0) {
      where = argv[i] + 6;
    } else {
      sizes.push_back(std::atol(argv[i]));
    }
  }
  if (sizes.empty()) sizes = {1000, 100000, 1000000};
  std::string tmpl = where + "/calprv-badnum-XXXXXX";
  if (!mkdtemp(tmpl.data())) return 1;
  const std::string dir = tmpl;
  std::printf("CALPRV.NUM in %s, best of %d rounds; the floor is one raw read of the same bytes, lines counted "
              "with memchr\n",
              where.c_str(), kRounds);
  std::printf("%9s %11s %10s %12s %11s %17s %7s\n", "entries", "bytes", "floor ms", "screening ms", "append ms",
              "screen+append ms", "ratio");
  bool ok = true;
  for (long entries : sizes) {
    Figures f = Measure(dir, entries);
    std::printf("%9ld %11lld %10.3f %12.3f %11.3f %17.3f %6.2fx%s\n", entries, f.bytes, f.floor * 1e3,
                f.screen * 1e3, f.append * 1e3, f.both * 1e3, f.both / f.floor,
                f.clean ? "   (goal <= 10x)" : "   [a line matched, or a number is missing!]");
    ok = ok && f.clean;
  }
  std::filesystem::remove_all(dir);
  return ok ? 0 : 1;
}
