// One flood against the real door: a caller on a socket who reads the
// introduction, then reads nothing more and sends one kind of input as fast
// as the line takes it, while the door's memory and CPU are sampled. Shared
// by the end-to-end test (short floods, fast ticks) and the benchmark (the
// PC's own tick, a 40 s storm).
#pragma once

#include <cstdint>
#include <string>

namespace flood {

enum class Kind {
  kOptionStorm,      // IAC DO 99 without end, on telnet:N,negotiate
  kSubnegotiations,  // window sizes without end, on telnet:N
  kBadUtf8,          // bytes no UTF-8 sequence starts with, under CALPRV_CHARSET=utf-8
  kKeys,             // a key the question ignores, without end
  kEchoFlips,        // DONT ECHO, DO ECHO without end: each needs an answer
};

const char* KindName(Kind kind);

struct Options {
  Kind kind = Kind::kOptionStorm;
  int tick_ms = 0;             // CALPRV_TEST_TICK_MS for the door; 0: the PC's own tick
  double storm_seconds = 0;    // > 0: the flood stops after this long; 0: when the door ends
  double deadline_seconds = 120;  // the flood stops by then whatever happens
  uint16_t inactivity = 15;    // CONFIG.RA's inactivity limit, in the door's seconds
  uint16_t minutes = 1;        // the caller's time left
  double bytes_per_second = 0; // the flood's pace; 0: as fast as the line takes it
};

struct Figures {
  bool introduced = false;     // the introduction's question reached the caller
  bool ended = false;          // the door ended while the flood went on
  bool hung_up = false;        // the door closed the line while the flood went on
  double seconds = 0;          // from the question to the hang-up (or the flood's end)
  double from_start = 0;       // the same from the door's start
  double exit_seconds = 0;     // from the question to the door's exit
  double tick_seconds = 0;     // the door's tick
  double cpu_share = 0;        // the door's CPU time over the flood's wall time
  long peak_kb = -1;           // the door's peak resident memory (VmHWM)
  long peak_before_kb = -1;    //   as it stood when the flood began
  uint64_t bytes_sent = 0;     // by the flood
  std::string received;        // all the door sent the caller
  std::string log;             // the activity log
};

Figures Run(const Options& options);

// The limit the door counts in ticks, in seconds: `door_seconds` of the
// door's (18 ticks each) or `minutes` (1080 ticks each).
double DoorSeconds(const Figures& f, double door_seconds);

// "option storm: hung up 1.02 s after the question (limit 0.99 s; exit 1.04 s later), CPU 35%,
// peak 3.9 MB, 512 MB sent at 110 MB/s".
std::string Describe(Kind kind, const Figures& f, double limit_seconds, bool limit_from_start);

}  // namespace flood
