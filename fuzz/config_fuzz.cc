// CALPRV.CFG as the programs read it: the file layer's first-596-bytes read,
// the 596-byte record and the 315-byte record of the previous version.
// Checks that a read never fails to give back its bytes and that no text
// comes out longer than its capacity.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/config_record.h"
#include "os/file.h"

namespace {

const std::string& TempDir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/calprv_config_fuzz.XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    return std::string(tmpl) + "/";
  }();
  return dir;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

// Input: two bytes giving the file's length (up to 700, so that every
// length around both record sizes is reached at once), then its content,
// cycled to that length.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t in_size) {
  if (in_size < 2) return 0;
  const size_t size = (size_t(in[0]) | size_t(in[1]) << 8) % 701;
  std::vector<uint8_t> file(size);
  for (size_t i = 0; i < size; ++i) file[i] = in_size > 2 ? in[2 + i % (in_size - 2)] : 0;
  const uint8_t* data = file.data();
  const std::string name = TempDir() + "CALPRV.CFG";
  {
    platform::File f;
    Check(f.Create(name) == platform::kOk);
    Check(f.Write(data, size) == platform::kOk);
  }
  std::vector<uint8_t> rec;
  platform::DosError e = platform::ReadFirstBytes(TempDir() + "calprv.cfg", config::kConfigRecordSize, &rec);
  Check((e == platform::kOk) == (size >= config::kConfigRecordSize));
  Check(rec.size() == std::min(size, config::kConfigRecordSize));
  Check(rec.empty() || std::memcmp(rec.data(), data, rec.size()) == 0);
  if (e == platform::kOk) {
    config::ConfigRecord r = config::ConfigRecord::FromBytes(rec.data());
    auto back = r.ToBytes();
    Check(std::memcmp(back.data(), data, back.size()) == 0);  // every byte carried
    Check(r.ComPort.str().size() <= 1 && r.LogFileName.str().size() <= 80 && r.CountryName.str().size() <= 40);
  }
  if (size >= config::kConfigRecordV1Size) {
    config::ConfigRecordV1 old;
    old.Read(data);
    config::ConfigRecord r;
    config::ConvertConfigV1(old, &r);
    Check(r.FailureAction == (old.WarnOnFailure == 0 ? 2 : 1));
    Check(r.BusyResponse.str() == old.BusyResponse.str());
    Check(r.NoAnswerResponse.str() == "NO ANSWER");
    auto out = r.ToBytes();
    for (size_t i = config::offset::kReserved; i < config::offset::kReserved + config::offset::kReservedSize; ++i)
      Check(out[i] == 0);
  }
  return 0;
}
