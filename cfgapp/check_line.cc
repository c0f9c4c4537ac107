/*
 * Gives the configuration tools the door's view of the check line. A caller loads the config
 * record first, since its port decides which FOSSIL binding the line file may hold, then applies
 * the line settings to the process environment, where VoiceCodeOn reads its own setting. A set of
 * names kept for the life of the process separates values put there by this code from the sysop's
 * own.
 */
#include "cfgapp/check_line.h"

#include <cstdlib>
#include <set>

#include "door/dial_check.h"
#include "door/log.h"
#include "os/file.h"
#include "os/system.h"
#include "settings/setting_check.h"

namespace cfgapp {
namespace {

// The names calpcfg itself has set from CALPRV.LINE: the sysop's own
// environment is what is left.
std::set<std::string>& SetByUs() {
  static std::set<std::string> names;
  return names;
}

bool SysopSets(const std::string& name) { return !SetByUs().count(name) && platform::GetEnv(name.c_str()); }

}  // namespace

bool LoadConfigRecord(const std::string& home_dir, config::ConfigRecord* cfg, std::string* error) {
  const std::string name = home_dir + "CALPRV.CFG";
  std::vector<uint8_t> data;
  if (platform::ReadFirstBytes(name, config::kConfigRecordSize, &data, platform::FileKind::kRegular) ==
      platform::kOk) {
    cfg->Read(data.data());
    return true;
  }
  // A short read can still be a complete record of the previous version. The file's own size must
  // match too, so a longer file cut off by a failed read is not converted.
  if (data.size() == config::kConfigRecordV1Size && platform::FileSizeOf(name) == int64_t(data.size())) {
    config::ConfigRecordV1 old;
    old.Read(data.data());
    *cfg = config::ConfigRecord::FromBytes(std::vector<uint8_t>(config::kConfigRecordSize, 0).data());
    config::ConvertConfigV1(old, cfg);
    return true;
  }
  *error = "Could not read " + name + " (calpcfg without a command creates it)";
  return false;
}

std::string CheckPortVariable(const config::ConfigRecord& cfg) {
  const std::string port = cfg.ComPort.str();
  // The length byte must be exactly 1, so "12" is refused rather than read as port 1. "2" gives 1
  // + 1, FOSSIL_COM2; "0" wraps to 255 and gives FOSSIL_COM256.
  if (cfg.ComPort.raw[0] != 1 || port[0] < '0' || port[0] > '9') return "";
  // As the door counts: "0" names port 255.
  return "FOSSIL_COM" + std::to_string(unsigned(uint8_t(port[0] - '0' - 1)) + 1);
}

bool TakeLineSettings(const std::string& home_dir, const config::ConfigRecord& cfg, std::vector<std::string>* sources,
                      std::string* error) {
  const settings::LineFile file = settings::ReadLineFile(home_dir + settings::kLineFileName);
  // What calpcfg set before goes: the file may have changed since.
  for (const std::string& name : SetByUs()) unsetenv(name.c_str());
  // Cleared only after the unsetting, which walks this set. Without both, values from an earlier
  // call would linger after their line left the file.
  SetByUs().clear();
  if (!file.error.empty()) {
    *error = file.error;
    return false;
  }
  const std::string check_port = CheckPortVariable(cfg);
  // All bindings are checked before any is set, so a refused file applies none of its settings;
  // those of an earlier call are already gone.
  for (const settings::LineSetting& s : file.settings) {
    if (settings::FossilPortNumber(s.name) > 0 && s.name != check_port) {
      *error = std::string(settings::kLineFileName) + " binds " + s.name + ", but the check port of CALPRV.CFG is " +
               (check_port.empty() ? std::string("not set") : check_port.substr(7));
      return false;
    }
  }
  for (const settings::LineSetting& s : file.settings) {
    if (SysopSets(s.name)) {
      sources->push_back(s.name + " from the environment; " + settings::kLineFileName + "'s value not used");
      continue;
    }
    platform::SetEnv(s.name.c_str(), s.value);
    // Recorded so that the next call can remove it and does not take it for the sysop's. A name
    // repeated in the file therefore overwrites its earlier value.
    SetByUs().insert(s.name);
    sources->push_back(s.name + " from " + settings::kLineFileName);
  }
  return true;
}

bool VoiceCodeOn() { return settings::ParseVoiceCodeSetting(platform::GetEnv("CALPRV_VOICE_CODE")).digits > 0; }

void LogTestCall(const config::ConfigRecord& cfg, const std::string& number, const std::string& result) {
  door::AppendLogLine(cfg.LogFileName.str(), "Test call to " + number + ": " + result, platform::LocalNow());
}

unsigned TestCallBoundMs() { return door::DecisiveReplyWaitMs(); }

std::string CheckDialNumber(const std::string& number) {
  if (number.empty() || number.size() > 255 || number.find_first_not_of("0123456789") != std::string::npos)
    return "a number is 1 to 255 digits (0-9), nothing else";
  return "";
}

std::string CheckBarPattern(const std::string& pattern) {
  if (pattern.empty() || pattern.size() > 255 || pattern.find_first_not_of("0123456789*?") != std::string::npos)
    return "a pattern is 1 to 255 of the digits 0-9, '*' (any digits) and '?' (any one digit)";
  return "";
}

}  // namespace cfgapp
