// CALPRV.LINE as the door reads it at start-up and calpcfg reads it for the
// Check line dialog: the parser on any text, and the file reader on the same
// bytes. Checks that a refused file names its line and gives no settings,
// that a taken one holds each known name once with a value free of control
// characters, and that what calpcfg would write back for it reads the same.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "os/file.h"
#include "settings/line_file.h"
#include "settings/setting_check.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

const std::string& TempDir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/calprv_line_file_fuzz.XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    // A value naming a relative file (a secret file) is looked up in here.
    if (chdir(tmpl) != 0) std::abort();
    return std::string(tmpl) + "/";
  }();
  return dir;
}

void CheckTaken(const settings::LineFile& f) {
  Check(f.present);
  if (!f.error.empty()) {
    Check(f.settings.empty());
    return;
  }
  std::set<std::string> names;
  for (const settings::LineSetting& s : f.settings) {
    Check(names.insert(s.name).second);
    Check(settings::RuleOf(s.name) != nullptr);
    for (char c : s.name + s.value) Check((unsigned char)c >= 32 && c != 127);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const settings::LineFile parsed = settings::ParseLineFile(text);
  CheckTaken(parsed);
  if (!parsed.error.empty()) Check(parsed.error.rfind("CALPRV.LINE line ", 0) == 0);
  if (parsed.error.empty()) {
    const settings::LineFile again = settings::ParseLineFile(settings::FormatLineFile(parsed.settings));
    Check(again.error.empty() && again.settings == parsed.settings);
  }
  // The same bytes as a file: the same result, the path in its messages.
  const std::string path = TempDir() + "CALPRV.LINE";
  {
    platform::File f;
    Check(f.Create(path) == platform::kOk);
    Check(f.Write(data, size) == platform::kOk);
  }
  const settings::LineFile read = settings::ReadLineFile(path);
  CheckTaken(read);
  Check(read.settings == parsed.settings);
  Check(read.error.empty() == parsed.error.empty());
  if (!read.error.empty()) Check(read.error.rfind(path + " line ", 0) == 0);
  return 0;
}
