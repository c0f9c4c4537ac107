/*
 * Holds the dialogs for the check line, the test call, the log's verifications and the barred
 * numbers, with the conversions behind them. Line settings go from the file through
 * FieldsOfBinding into dialog fields, and back through SettingsOfFields, which builds the binding
 * and has each setting checked before anything is written. The tables of fields drive reading,
 * layout and saving alike, so their order is part of how the code works. The dialogs run under
 * ExecView and do their work in callbacks that capture the function's locals by reference, so
 * these must live as long as the dialog.
 */
#include "cfgapp/tools.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "cfgapp/check_line.h"
#include "cfgapp/commands.h"
#include "cfgapp/config_application.h"
#include "cfgapp/hints.h"
#include "cfgapp/test_call.h"
#include "cfgapp/verifications.h"
#include "door/bad_numbers.h"
#include "door/line.h"
#include "os/clock.h"
#include "os/system.h"
#include "settings/setting_check.h"
#include "sip/sip_binding.h"
#include "tui/commands.h"
#include "tui/list_view.h"

namespace cfgapp {

// The binding's address parts first, then its options; the last row holds
// every option no other row does, so that options added to the binding
// later are kept and may be typed.
const std::vector<SipField> kSipFields = {
    {"~U~ser", "", 32, hcSipUser},
    {"~H~ost", "", 40, hcSipHost},
    {"~P~ort", "", 5, hcSipPort},
    {"~T~ransport", "transport", 8, hcSipTransport},
    {"~S~ecret file", "secret", 46, hcSipSecret},
    {"~R~TP ports", "rtp", 11, hcSipRtp},
    {"~N~o answer (s)", "noanswer", 3, hcSipNoAnswer},
    {"~M~ore options", "*", 46, hcSipMore},
};

// Settings that have a plain text row in the dialog. Loading, saving, the layout and the list of
// environment variables all walk this table, so a new row needs no code of its own there. The last
// value ties the setting to the voice code: it is saved just when a code is on.
const std::vector<SettingRow> kSettingRows = {
    {"Voi~c~e", "CALPRV_VOICE", 20, 40, hcVoice, &LineFields::voice, true},
};

const std::vector<LimitField> kLimitFields = {
    {"~K~inds dialled", "CALPRV_DIAL_KINDS", 30, hcDialKinds},
    {"C~o~untry (ISO 3166)", "CALPRV_REGION", 4, hcRegion},
    {"Calls to a ~n~umber an hour", "CALPRV_NUMBER_CALLS", 8, hcNumberCalls},
    {"Calls for a ~u~ser a day", "CALPRV_USER_CALLS", 8, hcUserCalls},
    {"Calls ~a~ day", "CALPRV_DAY_CALLS", 8, hcDayCalls},
    {"~V~oice seconds a day", "CALPRV_DAY_VOICE_SECONDS", 8, hcDayVoice},
};

namespace {

// Positions of the address parts in kSipFields; they must change with that table. The Register box
// is also placed by kPort.
constexpr size_t kUser = 0, kHost = 1, kPort = 2;
constexpr const char* kRegisterOption = "register";
constexpr int kKinds = 4;
// A name's position is the value of LineFields::kind, so reordering these would change what a
// chosen button saves.
constexpr const char* kKindNames[kKinds] = {"Modem device", "sip: line", "sim: (simulated)", "Other"};

std::string Join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  // The separator is put in once there is text before it: "a" and "b" with ";" give "a;b", and an
  // empty list gives "".
  for (const std::string& p : parts) out += (out.empty() ? "" : sep) + p;
  return out;
}

}  // namespace

LineFields FieldsOfBinding(const std::string& binding) {
  LineFields f;
  // Every row gets an element, so the indexing below and in the dialog holds for a binding of any
  // kind.
  f.sip.assign(kSipFields.size(), "");
  if (binding.rfind("sip:", 0) == 0) {
    f.kind = 1;
    const std::string rest = binding.substr(4);
    const size_t semi = rest.find(';');
    const std::string addr = rest.substr(0, semi);
    const size_t at = addr.find('@');
    // Without an @ the whole address is taken as host and port, and the user stays empty.
    f.sip[kUser] = at == std::string::npos ? "" : addr.substr(0, at);
    std::string hp = at == std::string::npos ? addr : addr.substr(at + 1);
    // An IPv6 host keeps its brackets; the port follows the last colon after them.
    const size_t close = hp.find(']');
    // In "[::1]:5060" the bracket closes at 4, so the search starts there and finds the colon at
    // 5: the host is "[::1]" and the port "5060". Searching from 0 would stop at the colon inside
    // the address.
    const size_t colon = hp.find(':', close == std::string::npos ? 0 : close);
    f.sip[kHost] = hp.substr(0, colon);
    if (colon != std::string::npos) f.sip[kPort] = hp.substr(colon + 1);
    std::vector<std::string> more;
    size_t pos = semi == std::string::npos ? std::string::npos : semi + 1;
    // A semicolon at the very end leaves pos equal to the size; the empty parameter that gives is
    // skipped, as are doubled semicolons.
    while (pos != std::string::npos && pos <= rest.size()) {
      const size_t next = rest.find(';', pos);
      const std::string param = rest.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
      pos = next == std::string::npos ? std::string::npos : next + 1;
      if (param.empty()) continue;
      const size_t eq = param.find('=');
      const std::string name = param.substr(0, eq);
      bool taken = false;
      if (param == kRegisterOption) {
        f.sip_register = taken = true;
      } else if (eq != std::string::npos) {
        for (size_t i = 0; i < kSipFields.size(); ++i) {
          // An option given twice fills its row once; the second goes to the last row, so it is
          // not lost.
          if (name == kSipFields[i].option && f.sip[i].empty()) {
            // Cut at the first equals sign, so a value may hold others.
            f.sip[i] = param.substr(eq + 1);
            taken = true;
            break;
          }
        }
      }
      // Everything unclaimed is kept as it was written, name and value together.
      if (!taken) more.push_back(param);
    }
    f.sip.back() = Join(more, ";");
  } else if (binding.rfind("sim:", 0) == 0) {
    f.kind = 2;
    f.device = binding.substr(4);
  } else if (binding.empty() || binding[0] == '/') {
    f.kind = 0;
    f.device = binding;
  } else {
    f.kind = 3;
    f.device = binding;
  }
  return f;
}

// The reverse of FieldsOfBinding. `error` is written just on a refusal, so the caller passes it in
// empty and looks at it, not at the returned string, to tell failure.
std::string BindingOfFields(const LineFields& f, std::string* error) {
  switch (f.kind) {
    case 0:
      if (f.device.empty() || f.device[0] != '/') {
        *error = "A modem device is its path, such as /dev/ttyS1 or /dev/ttyUSB0";
        return "";
      }
      return f.device;
    case 2:
      if (f.device.empty()) {
        *error = "sim: needs the reply the simulated modem gives, such as BUSY or NO CARRIER";
        return "";
      }
      return "sim:" + f.device;
    // The text of the kind Other is passed on as typed; CheckSetting judges it later.
    case 3: return f.device;
    default: break;
  }
  std::vector<std::string> sip = f.sip;
  // Fields made for another kind may come with fewer values; the missing ones count as empty.
  sip.resize(kSipFields.size());
  for (const std::string& v : sip) {
    // Applies to the last row too, so options there are parted by semicolons, not blanks.
    if (v.find_first_of(" \t") != std::string::npos) {
      *error = "The sip: fields hold no spaces";
      return "";
    }
  }
  // The @ is written even with no user, which leaves it to the check of the setting to refuse the
  // line with the door's reason.
  std::string b = "sip:" + sip[kUser] + "@" + sip[kHost] + (sip[kPort].empty() ? "" : ":" + sip[kPort]);
  for (size_t i = 0; i + 1 < kSipFields.size(); ++i) {
    // The address rows have an empty option name and are already written, and the loop stops short
    // of the last row. Transport "tcp" becomes ";transport=tcp"; an empty field writes nothing.
    if (*kSipFields[i].option && !sip[i].empty()) b += ";" + std::string(kSipFields[i].option) + "=" + sip[i];
  }
  if (f.sip_register) b += std::string(";") + kRegisterOption;
  // Leading semicolons are taken off because one is put in front below.
  std::string more = sip.back();
  while (!more.empty() && more.front() == ';') more.erase(0, 1);
  if (!more.empty()) b += ";" + more;
  return b;
}

// Returns "" when the fields can be saved and otherwise the reason to show. `out` may hold
// settings after a refusal too, so it is for use just when the result is empty.
std::string SettingsOfFields(const LineFields& f, const std::string& port_variable,
                             std::vector<settings::LineSetting>* out) {
  out->clear();
  std::string error;
  const std::string binding = BindingOfFields(f, &error);
  if (!error.empty()) return error;
  out->push_back({port_variable, binding});
  // With the code off no setting is written at all, and none with the value 0.
  if (f.voice_digits > 0) out->push_back({"CALPRV_VOICE_CODE", std::to_string(f.voice_digits)});
  for (const SettingRow& row : kSettingRows) {
    const std::string& value = f.*row.field;
    // A voice typed while the code is off is left out, so it is neither checked nor saved.
    if (!value.empty() && (!row.with_voice_code || f.voice_digits > 0)) out->push_back({row.name, value});
  }
  // Stops at the shorter of the two lists, as fields made without limits have an empty one.
  for (size_t i = 0; i < f.limits.size() && i < kLimitFields.size(); ++i) {
    // An emptied limit writes no setting, which gives the door's default back; "0" is written, and
    // means no limit.
    if (!f.limits[i].empty()) out->push_back({kLimitFields[i].name, f.limits[i]});
  }
  for (const settings::LineSetting& s : *out) {
    // The first refusal in the order of writing is the one shown, so a bad binding comes before a
    // bad voice or limit.
    if (std::string why = settings::CheckSetting(s.name, s.value); !why.empty()) return why;
  }
  // As the door refuses it at start-up.
  if (f.voice_digits > 0 && binding.rfind("sip:", 0) != 0)
    return "CALPRV_VOICE_CODE needs a sip: check line (" + port_variable + " is not one)";
  return "";
}

// The cases go by what makes the count meaningless: settings the door would refuse, then a count
// that cannot be read, then no budget at all. Just after these are the figures worth showing.
std::vector<std::string> TodaysUseLines(const door::DayUse& use, const std::string& error, const door::UseTime& now,
                                        const door::DialLimitsSetting& setting) {
  if (!setting.error.empty()) return {"The door would refuse: " + setting.error};
  if (!error.empty()) return {error};
  const door::Budgets& b = setting.limits.budgets;
  if (!b.Any()) return {"No budget is set: the door keeps no count."};
  // Counts kept for another day are over, so calls, voice seconds and users show as 0 until the
  // door has counted today.
  const bool today = use.day == now.day;
  auto of = [](uint32_t budget) { return budget ? " of " + std::to_string(budget) : std::string(" (no limit)"); };
  const uint32_t calls = today ? use.calls : 0, voice = today ? use.voice_seconds : 0;
  size_t numbers = 0;
  // The hour's numbers do not depend on `today`, since the last hour can begin before midnight.
  // Each number with a call in that hour adds 1, however many calls it had.
  for (const door::DayUse::Number& n : use.numbers) numbers += door::CallsInHour(use, n.digits, now) > 0;
  return {"Today, " + now.day + ": " + std::to_string(calls) + (calls == 1 ? " check call" : " check calls") +
              of(b.day_calls) + ",",
          std::to_string(voice) + " s of voice code" + of(b.day_voice_seconds) + ";",
          std::to_string(today ? use.users.size() : 0) + " user names, " + std::to_string(numbers) +
              " numbers called in the last hour."};
}

namespace {

// A row of the Check line dialog: its label and input line.
tui::InputLine* Field(tui::Dialog& d, int y, const std::string& label, int width, int max_len, uint16_t help) {
  // At most 48 columns and 2 more are taken, so the widest field runs from column 20 to 70.
  // max_len may be larger than what is visible.
  auto* in = d.Make<tui::InputLine>(tui::Rect{20, y, 20 + std::min(width, 48) + 2, y + 1}, max_len);
  in->set_help_ctx(help);
  // The label is given its input line, so the letter between the tildes leads to the field.
  d.Make<tui::Label>(tui::Rect{2, y, 20, y + 1}, label, in);
  return in;
}

// With `cancel` false the one button is a closing one, though it still sends cmOK; its help text
// follows that.
tui::Button* Buttons(tui::Dialog& d, int y, int x, const std::string& ok_title, bool cancel) {
  auto* ok = d.Make<tui::Button>(tui::Rect{x, y, x + 12, y + 2}, ok_title, tui::cmOK, true);
  ok->set_help_ctx(cancel ? hcOkButton : hcCloseButton);
  if (cancel) d.Make<tui::Button>(tui::Rect{x + 14, y, x + 26, y + 2}, "Cancel", tui::cmCancel, false)->set_help_ctx(hcCancelButton);
  return ok;
}

uint16_t ClusterValue(const tui::View* v) {
  // A cluster's value passes as two bytes, the low one first: button 3 is the bytes 3 and 0.
  // SetClusterValue writes the same form.
  uint8_t b[2] = {0, 0};
  v->GetData(b);
  return uint16_t(b[0] | (b[1] << 8));
}

void SetClusterValue(tui::View* v, uint16_t value) {
  const uint8_t b[2] = {uint8_t(value & 0xFF), uint8_t(value >> 8)};
  v->SetData(b);
}

// `text` in lines of at most `width` characters, broken between words.
std::vector<std::string> WrapWords(const std::string& text, size_t width) {
  // `width` must be at least 1, as the loop for long words takes off `width` characters at a time.
  std::vector<std::string> lines;
  std::string line;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(' ', pos);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(pos, end - pos);
    pos = end + 1;
    while (word.size() > width) {  // a path longer than the line
      // The line begun so far is closed first, so the pieces stay in order. A path of 25
      // characters at width 10 gives two full lines, and its last 5 go on as an ordinary word.
      if (!line.empty()) lines.push_back(std::exchange(line, {}));
      lines.push_back(word.substr(0, width));
      word.erase(0, width);
    }
    // The 1 is the blank between the words, so a line may be filled to exactly `width`.
    if (!line.empty() && line.size() + 1 + word.size() > width) lines.push_back(std::exchange(line, {}));
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// A box of the framework's kind, wide enough for the door's longer reasons.
uint16_t Box(ConfigApplication& app, const char* title, const std::string& text, bool question) {
  constexpr int kWidth = 60;
  // The text has 54 columns, from 3 to 57, which leaves a margin on both sides of the box.
  std::vector<std::string> lines = WrapWords(text, kWidth - 6);
  // With six rows for frame and button, twelve lines make a box 18 high. Longer text is cut there
  // to keep the button on the screen.
  if (lines.size() > 12) lines.resize(12);
  const int h = int(lines.size()) + 6;
  const tui::Rect desk = app.DesktopRect();
  // A box taller than the desktop starts at its top row and not above it.
  const int ax = (desk.width() - kWidth) / 2, ay = std::max(0, (desk.height() - h) / 2);
  tui::Dialog d({ax, ay, ax + kWidth, ay + h}, title);
  for (size_t i = 0; i < lines.size(); ++i)
    d.Make<tui::StaticText>(tui::Rect{3, 2 + int(i), kWidth - 3, 3 + int(i)}, lines[i]);
  tui::View* first = nullptr;
  if (question) {
    first = d.Make<tui::Button>(tui::Rect{kWidth / 2 - 12, h - 3, kWidth / 2 - 2, h - 1}, "~Y~es", tui::cmYes, false);
    d.Make<tui::Button>(tui::Rect{kWidth / 2 + 2, h - 3, kWidth / 2 + 12, h - 1}, "~N~o", tui::cmNo, false);
  } else {
    first = d.Make<tui::Button>(tui::Rect{kWidth / 2 - 5, h - 3, kWidth / 2 + 5, h - 1}, "O~K~", tui::cmOK, false);
  }
  first->set_help_ctx(hcCloseButton);
  // Yes has the focus in a question, so Confirm's texts must say plainly what will be done.
  d.Focus(first);
  return app.ExecView(&d);
}

void ErrorBox(ConfigApplication& app, const std::string& text) { Box(app, "Error", text, false); }
void InfoBox(ConfigApplication& app, const std::string& text) { Box(app, "Information", text, false); }
// No, Esc and any other way out count as a refusal.
bool Confirm(ConfigApplication& app, const std::string& text) { return Box(app, "Confirm", text, true) == tui::cmYes; }

// A one-line question; nothing when cancelled.
std::optional<std::string> AskLine(ConfigApplication& app, const std::string& title, const std::string& label,
                                   int max_len, uint16_t help, const std::string& initial = "") {
  tui::Dialog d({16, 7, 64, 15}, title);
  auto* in = d.Make<tui::InputLine>(tui::Rect{3, 3, 45, 4}, max_len);
  in->set_help_ctx(help);
  in->SetText(initial);
  d.Make<tui::Label>(tui::Rect{2, 2, 44, 3}, label, in);
  Buttons(d, 5, 10, "O~K~", true);
  d.Focus(in);
  // An OK on an empty field returns an empty string, which differs from a cancelled question;
  // callers check the text themselves.
  if (app.ExecView(&d) != tui::cmOK) return std::nullopt;
  return in->text();
}

// The Limits window over the Check line dialog: the limits' fields, each
// checked as the door checks it when the window closes with OK, and today's
// use of the budgets they give (`sip_line`: the dialog's line is sip:).
void EditLimits(ConfigApplication& app, std::vector<std::string>* limits, bool sip_line) {
  // Gives each row an element, so the indexing below holds for a shorter list.
  limits->resize(kLimitFields.size());
  tui::Dialog d({6, 2, 74, 21}, "Check Line Limits");
  std::vector<tui::InputLine*> in;
  for (size_t i = 0; i < kLimitFields.size(); ++i) {
    const int y = 2 + int(i);
    auto* line = d.Make<tui::InputLine>(tui::Rect{32, y, 32 + kLimitFields[i].width + 2, y + 1}, 120);
    line->set_help_ctx(uint16_t(kLimitFields[i].help_ctx));
    line->SetText((*limits)[i]);
    d.Make<tui::Label>(tui::Rect{2, y, 31, y + 1}, kLimitFields[i].label, line);
    in.push_back(line);
  }
  d.Make<tui::StaticText>(tui::Rect{2, 9, 66, 10}, "Empty takes the door's default for the line (a sip: line:");
  d.Make<tui::StaticText>(tui::Rect{2, 10, 66, 11}, "fixed,mobile,fixed-or-mobile; 2, 3, 100, 1800); 0 is no limit.");
  // Today's use, against the budgets the door would take now: the
  // environment winning, as at the door's start-up.
  std::vector<settings::LineSetting> typed;
  // Taken from the values the window opened with; what is typed while it is open does not change
  // the lines of today's use.
  for (size_t i = 0; i < kLimitFields.size(); ++i) typed.push_back({kLimitFields[i].name, (*limits)[i]});
  const door::DialLimitsSetting setting = door::ParseDialLimits(
      [&](const char* name) -> std::optional<std::string> {
        // The environment is asked before the fields, so the budgets shown may differ from those
        // typed here.
        if (std::optional<std::string> env = platform::GetEnv(name)) return env;
        if (const std::string* v = settings::FindSetting(typed, name)) return *v;
        return std::nullopt;
      },
      sip_line, app.ConfigRecord.CountryName.str());
  door::DayUse use;
  std::string error;
  // A failure to read ends up in `error`, which TodaysUseLines shows in place of the figures.
  door::ReadDayUse(app.HomeDir + "CALPRV.USE", &use, &error);
  const std::vector<std::string> today =
      TodaysUseLines(use, error, door::UseTimeAt(door::SystemWallSeconds()), setting);
  int row = 12;
  for (const std::string& line : today) {
    for (const std::string& part : WrapWords(line, 64)) {
      if (row >= 15) break;
      d.Make<tui::StaticText>(tui::Rect{2, row, 66, row + 1}, part);
      ++row;
    }
  }
  Buttons(d, 16, 20, "O~K~", true);
  d.Focus(in[0]);
  for (;;) {
    // Leaving without OK returns before anything is copied, so the caller's limits stay as they
    // were.
    if (app.ExecView(&d) != tui::cmOK) return;
    std::string why;
    // Stops at the first field refused, so one reason is shown at a time.
    for (size_t i = 0; i < in.size() && why.empty(); ++i) why = settings::CheckSetting(kLimitFields[i].name, in[i]->text());
    if (why.empty()) {
      // Copied when all fields have passed, so the caller never gets a mixture of new and old
      // values.
      for (size_t i = 0; i < in.size(); ++i) (*limits)[i] = in[i]->text();
      return;
    }
    ErrorBox(app, why);
    // Makes the ended dialog ready for another ExecView, with the typed text still in it.
    d.Resume();
  }
}

// Lets the saving code tell a limit from a setting it must carry over unseen.
bool IsLimitName(const std::string& name) {
  for (const LimitField& l : kLimitFields) {
    if (name == l.name) return true;
  }
  return false;
}

}  // namespace

// Loads the line file into fields, shows them and saves on OK. The file is written in the dialog's
// end callback and not after ExecView, so a refused value or a failed write leaves the dialog open
// with everything typed still there.
void EditCheckLine(ConfigApplication& app) {
  const std::string port_variable = CheckPortVariable(app.ConfigRecord);
  // The port's variable is the name the binding is saved under, so without a legal port there is
  // nothing to edit.
  if (port_variable.empty()) {
    ErrorBox(app, "Illegal COM port in CALPRV.CFG! Set it in Settings, Modem first.");
    return;
  }
  const std::string path = app.HomeDir + settings::kLineFileName;
  settings::LineFile file = settings::ReadLineFile(path);
  if (!file.error.empty()) {
    // Nothing of it is written unless the sysop closes the dialog with OK.
    ErrorBox(app, file.error);
    // From here on the unreadable file counts as empty: the fields start blank and no old setting
    // is carried over.
    file.settings.clear();
  }
  const std::string* binding = settings::FindSetting(file.settings, port_variable);
  LineFields f = FieldsOfBinding(binding ? *binding : "");
  if (const std::string* v = settings::FindSetting(file.settings, "CALPRV_VOICE_CODE")) {
    // Of the parsed setting the number of digits is used; its error is not shown here.
    f.voice_digits = settings::ParseVoiceCodeSetting(*v).digits;
  }
  for (const SettingRow& row : kSettingRows)
    if (const std::string* v = settings::FindSetting(file.settings, row.name)) f.*row.field = *v;
  for (const LimitField& l : kLimitFields) {
    const std::string* v = settings::FindSetting(file.settings, l.name);
    // A missing setting still adds an empty string, because the limits are matched with their
    // table by position.
    f.limits.push_back(v ? *v : "");
  }

  tui::Dialog d({3, 0, 77, 22}, "Check Line (" + port_variable + ")");
  auto* kind = d.Make<tui::RadioButtons>(tui::Rect{20, 2, 70, 4},
                                         std::vector<std::string>(std::begin(kKindNames), std::end(kKindNames)));
  kind->set_help_ctx(hcLineKind);
  d.Make<tui::Label>(tui::Rect{2, 2, 18, 3}, "~L~ine kind", kind);
  tui::InputLine* device = Field(d, 4, "~D~evice / reply", 48, 200, hcLineDevice);
  d.Make<tui::StaticText>(tui::Rect{2, 5, 60, 6}, "A sip: line:");
  std::vector<tui::InputLine*> sip;
  int y = 6;
  tui::View* reg = nullptr;
  for (size_t i = 0; i < kSipFields.size(); ++i, ++y) {
    sip.push_back(Field(d, y, std::string(" ") + kSipFields[i].label, kSipFields[i].width, 200,
                        uint16_t(kSipFields[i].help_ctx)));
    // `reg` is set in this pass and used after the loop, so the port must remain one of the rows.
    if (i == kPort) {
      // The one option without a value sits beside the port.
      reg = d.Make<tui::CheckBoxes>(tui::Rect{30, y, 48, y + 1}, std::vector<std::string>{"Re~g~ister"});
      reg->set_help_ctx(hcSipRegister);
    }
  }
  auto* digits = d.Make<tui::RadioButtons>(tui::Rect{20, y + 1, 72, y + 2},
                                           std::vector<std::string>{"off", "4", "5", "6", "7", "8"});
  digits->set_help_ctx(hcVoiceCode);
  d.Make<tui::Label>(tui::Rect{2, y + 1, 18, y + 2}, "~V~oice code", digits);
  std::vector<tui::InputLine*> rows;
  for (const SettingRow& row : kSettingRows)
    rows.push_back(Field(d, y + 2 + int(rows.size()), row.label, row.width, row.max_len, uint16_t(row.help_ctx)));
  // One setting row leaves y as it is; each further one moves the line about the environment and
  // the buttons down by one.
  y += int(rows.size()) - 1;
  Buttons(d, y + 4, 22, "O~K~", true);
  // The kinds of number and the budgets, in a window of their own.
  d.Make<tui::Button>(tui::Rect{50, y + 4, 64, y + 6}, "L~i~mits...", cmLineLimits, false)->set_help_ctx(hcLineLimits);
  // The Limits button must try to end the dialog to reach the callback below, which opens the
  // window and then refuses the end.
  d.EndOn(cmLineLimits);
  // The door's own settings win over the file: say which are set.
  std::vector<std::string> env;
  std::vector<std::string> names = {port_variable, "CALPRV_VOICE_CODE"};
  for (const SettingRow& row : kSettingRows) names.push_back(row.name);
  for (const LimitField& l : kLimitFields) names.push_back(l.name);
  for (const std::string& name : names)
    if (platform::GetEnv(name.c_str())) env.push_back(name);
  if (!env.empty())
    d.Make<tui::StaticText>(tui::Rect{2, y + 3, 72, y + 4}, "Set in this environment, winning over the file: " + Join(env, ", "));

  SetClusterValue(kind, uint16_t(f.kind));
  device->SetText(f.device);
  for (size_t i = 0; i < sip.size(); ++i) sip[i]->SetText(f.sip[i]);
  SetClusterValue(reg, f.sip_register ? 1 : 0);
  // The buttons are off, 4, 5, 6, 7 and 8, so a code of 5 digits is button 2, which is 5 - 3.
  // Fewer digits than the least allowed, an absent code among them, select off.
  SetClusterValue(digits, uint16_t(f.voice_digits >= settings::kVoiceCodeMinDigits ? f.voice_digits - 3 : 0));
  for (size_t i = 0; i < rows.size(); ++i) rows[i]->SetText(f.*kSettingRows[i].field);
  d.Focus(kind);

  // OK is taken only when the door takes every field; the reason otherwise
  // shows over the dialog, which stays as it was. Limits... opens its window
  // over the dialog and comes back to it.
  std::vector<std::string> limits = f.limits;
  d.SetCanEnd([&](uint16_t command) {
    if (command == cmLineLimits) {
      // The kind chosen at this moment is passed, not the one in the file, because the defaults
      // for a sip: line differ.
      EditLimits(app, &limits, ClusterValue(kind) % kKinds == 1);
      return false;
    }
    if (command != tui::cmOK) return true;
    LineFields got;
    // The remainder keeps the value inside the four kinds whatever the cluster returns.
    got.kind = ClusterValue(kind) % kKinds;
    got.device = device->text();
    for (tui::InputLine* in : sip) got.sip.push_back(in->text());
    got.sip_register = ClusterValue(reg) & 1;
    const int choice = ClusterValue(digits);
    // Undoes the shift made when the buttons were set: button 2 is 5 digits again.
    got.voice_digits = choice == 0 ? 0 : choice + 3;
    for (size_t i = 0; i < rows.size(); ++i) got.*kSettingRows[i].field = rows[i]->text();
    got.limits = limits;
    std::vector<settings::LineSetting> out;
    std::string why = SettingsOfFields(got, port_variable, &out);
    if (why.empty()) {
      // Settings of the file that the dialog does not show are kept.
      for (const settings::LineSetting& s : file.settings) {
        // Names the dialog owns are left out here, since `out` already has their new values.
        // Bindings of other FOSSIL ports count as owned too, so a binding for a COM port used
        // before goes when the file is saved.
        bool shown = s.name == port_variable || s.name == "CALPRV_VOICE_CODE" || settings::FossilPortNumber(s.name) > 0;
        for (const SettingRow& row : kSettingRows) shown = shown || s.name == row.name;
        // A limit the sysop emptied is missing from `out`; without this test its old value would
        // come back from the file.
        shown = shown || IsLimitName(s.name);
        if (!shown) out.push_back(s);
      }
      // A failed write puts its reason in `why`, which is shown below while the dialog stays open.
      if (settings::WriteLineFile(path, out, &why)) return true;
    }
    ErrorBox(app, why);
    return false;
  });
  app.ExecView(&d);
}

namespace {

// The lines of a running test call, the newest at the bottom.
class CallLog : public tui::View {
 public:
  using tui::View::View;
  void Draw(tui::CellBuffer& buf, tui::Point o) const override {
    const int w = bounds().width(), h = bounds().height();
    buf.Fill({o.x, o.y, o.x + w, o.y + h}, ' ', 0x1F);
    const int first = std::max(0, int(lines.size()) - h);
    for (int i = first; i < int(lines.size()); ++i)
      buf.PutText(o.x + 1, o.y + (i - first), lines[size_t(i)], 0x1F, w - 2);
  }
  std::vector<std::string> lines;
};

// A text wrapped anew at each drawing, so its owner just assigns `text`. Lines beyond the view's
// height are not shown.
class TextLine : public tui::View {
 public:
  TextLine(tui::Rect r, uint8_t attr) : tui::View(r), attr_(attr) {}
  void Draw(tui::CellBuffer& buf, tui::Point o) const override {
    buf.Fill({o.x, o.y, o.x + bounds().width(), o.y + bounds().height()}, ' ', attr_);
    const std::vector<std::string> lines = WrapWords(text, size_t(bounds().width()));
    for (int i = 0; i < bounds().height() && i < int(lines.size()); ++i)
      buf.PutText(o.x, o.y + i, lines[size_t(i)], attr_, bounds().width());
  }
  std::string text;

 private:
  uint8_t attr_;
};

// Right-aligned in five columns so the log's texts line up: 4000 ms gives "  4 s" and a time
// before the dial gives five blanks. From 1000 s on the text is longer and goes unpadded.
std::string Seconds(int64_t ms) {
  if (ms < 0) return "     ";
  std::string s = std::to_string(ms / 1000) + " s";
  return std::string(s.size() < 5 ? 5 - s.size() : 0, ' ') + s;
}

}  // namespace

// Asks for a number, loads the saved configuration and runs a TestCall from the dialog's idle
// callback, so the window takes keys while the call goes on. The result is logged once, however
// the call ends.
void RunTestCall(ConfigApplication& app) {
  std::optional<std::string> number = AskLine(app, "Test Call", "~N~umber to dial", 255, hcTestNumber);
  if (!number) return;
  if (std::string why = CheckDialNumber(*number); !why.empty()) {
    ErrorBox(app, "Not dialled: " + why);
    return;
  }
  config::ConfigRecord cfg;
  std::string error;
  std::vector<std::string> sources;
  // The checks depend on this order: the record must load before its port can be judged, and the
  // port must be legal before the line settings are taken. The middle condition assigns its
  // message inside the test, so `error` holds a text for the box when it fails.
  if (!LoadConfigRecord(app.HomeDir, &cfg, &error) ||
      (CheckPortVariable(cfg).empty() && !(error = "Illegal COM port in CALPRV.CFG!  Use CALPCFG to remedy.").empty()) ||
      !TakeLineSettings(app.HomeDir, cfg, &sources, &error)) {
    ErrorBox(app, error);
    return;
  }
  // The line counts ports from 0, so COM port "2" becomes 1. The digit can be read here because an
  // empty port variable has already ended the function.
  const uint8_t port = uint8_t(cfg.ComPort.str()[0] - '0' - 1);
  door::FossilLine line(port);
  const unsigned bound = TestCallBoundMs();
  // A sip: line ends a call that rings on with NO ANSWER at its own bound.
  int no_answer_s = 0;
  const std::string binding = platform::GetEnv(CheckPortVariable(cfg).c_str()).value_or("");
  if (binding.rfind("sip:", 0) == 0) {
    std::string why;
    // The parser gets what follows "sip:". A binding it refuses leaves 0, and the status then
    // shows no countdown to NO ANSWER.
    if (auto b = fossil::sip::ParseBinding(std::string_view(binding).substr(4), &why)) no_answer_s = b->noanswer_s;
  }
  // Declared after cfg and line, to which it keeps references: it is destroyed before them, and
  // its destructor may still hang up.
  TestCall call(cfg, line, platform::SteadyClock(), *number, bound, VoiceCodeOn());

  tui::Dialog d({2, 1, 78, 21}, "Test Call to " + number->substr(0, 30));
  auto* status = d.Make<TextLine>(tui::Rect{2, 2, 74, 3}, 0x70);
  auto* log = d.Make<CallLog>(tui::Rect{2, 4, 74, 14});
  auto* verdict = d.Make<TextLine>(tui::Rect{2, 15, 74, 17}, 0x74);
  // Sends cmCancel like Esc, so the loop below handles both alike. When the call is done the same
  // button becomes Close.
  auto* hang_up = d.Make<tui::Button>(tui::Rect{30, 17, 44, 19}, "~H~ang up", tui::cmCancel, true);
  hang_up->set_help_ctx(hcHangUp);
  d.Focus(hang_up);
  for (const std::string& s : sources) log->lines.push_back(s);
  if (ConfigChanged) log->lines.push_back("Unsaved changes are not used: the door reads CALPRV.CFG as saved.");
  // show runs many times after the call has ended; this keeps it to one log entry.
  bool logged = false;
  // Moves new events into the window and rewrites the status line. It is called after anything
  // that may change the call.
  auto show = [&] {
    // A line longer than the window goes on below, under its text.
    auto add = [&](const std::string& head, const std::string& text) {
      // The log draws 70 characters, its width of 72 less a column at each side. A head of 9
      // leaves 61 for the text.
      const std::vector<std::string> parts = WrapWords(text, size_t(70 - head.size()));
      for (size_t i = 0; i < parts.size(); ++i)
        log->lines.push_back((i == 0 ? head : std::string(head.size(), ' ')) + parts[i]);
    };
    for (const TestCallEvent& e : call.TakeEvents()) {
      switch (e.kind) {
        case TestCallEvent::Kind::kCommand: add(Seconds(e.ms_since_dial) + "  > ", e.text); break;
        case TestCallEvent::Kind::kReply: add(Seconds(e.ms_since_dial) + "  < ", e.text); break;
        case TestCallEvent::Kind::kNote: add(Seconds(e.ms_since_dial) + "    ", e.text); break;
        // The verdict has a place of its own below the log, where later lines cannot push it out
        // of view.
        case TestCallEvent::Kind::kVerdict: verdict->text = e.text; break;
      }
    }
    if (call.Done()) {
      status->text = "Done. Esc or Enter closes this window.";
      hang_up->set_title("~C~lose");
      hang_up->set_help_ctx(hcCloseButton);
      if (!logged) {
        LogTestCall(cfg, *number, call.Result());
        logged = true;
      }
    } else if (call.Dialled()) {
      status->text = std::to_string(call.SecondsSinceDial()) + " s since the dial, ";
      // With a limit of 30 s, 12 s after the dial shows 18 s to no answer. Once that time is past,
      // just the bound is counted down.
      if (no_answer_s > 0 && call.SecondsSinceDial() <= no_answer_s)
        status->text += std::to_string(no_answer_s - call.SecondsSinceDial()) + " s to no answer (" +
                        std::to_string(no_answer_s) + " s), ";
      status->text += std::to_string(call.SecondsLeft()) + " s to the bound of " + std::to_string(bound / 1000) + " s";
    } else {
      // Stays up through the initialisation and its tries, until the number is dialled.
      status->text = "Opening the line on port " + cfg.ComPort.str() + "...";
    }
  };
  d.SetIdle(100, [&] {
    // A step of about 50 ms at a time gives the keyboard its turn, so Hang up is answered quickly.
    if (!call.Done()) call.Step(50);
    show();
  });
  // Fills the status line and the log before the window is first drawn.
  show();
  for (;;) {
    app.ExecView(&d);
    // Leaving a finished call closes the window. Leaving a running one hangs up first and shows
    // the window again, so it takes a second key to close it.
    if (call.Done() || app.terminated()) break;
    // Esc or the button: the call hung up, its end shown until closed.
    call.HangUp();
    show();
    d.Resume();
  }
  // Reached with the call still running when the program is ending; it is hung up and then logged
  // here, as show does not run again.
  if (!call.Done()) call.HangUp();
  if (!logged) LogTestCall(cfg, *number, call.Result());
}

namespace {

// Each day takes 4 columns, 3 of bar and 1 of gap, so 14 days fill 56 and the totals start at
// column 57.
constexpr int kChartDays = 14;
constexpr int kChartRows = 6;
constexpr uint8_t kAcceptedAttr = 0x72, kRejectedAttr = 0x74, kDeclinedAttr = 0x76;

// Fourteen days as stacked bars: accepted at the bottom, rejected above,
// declined on top, one cell a caller while the busiest day fits, scaled
// beyond; the day of the month under each bar and the totals beside.
class Chart : public tui::View {
 public:
  Chart(tui::Rect r, std::vector<DayCount> counts) : tui::View(r), counts_(std::move(counts)) {}
  void Draw(tui::CellBuffer& buf, tui::Point o) const override {
    buf.Fill({o.x, o.y, o.x + bounds().width(), o.y + bounds().height()}, ' ', 0x70);
    int most = 0, a = 0, r = 0, dcl = 0;
    for (const DayCount& c : counts_) {
      most = std::max(most, c.accepted + c.rejected + c.declined);
      a += c.accepted;
      r += c.rejected;
      dcl += c.declined;
    }
    // Up to six callers on the busiest day, a cell is a caller; this also keeps a zero maximum out
    // of the division. Beyond that the count is scaled and rounded: 7 callers when the busiest day
    // had 20 give (42 + 10) / 20 = 2 cells. A small count can round to none.
    auto cells = [&](int n) { return most <= kChartRows ? n : (n * kChartRows + most / 2) / most; };
    for (size_t i = 0; i < counts_.size(); ++i) {
      const DayCount& c = counts_[i];
      const int x = o.x + int(i) * 4;
      // The running sums are scaled, not the single counts, so rounding cannot add up to a bar
      // taller than the chart.
      const int top_a = cells(c.accepted), top_r = cells(c.accepted + c.rejected),
                top_d = cells(c.accepted + c.rejected + c.declined);
      for (int h = 0; h < top_d; ++h) {
        const uint8_t attr = h < top_a ? kAcceptedAttr : h < top_r ? kRejectedAttr : kDeclinedAttr;
        // Height 0 is the lowest row, just above the day numbers, so the row is counted upwards.
        for (int k = 0; k < 3; ++k) buf.Put(x + k, o.y + kChartRows - 1 - h, 0xDB, attr);
      }
      char day[4];
      std::snprintf(day, sizeof day, "%02d", c.day.day);
      buf.PutText(x, o.y + kChartRows, day, 0x70);
    }
    const int lx = o.x + kChartDays * 4 + 1;
    buf.Put(lx, o.y, 0xDB, kAcceptedAttr);
    buf.PutText(lx + 2, o.y, "accepted " + std::to_string(a), 0x70);
    buf.Put(lx, o.y + 1, 0xDB, kRejectedAttr);
    buf.PutText(lx + 2, o.y + 1, "rejected " + std::to_string(r), 0x70);
    buf.Put(lx, o.y + 2, 0xDB, kDeclinedAttr);
    buf.PutText(lx + 2, o.y + 2, "declined " + std::to_string(dcl), 0x70);
    const int rate = PassRate(counts_);
    // A negative rate means there is none to give, and a dash is shown.
    buf.PutText(lx, o.y + 4, rate < 0 ? "Pass rate -" : "Pass rate " + std::to_string(rate) + "%", 0x70);
    // Shown when the bars are scaled, as their cells then no longer tell the number of callers.
    if (most > kChartRows) buf.PutText(lx, o.y + 5, "Top: " + std::to_string(most) + " a day", 0x70);
  }

 private:
  std::vector<DayCount> counts_;
};

// Returns exactly `w` characters, cut or filled with blanks, which keeps the columns straight:
// "BUSY" at 12 gets eight blanks.
std::string Cut(std::string s, size_t w) {
  if (s.size() > w) s.resize(w);
  s.resize(w, ' ');
  return s;
}

// The widths 14, 13 and 12 and the blanks between belong to the heading text in ShowVerifications;
// a change here needs the same change there.
std::string RunRow(const VerificationRun& r) {
  return RunTime(r.when) + " " + Cut(r.user, 14) + " " + Cut(r.number, 13) + " " + Cut(r.reply, 12) + " " +
         VerdictWord(r.verdict);
}

}  // namespace

// Reads the log once, then shows it as a chart and a list. The rows and the runs go by the same
// position, which is how a chosen row finds its number.
void ShowVerifications(ConfigApplication& app) {
  const std::string log_name = app.ConfigRecord.LogFileName.str();
  const platform::DateTime today = platform::LocalNow();
  History h;
  if (log_name.empty())
    h.error = "CALPRV.CFG names no log file (Settings, Logging)";
  else
    h = ReadHistory(log_name, kChartDays, today);
  // The window opens all the same, with what could be read or with the line that says there is
  // nothing.
  if (!h.error.empty()) ErrorBox(app, h.error);

  tui::Dialog d({0, 0, 78, 22}, "Verifications of the Last 14 Days");
  d.Make<Chart>(tui::Rect{2, 1, 76, 1 + kChartRows + 1}, CountDays(h, today, kChartDays));
  d.Make<tui::StaticText>(tui::Rect{2, 8, 76, 9},
                          " Date and time        User           Number        Reply        Verdict");
  std::vector<std::string> rows;
  for (const VerificationRun& r : h.runs) rows.push_back(RunRow(r));
  // This row has no run behind it, so the callbacks below compare the row with the number of runs
  // before they index.
  if (rows.empty()) rows.push_back("(no verifications in these days)");
  auto* list = d.Make<tui::ListView>(tui::Rect{2, 9, 76, 18}, rows);
  list->set_help_ctx(hcRunList);
  std::string note;
  if (h.foreign_lines > 0)
    note = std::to_string(h.foreign_lines) + (h.foreign_lines == 1 ? " line" : " lines") + " not the door's skipped. ";
  if (h.bounded) note += "Only the log's last " + std::to_string(kMaxHistoryBytes >> 20) + " MB were read.";
  d.Make<tui::StaticText>(tui::Rect{2, 18, 76, 19}, note);
  Buttons(d, 19, 62, "~C~lose", false);
  list->row_attr = [&](int row) -> uint8_t {
    // Rejected runs, the ones Enter can unbar, stand out by another colour.
    return row < int(h.runs.size()) && h.runs[size_t(row)].verdict == RunVerdict::kRejected ? 0x34 : 0x30;
  };
  list->on_enter = [&](int row) {
    if (row >= int(h.runs.size())) return;
    const VerificationRun& r = h.runs[size_t(row)];
    if (r.verdict != RunVerdict::kRejected || r.number.empty()) {
      InfoBox(app, "Only a rejected run's number can be unbarred.");
      return;
    }
    if (!Confirm(app, "Unbar " + r.number + "? Its line is removed from CALPRV.NUM.")) return;
    // A number can be gone already, since the list comes from the log and keeps its rows after an
    // unbarring; that case has its own message and is no error.
    switch (door::RemoveListLine(app.HomeDir + "CALPRV.NUM", r.number)) {
      case door::RemoveResult::kRemoved: InfoBox(app, r.number + " is unbarred."); break;
      case door::RemoveResult::kNotThere: InfoBox(app, r.number + " is not a line of CALPRV.NUM."); break;
      case door::RemoveResult::kFailed: ErrorBox(app, "Could not rewrite CALPRV.NUM."); break;
    }
  };
  d.Focus(list);
  app.ExecView(&d);
}

// Shows the file's lines and works on the file itself: each change is written at once and the list
// read again, so closing the window has nothing to save.
void EditBadNumbers(ConfigApplication& app) {
  const std::string path = app.HomeDir + "CALPRV.NUM";
  tui::Dialog d({8, 1, 72, 21}, "Bad Numbers (CALPRV.NUM)");
  auto* list = d.Make<tui::ListView>(tui::Rect{2, 2, 62, 15}, std::vector<std::string>{});
  list->set_help_ctx(hcNumberList);
  d.Make<tui::StaticText>(tui::Rect{2, 16, 62, 17}, "Ins adds a number or pattern, Del removes the chosen one.");
  Buttons(d, 17, 26, "~C~lose", false);
  std::vector<std::string> lines;
  auto reload = [&]() -> bool {
    std::string error;
    lines = door::ListLines(path, &error);
    // The placeholder exists just in the view; `lines` stays empty, and the callbacks test against
    // that.
    list->SetRows(lines.empty() ? std::vector<std::string>{"(no barred numbers)"} : lines);
    if (!error.empty()) ErrorBox(app, error);
    return error.empty();
  };
  list->on_insert = [&] {
    std::optional<std::string> p = AskLine(app, "Bar a Number", "~N~umber or pattern (* ?)", 255, hcNumberList);
    if (!p) return;
    if (std::string why = CheckBarPattern(*p); !why.empty()) {
      ErrorBox(app, "Not barred: " + why);
      return;
    }
    // The list is read again after a failure as well, so it shows what the file holds.
    if (!door::AppendUniqueLine(path, *p)) ErrorBox(app, "Could not add " + *p + " to CALPRV.NUM.");
    reload();
    // Found by its text, as its place in the list is known just after the reload.
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i] == *p) list->Select(int(i));
  };
  list->on_delete = [&](int row) {
    // Keeps Del on the placeholder of an empty list from indexing `lines`.
    if (row >= int(lines.size())) return;
    // A copy, because reload replaces `lines`.
    const std::string line = lines[size_t(row)];
    if (!Confirm(app, "Remove " + line + " from CALPRV.NUM?")) return;
    // A line that has gone from the file in the meantime gets no message; the reload simply shows
    // the list without it.
    if (door::RemoveListLine(path, line) == door::RemoveResult::kFailed)
      ErrorBox(app, "Could not rewrite CALPRV.NUM.");
    reload();
  };
  // The first reading, after the list and its callbacks are set up and before the window is shown.
  reload();
  d.Focus(list);
  app.ExecView(&d);
}

}  // namespace cfgapp
