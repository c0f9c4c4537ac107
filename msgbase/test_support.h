// Helpers for the message base tests: unique scratch directories and whole
// files as bytes.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace msgbase::testing {

// A fresh directory (under /dev/shm when it exists, so that the many
// fsyncs of the writers stay cheap), removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string root = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string tmpl = root + "/msgbase-XXXXXX";
    path_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::vector<uint8_t> ReadAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const std::string& name, const std::vector<uint8_t>& data) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

inline std::string AsText(const std::vector<uint8_t>& v, size_t from = 0, size_t n = std::string::npos) {
  if (from > v.size()) return {};
  n = std::min(n, v.size() - from);
  return std::string(reinterpret_cast<const char*>(v.data() + from), n);
}

// Fixes the clock that PackedNow reads.
inline void SetClock(const char* when) { setenv("CALPRV_TEST_CLOCK", when, 1); }

}  // namespace msgbase::testing
