// A hostile member of the home's group: keeps swapping a file of his own
// at NAME with a symbolic link to TARGET, as fast as the kernel lets him,
// so that a program that decides on the name and then opens it by name
// again is sent to TARGET now and then.
//
//   link_swapper DIR NAME TARGET
//
// Makes DIR/NAME (a file of its own, mode 0660, content "member\n") unless
// NAME is there already, and DIR/NAME.swap (the link), then exchanges the
// two with renameat2(RENAME_EXCHANGE) until killed. Prints "swapping" once
// the first exchange is done; on SIGTERM prints the number of exchanges.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

volatile sig_atomic_t g_stop = 0;
void Stop(int) { g_stop = 1; }

int Exchange(int dir, const char* a, const char* b) {
  return int(syscall(SYS_renameat2, dir, a, dir, b, RENAME_EXCHANGE));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: link_swapper DIR NAME TARGET\n");
    return 2;
  }
  const std::string name = argv[2], swap = name + ".swap";
  const int dir = open(argv[1], O_PATH | O_DIRECTORY);
  if (dir < 0) {
    std::perror(argv[1]);
    return 1;
  }
  const int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0660);
  if (fd >= 0) {
    (void)!write(fd, "member\n", 7);
    fchmod(fd, 0660);
    close(fd);
  } else if (errno != EEXIST) {
    std::perror(name.c_str());
    return 1;
  }
  unlinkat(dir, swap.c_str(), 0);
  if (symlinkat(argv[3], dir, swap.c_str()) != 0) {
    std::perror(swap.c_str());
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = Stop;
  sigaction(SIGTERM, &sa, nullptr);
  unsigned long swaps = 0;
  while (!g_stop) {
    if (Exchange(dir, name.c_str(), swap.c_str()) != 0) {
      // The name is gone for a moment (a program replacing it): put a file
      // of ours back and go on.
      if (errno == ENOENT) {
        const int again = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0660);
        if (again >= 0) close(again);
        continue;
      }
      std::perror("renameat2");
      return 1;
    }
    if (++swaps == 1) {
      std::printf("swapping\n");
      std::fflush(stdout);
    }
  }
  std::printf("%lu\n", swaps);
  return 0;
}
