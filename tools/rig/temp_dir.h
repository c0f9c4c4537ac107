// Fresh temporary directories and small file helpers for tests that run
// the real programs (tests run in parallel: every test gets its own).
#pragma once

#include <string>
#include <string_view>

namespace rig {

class TempDir {
 public:
  // Makes a new directory under $TMPDIR (or /tmp) named calprv-<tag>-XXXXXX;
  // throws std::runtime_error when it cannot.
  explicit TempDir(std::string_view tag = "test");
  // Removes the directory with everything in it (unmounting nothing: a test
  // that mounts inside must unmount itself).
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string File(std::string_view name) const;

 private:
  std::string path_;
};

// Whole-file helpers; ReadFile gives "" when the file cannot be read.
bool WriteFile(const std::string& path, std::string_view bytes);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);

// The build's output directory for the programs (build/bin), fixed at
// configure time, and a program in it.
std::string BinDir();
std::string ProgramPath(std::string_view name);

// Copies a program into `dir` (with its permission bits) and gives the new
// path; throws std::runtime_error when it cannot. Programs that find their
// files beside their own executable run from such a copy.
std::string CopyProgram(std::string_view name, const std::string& dir);

}  // namespace rig
