// fd:N, a socket or terminal the program inherited already open.
#include <fcntl.h>

#include "port/fossil_line.h"

namespace fossil {

std::unique_ptr<Device> OpenFdDevice(int fd) {
  if (fd < 0 || fcntl(fd, F_GETFD) < 0) return nullptr;
  auto line = std::make_unique<PosixLine>();
  PosixLine::Options o;
  o.in_fd = fd;
  o.out_fd = fd;
  o.owns_fds = false;  // the BBS handed it over; it is closed at our exit
  o.close_on_dtr = true;
  if (!line->Setup(o)) return nullptr;
  return line;
}

}  // namespace fossil
