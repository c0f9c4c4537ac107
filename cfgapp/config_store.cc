#include "cfgapp/config_store.h"

#include "platform/file.h"

namespace cfgapp {

bool FileConfigStore::Probe(const std::string& name, uint64_t* size) {
  platform::File f;
  if (f.Open(name, platform::OpenMode::kReadWrite) != platform::kOk) return false;
  // A size that cannot be taken is not 315: the record read then decides.
  if (f.Size(size) != platform::kOk) *size = 0;
  f.Close();
  return true;
}

bool FileConfigStore::ReadRecord(const std::string& name, size_t n, std::vector<uint8_t>* out) {
  out->assign(n, 0);
  platform::File f;
  size_t got = 0;
  bool ok = f.Open(name, platform::OpenMode::kReadWrite) == platform::kOk;
  if (ok) ok = f.Read(out->data(), n, &got) == platform::kOk;
  out->resize(got);
  if (f.is_open() && f.Close() != platform::kOk) ok = false;
  return ok && got == n;
}

bool FileConfigStore::WriteRecord(const std::string& name, const uint8_t* data, size_t n) {
  std::string found = platform::ResolveName(name);
  if (!found.empty()) return platform::ReplaceFile(found, data, n) == platform::kOk;
  // No old file: create it; a cut new file is removed again, so that a
  // failed save never leaves a damaged CALPRV.CFG behind.
  platform::File f;
  if (f.Create(name) != platform::kOk) return false;
  bool ok = f.Write(data, n) == platform::kOk;
  if (ok) ok = f.Sync() == platform::kOk;
  if (f.Close() != platform::kOk) ok = false;
  if (!ok) platform::DeleteFile(name);
  return ok;
}

}  // namespace cfgapp
