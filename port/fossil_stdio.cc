// stdio: the caller on the program's own standard input and output.
#include <fcntl.h>

#include "port/fossil_line.h"

namespace fossil {

std::unique_ptr<Device> OpenStdioDevice() {
  if (fcntl(0, F_GETFD) < 0 || fcntl(1, F_GETFD) < 0) return nullptr;
  auto line = std::make_unique<PosixLine>();
  PosixLine::Options o;
  o.in_fd = 0;
  o.out_fd = 1;
  o.owns_fds = false;
  o.hangup_signal = true;
  if (!line->Setup(o)) return nullptr;
  return line;
}

}  // namespace fossil
