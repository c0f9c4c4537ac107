// The Tools menu: the sysop's windows beside the settings dialogs. Each runs
// modally over the desktop and leaves CALPRV.CFG as it is.
#pragma once

#include <string>
#include <vector>

#include "door/dial_limits.h"
#include "door/use_file.h"
#include "settings/line_file.h"

namespace cfgapp {

class ConfigApplication;

// Check line...: the check port's binding, the voice code and its voice,
// written to CALPRV.LINE once every field is what the door takes.
void EditCheckLine(ConfigApplication& app);
// Test call...: a number dialled on the check line as the door would.
void RunTestCall(ConfigApplication& app);
// Verifications...: the last 14 days of CALPRV.LOG, a chart and the runs.
void ShowVerifications(ConfigApplication& app);
// Bad numbers...: CALPRV.NUM's lines, Insert adds one, Delete removes one.
void EditBadNumbers(ConfigApplication& app);

// The fields of the Check line dialog, as text, and the CALPRV.LINE
// settings they stand for (pure, for the dialog and its tests).
struct LineFields {
  int kind = 0;  // 0 modem device, 1 sip:, 2 sim:, 3 other
  std::string device;  // the path, the sim: reply or the whole binding
  // The sip: fields, in the order of the dialog's table (kSipFields).
  std::vector<std::string> sip;
  bool sip_register = false;
  int voice_digits = 0;  // 0 off, else 4 to 8
  std::string voice;
  // The check line's limits, in the order of kLimitFields, as typed; empty
  // is the door's default for the line.
  std::vector<std::string> limits;
};

// The limits of the check line that the Check line dialog's Limits window
// shows, one row each, under the names of the door's variables.
struct LimitField {
  const char* label;
  const char* name;
  int width;
  unsigned help_ctx;
};
extern const std::vector<LimitField> kLimitFields;

// What the Limits window says of today's use: the day's counts of `use`
// (none when they are of another day than `now`'s) against the budgets the
// door would take (`setting`), or why it cannot tell (`error`, CALPRV.USE
// unreadable; or the door's refusal of a setting).
std::vector<std::string> TodaysUseLines(const door::DayUse& use, const std::string& error, const door::UseTime& now,
                                        const door::DialLimitsSetting& setting);

// The sip: fields that the dialog shows, one row each; every option of the
// binding that none of them holds is kept in the last one ("more").
struct SipField {
  const char* label;
  const char* option;  // the binding's option name; "" for the address parts
  int width;
  unsigned help_ctx;
};
extern const std::vector<SipField> kSipFields;

// The rows below the voice code, each one CALPRV.LINE setting of its own
// held in a field of LineFields; a new setting of the check line is a row
// here (and its rule in settings/setting_check.cc).
struct SettingRow {
  const char* label;
  const char* name;  // the setting, as the door's variable is named
  int width, max_len;
  unsigned help_ctx;
  std::string LineFields::*field;
  bool with_voice_code;  // written only while the voice code is on
};
extern const std::vector<SettingRow> kSettingRows;

// A FOSSIL_COM<n> value into the fields (a value of no known kind: other).
LineFields FieldsOfBinding(const std::string& binding);
// The fields into a FOSSIL_COM<n> value; "" with `error` set when a field
// cannot be put into one.
std::string BindingOfFields(const LineFields& f, std::string* error);
// The CALPRV.LINE settings of the fields for the check port `port_variable`,
// each checked as the door checks it: "" when the door takes them all, else
// the door's reason.
std::string SettingsOfFields(const LineFields& f, const std::string& port_variable,
                             std::vector<settings::LineSetting>* out);

}  // namespace cfgapp
