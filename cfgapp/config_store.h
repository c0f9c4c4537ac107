// The file operations that loading and saving CALPRV.CFG make, behind an
// interface so that tests can make any step fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "os/file.h"

namespace cfgapp {

class ConfigStore {
 public:
  virtual ~ConfigStore() = default;
  // Opens `name` for reading and writing, takes its size and closes it.
  // False when it cannot be opened so (missing, read-only, no handle...).
  virtual bool Probe(const std::string& name, uint64_t* size) = 0;
  // Opens `name` for reading and writing, reads its first `n` bytes into
  // `out` and closes it. False when any step failed or fewer bytes came;
  // `out` then holds the bytes that were read.
  virtual bool ReadRecord(const std::string& name, size_t n, std::vector<uint8_t>* out) = 0;
  // Makes `name` hold exactly the `n` bytes. An existing file is replaced
  // only once the new content is complete, and only if it may be written;
  // on failure its old content stays. False on any failure.
  virtual bool WriteRecord(const std::string& name, const uint8_t* data, size_t n) = 0;
  // Why the last WriteRecord failed, as the system words it ("Permission
  // denied"); empty when it cannot tell.
  virtual std::string WriteError() const { return {}; }
};

// The real files, through the platform's file layer.
class FileConfigStore : public ConfigStore {
 public:
  bool Probe(const std::string& name, uint64_t* size) override;
  bool ReadRecord(const std::string& name, size_t n, std::vector<uint8_t>* out) override;
  bool WriteRecord(const std::string& name, const uint8_t* data, size_t n) override;
  std::string WriteError() const override { return write_error_; }

 private:
  bool Fail(platform::DosError e);  // keeps the reason of `e`; false

  std::string write_error_;
};

}  // namespace cfgapp
