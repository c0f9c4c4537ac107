/*
 * Opens a pseudo-terminal pair, puts the slave into raw mode with the given window size, and holds
 * both ends until destruction, unless the master is closed sooner.
 */
#include "tools/rig/pty_line.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

namespace rig {

PtyLine::PtyLine(int cols, int rows) {
  master_ = open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) throw std::runtime_error(std::string("open /dev/ptmx: ") + strerror(errno));
  char name[128];
  if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
    close(master_);
    throw std::runtime_error(std::string("pty setup: ") + strerror(errno));
  }
  path_ = name;
  slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) {
    close(master_);
    throw std::runtime_error(std::string("open pty slave: ") + strerror(errno));
  }
  termios t{};
  tcgetattr(slave_, &t);
  // These settings belong to the terminal, not to this descriptor, so a program opening the path
  // later finds them in place.
  cfmakeraw(&t);
  tcsetattr(slave_, TCSANOW, &t);
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  ioctl(slave_, TIOCSWINSZ, &ws);
}

PtyLine::~PtyLine() {
  CloseMaster();
  if (slave_ >= 0) close(slave_);
}

std::pair<std::string, std::string> PtyLine::FossilEnv(int port) const {
  // Port 0 gives FOSSIL_COM1.
  return {"FOSSIL_COM" + std::to_string(port + 1), path_};
}

void PtyLine::CloseMaster() {
  if (master_ >= 0) close(master_);
  // Keeps a second call from closing a number that may have been reused.
  master_ = -1;
}

}  // namespace rig
