/*
 * Loops over getrandom, which may return fewer bytes than asked, until the buffer is full.
 */
#include "os/random.h"

#include <sys/random.h>

#include <cerrno>

namespace platform {

bool RandomBytes(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      // Interrupted: `done` stands, so the same range is asked for again.
      if (errno == EINTR) continue;
      return false;
    }
    done += size_t(got);
  }
  return true;
}

}  // namespace platform
