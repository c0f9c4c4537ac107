// Floods against the real door at the PC's own tick, each on a caller who
// reads the introduction and then nothing more:
//  (a) an option storm (IAC DO 99 as fast as the line takes it) for
//      [seconds] (default 40) against a door with time to spare: its peak
//      memory (goal under 16 MB) and CPU;
//  (b) the same storm, endless subnegotiations and invalid UTF-8 against an
//      inactivity limit of 15 s, and keys at 0.76 MB/s against one minute
//      left: when the door hangs up, against its limit (goal: within a
//      second), and its CPU meanwhile.
// Usage: flood_bench [seconds]
#include <cstdio>
#include <cstdlib>

#include "tests/flood/flood_run.h"

int main(int argc, char** argv) {
  double storm = argc > 1 ? std::atof(argv[1]) : 40;
  if (storm <= 0) storm = 40;
  int failures = 0;

  flood::Options o;
  o.kind = flood::Kind::kOptionStorm;
  o.inactivity = 600;
  o.minutes = 60;
  o.storm_seconds = storm;
  o.deadline_seconds = storm + 60;
  flood::Figures f = flood::Run(o);
  if (!f.introduced) {
    std::fprintf(stderr, "flood_bench: no introduction\n");
    return 1;
  }
  std::printf("%.0f s %s\n", storm, flood::Describe(o.kind, f, 0, false).c_str());
  if (f.peak_kb < 0 || f.peak_kb >= 16 * 1024) ++failures;

  struct Limit {
    flood::Kind kind;
    bool time_limit;
    double pace;
  };
  for (const Limit& l : {Limit{flood::Kind::kOptionStorm, false, 0}, Limit{flood::Kind::kSubnegotiations, false, 0},
                         Limit{flood::Kind::kBadUtf8, false, 0}, Limit{flood::Kind::kKeys, true, 0.76e6}}) {
    flood::Options lo;
    lo.kind = l.kind;
    lo.inactivity = 15;
    lo.minutes = 1;
    lo.bytes_per_second = l.pace;
    lo.deadline_seconds = 180;
    flood::Figures lf = flood::Run(lo);
    const double limit = l.time_limit ? flood::DoorSeconds(lf, 60) : flood::DoorSeconds(lf, 15);
    std::printf("%s\n", flood::Describe(l.kind, lf, limit, l.time_limit).c_str());
    const double at = l.time_limit ? lf.from_start : lf.seconds;
    if (!lf.hung_up || at > limit + 1 || at < limit - 1) ++failures;
  }
  return failures == 0 ? 0 : 1;
}
