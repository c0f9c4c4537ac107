// CALPRV.LINE: the check line's settings in the home, one NAME=VALUE a line
// under the names of the door's variables (FOSSIL_COM<n>, CALPRV_VOICE_CODE,
// CALPRV_VOICE). Blank lines and lines that begin with '#' are comments.
// The door reads it at start-up, a variable set in the environment still
// winning; calpcfg writes it.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace settings {

constexpr const char* kLineFileName = "CALPRV.LINE";
// A larger file is no settings file.
constexpr size_t kLineFileLimit = 64 * 1024;

struct LineSetting {
  std::string name, value;
  bool operator==(const LineSetting&) const = default;
};

struct LineFile {
  bool present = false;  // false: no file (nothing to apply, no error)
  std::vector<LineSetting> settings;
  // "" when every line was read and taken; else what is wrong, naming the
  // file and the line ("CALPRV.LINE line 3: ..."). `settings` is then empty.
  std::string error;
};

// The settings in `text`, each name known and given once, each value
// checked by CheckSetting. `file` names the file in messages.
LineFile ParseLineFile(const std::string& text, const std::string& file = kLineFileName);

// Reads `path`: only a regular file of at most kLineFileLimit bytes.
LineFile ReadLineFile(const std::string& path);

// The file's text for `settings`, in their order, after a comment line.
std::string FormatLineFile(const std::vector<LineSetting>& settings);

// Writes `settings` to `path` as CALPRV.CFG is written: a new file beside it,
// synced, renamed over the old one, the directory synced; mode 660. On
// failure the old file is as it was and `error` says why.
bool WriteLineFile(const std::string& path, const std::vector<LineSetting>& settings, std::string* error);

// The value of `name` in `settings`; nullptr when absent.
const std::string* FindSetting(const std::vector<LineSetting>& settings, const std::string& name);

}  // namespace settings
