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

  // Whether `name` exists at all (a file Probe cannot open for writing may).
  virtual bool Exists(const std::string& name) = 0;
  // Like ReadRecord, but the file opened for reading only: for a file that
  // may be read and not written.
  virtual bool ReadRecordReadOnly(const std::string& name, size_t n, std::vector<uint8_t>* out) {
    return ReadRecord(name, n, out);
  }
  // Why the last Probe or read failed, as the system words it; empty for a
  // file that is merely shorter than asked, or when it cannot tell.
  virtual std::string ReadError() const { return {}; }
  // The bytes of `name` past its first `from` (at most 1 MB), kept so that
  // a save loses nothing a longer file held. False when they cannot be read.
  virtual bool ReadTail(const std::string& name, size_t from, std::vector<uint8_t>* out) {
    (void)name;
    (void)from;
    out->clear();
    return true;
  }
};

// The real files, through the platform's file layer.
class FileConfigStore : public ConfigStore {
 public:
  bool Probe(const std::string& name, uint64_t* size) override;
  bool ReadRecord(const std::string& name, size_t n, std::vector<uint8_t>* out) override;
  bool WriteRecord(const std::string& name, const uint8_t* data, size_t n) override;
  std::string WriteError() const override { return write_error_; }
  bool Exists(const std::string& name) override;
  bool ReadRecordReadOnly(const std::string& name, size_t n, std::vector<uint8_t>* out) override;
  std::string ReadError() const override { return read_error_; }
  bool ReadTail(const std::string& name, size_t from, std::vector<uint8_t>* out) override;

 private:
  bool Fail(platform::DosError e);  // keeps the reason of `e`; false
  bool Read(const std::string& name, platform::OpenMode mode, size_t n, std::vector<uint8_t>* out);

  std::string write_error_;
  std::string read_error_;
  // What the last record read found past the record, read through the same
  // descriptor (a name read twice may not be the same file twice).
  std::string tail_name_;
  std::vector<uint8_t> tail_;
};

}  // namespace cfgapp
