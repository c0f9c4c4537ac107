// Running another program: started directly by exec (never through a
// shell), with the program's own environment, nothing to read on its
// standard input and no descriptor of ours but its output pipe, bounded in
// time.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform {

struct ProgramRun {
  enum class End {
    kNotStarted,  // it could not be started (start_error says why)
    kExited,      // it ended by itself; `status` is its exit status
    kSignalled,   // a signal ended it; `signal` is the signal
    kTimedOut,    // still running at the bound: killed with its process group
  };
  End end = End::kNotStarted;
  int status = 0;
  int signal = 0;
  std::string start_error;  // strerror text of the failure to start
  bool output_cut = false;  // output past a limit was read and dropped
};

// Runs `path` with `args` as argv[1..] (argv[0] is `path`) and waits for its
// end, at most `bound_ms`; after that it is killed with its process group.
// At its end, or at the bound, every process it started and left behind is
// killed too, wherever it went (a new session or process group): this
// process adopts them as a child subreaper while the program runs. Its
// standard input reads end of file at once; what it writes on standard
// output and standard error goes to `on_output` line by line (the line
// end, CR LF or LF, not included; empty lines left out; at most
// `output_limit` bytes and `line_limit` lines in all are passed on, the
// rest read and dropped). Descriptors other than 0, 1 and 2 are closed in
// it. Signals the caller ignores or catches are at their defaults there,
// and no signal is blocked.
ProgramRun RunProgram(const std::string& path, const std::vector<std::string>& args, int bound_ms,
                      const std::function<void(const std::string&)>& on_output,
                      size_t output_limit = 4096, size_t line_limit = 64);

}  // namespace platform
