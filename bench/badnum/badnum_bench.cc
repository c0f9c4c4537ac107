// CALPRV.NUM of 1,000,000 entries (numbers and patterns, none matching the
// caller's number, so every line is read): the screening (CheckBadNumbers)
// and AddBadNumber's duplicate scan, each against the floor of reading the
// same file line by line without matching, in the same run. Goal: within
// 2x of the floor.
//
// Usage: badnum_bench [entries]   (default 1000000)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "door/bad_numbers.h"
#include "door/startup.h"
#include "os/file.h"

namespace {

constexpr const char* kNumber = "01632960731";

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

template <typename F>
double BestSeconds(int rounds, F f) {
  double best = 1e9;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const long entries = argc > 1 ? std::atol(argv[1]) : 1000000;
  char tmpl[] = "/tmp/calprv-badnum-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  static door::ProgramRun program;
  door::Run& s = program.run;
  s.HomeDir = dir + "/";
  s.DialNumber = kNumber;
  s.Config.FailureAction = 9;  // a match would be logged and the scan would go on
  s.Config.LogFileName.set(dir + "/CALPRV.LOG");
  const std::string path = door::BadNumberListPath(s);

  {
    std::mt19937 rng(4711);
    std::ofstream out(path, std::ios::binary);
    for (long k = 0; k < entries;) {
      std::string e = MakeEntry(rng);
      if (door::MatchPattern(kNumber, door::PatternOfLine(e)) || e == kNumber) continue;
      out << e << "\r\n";
      ++k;
    }
  }
  const long long bytes = (long long)std::filesystem::file_size(path);

  long lines = 0;
  auto floor = [&] {
    platform::TextReader reader;
    if (reader.Open(path) != platform::kOk) std::exit(1);
    std::string line;
    lines = 0;
    while (reader.ReadLine(&line, 255)) ++lines;
    reader.Close();
  };
  const int rounds = 5;
  double t_floor = BestSeconds(rounds, floor);
  double t_screen = BestSeconds(rounds, [&] { door::CheckBadNumbers(s); });
  // The first AddBadNumber appends the number as the last line; every later
  // one reads the whole list to find it there and writes nothing.
  door::AddBadNumber(s);
  double t_dup = BestSeconds(rounds, [&] { door::AddBadNumber(s); });
  double t_floor2 = BestSeconds(rounds, floor);
  if (t_floor2 < t_floor) t_floor = t_floor2;

  const bool clean = !std::filesystem::exists(dir + "/CALPRV.LOG");
  std::printf("CALPRV.NUM: %ld entries, %lld bytes, %ld lines read\n", entries, bytes, lines);
  std::printf("read line by line (floor): %8.1f ms\n", t_floor * 1e3);
  std::printf("CheckBadNumbers:           %8.1f ms  ratio %.2fx (goal <= 2x)%s\n", t_screen * 1e3,
              t_screen / t_floor, clean ? "" : "  [a line matched!]");
  std::printf("AddBadNumber duplicate:    %8.1f ms  ratio %.2fx (goal <= 2x)\n", t_dup * 1e3, t_dup / t_floor);
  std::filesystem::remove_all(dir);
  return 0;
}
