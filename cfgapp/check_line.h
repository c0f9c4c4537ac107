// What the sysop's tools need of the door's world: CALPRV.CFG as the door
// reads it, the check line's settings as the door takes them (CALPRV.LINE,
// the sysop's environment winning), the log line of a test call.
#pragma once

#include <string>
#include <vector>

#include "config/config_record.h"
#include "settings/line_file.h"

namespace cfgapp {

// CALPRV.CFG from `home_dir` (a record of the previous version converted in
// memory); false with a message in `error` when it cannot be read.
bool LoadConfigRecord(const std::string& home_dir, config::ConfigRecord* cfg, std::string* error);

// The check port's variable of `cfg`: "FOSSIL_COM<digit>" ("" for a COM port
// the door refuses).
std::string CheckPortVariable(const config::ConfigRecord& cfg);

// The settings of CALPRV.LINE in `home_dir` put where the port layer reads
// them, as the door does: each one the sysop's own environment (as it was
// when calpcfg started) does not set. One line per setting for the screen
// in `sources` ("FOSSIL_COM2 from CALPRV.LINE"). False with the door's
// message in `error` when the file is refused.
bool TakeLineSettings(const std::string& home_dir, const config::ConfigRecord& cfg, std::vector<std::string>* sources,
                      std::string* error);

// Whether the door would ask an answered check call for the voice code.
bool VoiceCodeOn();

// "Test call to NUMBER: RESULT" into the log CALPRV.CFG names.
void LogTestCall(const config::ConfigRecord& cfg, const std::string& number, const std::string& result);

// The door's longest wait for a deciding reply after the dial.
unsigned TestCallBoundMs();

// Digits only, 1 to 255 of them: the numbers the door dials. "" when
// `number` is one; else what is accepted.
std::string CheckDialNumber(const std::string& number);
// Digits, '*' and '?', 1 to 255 of them: a line of CALPRV.NUM.
std::string CheckBarPattern(const std::string& pattern);

}  // namespace cfgapp
