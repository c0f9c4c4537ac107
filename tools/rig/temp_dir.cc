/*
 * Gives each test a directory of its own that disappears with its TempDir object, and reads,
 * writes and finds files and built programs by path. A test typically makes a TempDir, then passes
 * its path to CopyProgram to run a program from there.
 */
#include "tools/rig/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#ifndef CALPRV_RIG_BIN_DIR
#error "CALPRV_RIG_BIN_DIR must name the build's program directory"
#endif

namespace rig {

TempDir::TempDir(std::string_view tag) {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/calprv-" + std::string(tag) + "-XXXXXX";
  // mkdtemp replaces the X's in place, so templ holds the real name afterwards.
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + templ);
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::File(std::string_view name) const { return path_ + "/" + std::string(name); }

bool WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also ends up here as false, because the stream stays in its failed state.
  return static_cast<bool>(out);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::string BinDir() { return CALPRV_RIG_BIN_DIR; }

std::string ProgramPath(std::string_view name) { return BinDir() + "/" + std::string(name); }

std::string CopyProgram(std::string_view name, const std::string& dir) {
  const std::string to = dir + "/" + std::string(name);
  std::error_code ec;
  std::filesystem::copy_file(ProgramPath(name), to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) throw std::runtime_error("cannot copy " + ProgramPath(name) + ": " + ec.message());
  return to;
}

}  // namespace rig
