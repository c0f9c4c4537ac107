// Background threads (the FOSSIL layer's, the SIP stack's, the RTP
// session's). They block every signal, so that SIGHUP and SIGTERM always
// reach the main flow, whose waits they cut short, and a write to a closed
// pipe fails with EPIPE instead of raising SIGPIPE.
#pragma once

#include <signal.h>

#include <functional>
#include <thread>

namespace platform {

inline std::thread StartQuietThread(std::function<void()> body) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  std::thread t(std::move(body));
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return t;
}

}  // namespace platform
