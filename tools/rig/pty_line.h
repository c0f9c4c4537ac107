// A pseudo-terminal pair standing in for a serial line: the program is
// given SlavePath() (/dev/pts/N) as FOSSIL_COM<n>; the test owns the master.
//
// The test also keeps the slave open, so that the line stays up while the
// program closes and reopens its port, and so that the master never reads
// end-of-file between those times. The slave starts in raw mode, so bytes the
// test sends before the program has set the line up are not echoed back.
#pragma once

#include <string>
#include <utility>

namespace rig {

class PtyLine {
 public:
  // Throws std::runtime_error when no pseudo-terminal can be had.
  PtyLine(int cols = 80, int rows = 25);
  ~PtyLine();
  PtyLine(const PtyLine&) = delete;
  PtyLine& operator=(const PtyLine&) = delete;

  const std::string& SlavePath() const { return path_; }
  // ("FOSSIL_COM<port+1>", SlavePath()) for ProcessOptions::env; `port` is
  // the door's port number, 0 = COM1.
  std::pair<std::string, std::string> FossilEnv(int port) const;
  int master() const { return master_; }
  // Closes the master: the program's side sees the line hang up (POLLHUP,
  // EIO). Idempotent.
  void CloseMaster();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

}  // namespace rig
