#include "cfgapp/config_store.h"

#include <cerrno>
#include <cstring>

#include "config/config_record.h"

namespace cfgapp {

bool FileConfigStore::Probe(const std::string& name, uint64_t* size) {
  read_error_.clear();
  platform::File f;
  if (const platform::DosError e = f.Open(name, platform::OpenMode::kReadWrite); e != platform::kOk) {
    read_error_ = platform::FileErrorText(e);
    return false;
  }
  // A size that cannot be taken is not 315: the record read then decides.
  if (f.Size(size) != platform::kOk) *size = 0;
  f.Close();
  return true;
}

bool FileConfigStore::Exists(const std::string& name) { return !platform::ResolveName(name).empty(); }

constexpr size_t kTailLimit = 1 << 20;

bool FileConfigStore::Read(const std::string& name, platform::OpenMode mode, size_t n, std::vector<uint8_t>* out) {
  read_error_.clear();
  tail_name_.clear();
  tail_.clear();
  out->assign(n, 0);
  platform::File f;
  size_t got = 0;
  platform::DosError e = f.Open(name, mode);
  if (e == platform::kOk) e = f.Read(out->data(), n, &got);
  out->resize(got);
  if (e == platform::kOk && got == n) {
    // One byte past the limit tells a tail too long to keep.
    tail_.resize(kTailLimit + 1);
    size_t more = 0;
    if (f.Read(tail_.data(), tail_.size(), &more) == platform::kOk && more <= kTailLimit) {
      tail_.resize(more);
      tail_name_ = name;
    } else {
      tail_.clear();
    }
  }
  if (f.is_open()) {
    const platform::DosError c = f.Close();
    if (e == platform::kOk) e = c;
  }
  if (e != platform::kOk) read_error_ = platform::FileErrorText(e);
  return e == platform::kOk && got == n;
}

bool FileConfigStore::ReadRecord(const std::string& name, size_t n, std::vector<uint8_t>* out) {
  return Read(name, platform::OpenMode::kReadWrite, n, out);
}

// Read as a write would be decided: root's calpcfg must not take in, and
// then save into the home, a file a member's link points at.
bool FileConfigStore::ReadRecordReadOnly(const std::string& name, size_t n, std::vector<uint8_t>* out) {
  return Read(name, platform::OpenMode::kReadGuarded, n, out);
}

bool FileConfigStore::ReadTail(const std::string& name, size_t from, std::vector<uint8_t>* out) {
  out->clear();
  if (name != tail_name_ || from != config::kConfigRecordSize) return false;
  *out = tail_;
  return true;
}

// The file layer's codes keep the system's own error past 10000; the rest
// (access denied, not found) are read from errno, which the failing call
// has just set, so that a read-only file system is not called a denial.
bool FileConfigStore::Fail(platform::DosError e) {
  const int err = e >= platform::kErrOtherBase ? int(e - platform::kErrOtherBase) : errno;
  write_error_ = err != 0 ? std::strerror(err) : "";
  return false;
}

bool FileConfigStore::WriteRecord(const std::string& name, const uint8_t* data, size_t n) {
  write_error_.clear();
  std::string found = platform::ResolveName(name);
  if (!found.empty()) {
    errno = 0;
    const platform::DosError e = platform::ReplaceFile(found, data, n);
    return e == platform::kOk || Fail(e);
  }
  // No old file: create it; a cut new file is removed again, so that a
  // failed save never leaves a damaged CALPRV.CFG behind.
  platform::File f;
  errno = 0;
  platform::DosError e = f.Create(name);
  if (e != platform::kOk) return Fail(e);
  e = f.Write(data, n);
  if (e == platform::kOk) e = f.Sync();
  const platform::DosError c = f.Close();
  if (e == platform::kOk) e = c;
  if (e == platform::kOk) return true;
  Fail(e);
  platform::DeleteFile(name);
  return false;
}

}  // namespace cfgapp
