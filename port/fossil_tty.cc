// Terminal devices named by path: serial ports, USB modems and
// pseudo-terminals.
#include <fcntl.h>
#include <unistd.h>

#include "port/fossil_line.h"

namespace fossil {

std::unique_ptr<Device> OpenTerminalDevice(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return nullptr;
  if (!isatty(fd)) {
    close(fd);
    return nullptr;
  }
  auto line = std::make_unique<PosixLine>();
  PosixLine::Options o;
  o.in_fd = fd;
  o.out_fd = fd;
  o.owns_fds = true;
  if (!line->Setup(o)) {
    close(fd);
    return nullptr;
  }
  return line;
}

}  // namespace fossil
