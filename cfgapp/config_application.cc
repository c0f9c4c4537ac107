#include "cfgapp/config_application.h"

#include <algorithm>
#include <array>
#include <vector>

#include "cfgapp/commands.h"
#include "cfgapp/hints.h"
#include "cfgapp/notice_text.h"
#include "cfgapp/resources.h"
#include "cfgapp/tools.h"
#include "tui/commands.h"
#include "tui/keys.h"

namespace cfgapp {

// A global and not a member, so its value outlives an application object; code that builds a
// second one in the same process has to reset it first.
bool ConfigChanged = false;

namespace {

class HintStatusLine : public tui::StatusLine {
 public:
  using tui::StatusLine::StatusLine;
  std::string Hint(uint16_t help_ctx) const override { return HintText(help_ctx); }
};

}  // namespace

ConfigApplication::ConfigApplication(tui::Terminal* terminal, ConfigStore* store,
                                     std::string home_dir)
    : tui::Application(terminal), store_(store), start_dir_(std::move(home_dir)) {
  // Zeros are what the record still holds when LoadConfig gives up on a version 1 file it cannot
  // read.
  ConfigRecord = config::ConfigRecord::FromBytes(
      std::vector<uint8_t>(config::kConfigRecordSize, 0).data());
}

ConfigApplication::~ConfigApplication() = default;

std::unique_ptr<tui::MenuBar> ConfigApplication::InitMenuBar(tui::Rect r) {
  std::vector<tui::Menu> menus = {
      {"~\xF0~",
       hcSystemMenu,
       {
           {"~A~bout", "", 0, cmAbout, hcAbout},
           {"", "", 0, 0, 0},
           {"E~x~it", "Alt-X", tui::key::kAltX, tui::cmQuit, hcExit},
       }},
      {"~S~ettings",
       hcSettingsMenu,
       {
           {"~M~odem", "", 0, cmModem, hcModemMenu},
           {"~F~ailure", "", 0, cmFailure, hcFailureMenu},
           {"~I~nternational", "", 0, cmInternational, hcInternationalMenu},
           {"~L~ogging", "", 0, cmLogging, hcLoggingMenu},
       }},
      {"~T~ools",
       hcToolsMenu,
       {
           {"~C~heck line...", "", 0, cmCheckLine, hcCheckLineMenu},
           {"~T~est call...", "", 0, cmTestCall, hcTestCallMenu},
           {"~V~erifications...", "", 0, cmVerifications, hcVerificationsMenu},
           {"~B~ad numbers...", "", 0, cmBadNumbers, hcBadNumbersMenu},
       }},
  };
  return std::make_unique<tui::MenuBar>(tui::Rect{r.ax, r.ay, r.bx, r.ay + 1}, std::move(menus));
}

std::unique_ptr<tui::StatusLine> ConfigApplication::InitStatusLine(tui::Rect r) {
  std::vector<tui::StatusItem> items = {
      {"~Alt-X~ Exit", tui::key::kAltX, tui::cmQuit},
      {"~F10~ Menu", tui::key::kF10, tui::cmMenu},
  };
  return std::make_unique<HintStatusLine>(tui::Rect{r.ax, r.by - 1, r.bx, r.by},
                                          std::move(items));
}

void ConfigApplication::StartUp() {
  // The screen has to come first, as LoadConfig may need to show a notice. HomeDir must also be
  // set before LoadConfig, which builds the file name and the defaults from it.
  InitScreen();
  // The dialogs and notices are tables compiled into the program, so there
  // is no resource file to open.
  HomeDir = start_dir_;
  LoadConfig();
}

void ConfigApplication::HandleEvent(tui::Event& ev) {
  if (ev.kind == tui::EventKind::kCommand) {
    switch (ev.command) {
      case cmAbout:
        ShowNotice("ABOUT");
        ev.Clear();
        break;
      case cmModem:
        EditSettings("MODEM");
        ev.Clear();
        break;
      case cmFailure:
        EditSettings("FAILURE");
        ev.Clear();
        break;
      case cmInternational:
        EditSettings("INTERNATIONAL");
        ev.Clear();
        break;
      case cmLogging:
        EditSettings("LOGGING");
        ev.Clear();
        break;
      case cmCheckLine:
        EditCheckLine(*this);
        ev.Clear();
        break;
      case cmTestCall:
        RunTestCall(*this);
        ev.Clear();
        break;
      case cmVerifications:
        ShowVerifications(*this);
        ev.Clear();
        break;
      case cmBadNumbers:
        EditBadNumbers(*this);
        ev.Clear();
        break;
      case tui::cmQuit:
        if (ConfigChanged) {
          uint16_t answer = ShowNotice("SAVE_CHANGES");
          if (answer == tui::cmYes)
            SaveConfig();
          else if (answer != tui::cmNo)
            ev.Clear();  // Cancel, Esc or the close box: go on
        }
        break;
      default:
        break;
    }
  }
  tui::Application::HandleEvent(ev);
}

void ConfigApplication::EditSettings(std::string_view key) {
  BoundDialog dialog = BuildResource(key);
  if (!dialog.dialog) return;
  // The controls work on a copy of the bound fields, so leaving by anything but OK needs no
  // undoing. OK counts as a change even if nothing was edited.
  dialog.SetData(ConfigRecord);
  if (ExecView(dialog.dialog.get()) == tui::cmOK) {
    dialog.GetData(&ConfigRecord);
    ConfigChanged = true;
  }
}

uint16_t ConfigApplication::ShowNotice(std::string_view key, const std::string& text) {
  const DialogDef* def = FindResource(key);
  // A missing box answers like Cancel, which the quit question takes as "go on", not as leave to
  // drop the changes.
  if (!def) return tui::cmCancel;
  std::unique_ptr<tui::Dialog> dialog = BuildDialog(NoticeWithText(*def, text, DesktopRect())).dialog;
  return ExecView(dialog.get());
}

void ConfigApplication::RefuseHome(const std::string& error) {
  InitScreen();
  ShowNotice("OFF_CONFIG", error);
}

uint16_t ConfigApplication::ShowNotice(std::string_view key) {
  std::unique_ptr<tui::Dialog> dialog = LoadResource(key);
  if (!dialog) return tui::cmCancel;
  return ExecView(dialog.get());
}

namespace {

// The record's fields as the settings dialogs group them, each from its
// offset to the next field's; the reserved bytes belong to no dialog.
struct FieldSpan {
  size_t from, to;
  const char* group;  // nullptr: no dialog's
};

constexpr FieldSpan kFields[] = {
    {config::offset::kModemInit, config::offset::kDialCommand, "Modem"},
    {config::offset::kDialCommand, config::offset::kOkResponse, "Modem"},
    {config::offset::kOkResponse, config::offset::kNoCarrierResponse, "Modem"},
    {config::offset::kNoCarrierResponse, config::offset::kNoAnswerResponse, "Modem"},
    {config::offset::kNoAnswerResponse, config::offset::kNoDialtoneResponse, "Modem"},
    {config::offset::kNoDialtoneResponse, config::offset::kBusyResponse, "Modem"},
    {config::offset::kBusyResponse, config::offset::kComPort, "Modem"},
    {config::offset::kComPort, config::offset::kVerifyInternational, "Modem"},
    {config::offset::kVerifyInternational, config::offset::kInternationalPrefix, "International"},
    {config::offset::kInternationalPrefix, config::offset::kCountryName, "International"},
    {config::offset::kCountryName, config::offset::kLevelChanges, "International"},
    {config::offset::kLevelChanges, config::offset::kFailLevel, "Failure"},
    {config::offset::kFailLevel, config::offset::kPassLevel, "Failure"},
    {config::offset::kPassLevel, config::offset::kLeaveMessage, "Failure"},
    {config::offset::kLeaveMessage, config::offset::kMessageBaseKind, "Failure"},
    {config::offset::kMessageBaseKind, config::offset::kJamBaseName, "Failure"},
    {config::offset::kJamBaseName, config::offset::kHudsonPath, "Failure"},
    {config::offset::kHudsonPath, config::offset::kHudsonBoard, "Failure"},
    {config::offset::kHudsonBoard, config::offset::kFailureAction, "Failure"},
    {config::offset::kFailureAction, config::offset::kReserved, "Failure"},
    {config::offset::kReserved, config::offset::kLogModemResponses, nullptr},
    {config::offset::kLogModemResponses, config::offset::kLogFileName, "Logging"},
    {config::offset::kLogFileName, config::kConfigRecordSize, "Logging"},
};

// `got` over `record` field by field, for each field read whole; the
// groups of the fields that were not, as "Failure and Logging".
std::string KeepWhatWasRead(const std::vector<uint8_t>& got, std::array<uint8_t, config::kConfigRecordSize>* record) {
  std::vector<std::string> reset;
  for (const FieldSpan& f : kFields) {
    if (f.to <= got.size()) {
      std::copy(got.begin() + long(f.from), got.begin() + long(f.to), record->begin() + long(f.from));
    } else if (f.group && std::find(reset.begin(), reset.end(), f.group) == reset.end()) {
      reset.push_back(f.group);
    }
  }
  std::string out;
  for (size_t i = 0; i < reset.size(); ++i) {
    if (i > 0) out += i + 1 == reset.size() ? " and " : ", ";
    out += reset[i];
  }
  return out;
}

}  // namespace

void ConfigApplication::ReadExisting(const std::string& name, bool read_only) {
  std::vector<uint8_t> got;
  const bool ok = read_only ? store_->ReadRecordReadOnly(name, config::kConfigRecordSize, &got)
                            : store_->ReadRecord(name, config::kConfigRecordSize, &got);
  const std::string why = store_->ReadError();
  config::ConfigRecord defaults;
  config::SetDefaults(&defaults, HomeDir);
  std::array<uint8_t, config::kConfigRecordSize> record = defaults.ToBytes();
  const std::string reset = KeepWhatWasRead(got, &record);
  ConfigRecord = config::ConfigRecord::FromBytes(record.data());
  tail_.clear();
  if (ok) {
    store_->ReadTail(name, config::kConfigRecordSize, &tail_);
  } else {
    // The box's own text first, then what happened and what the program
    // put in place of what it could not read.
    std::string text = "Could not read from CALPRV.CFG";
    if (!why.empty()) text += "\n" + name + ": " + why;
    if (why.empty() || !got.empty())
      text += "\nThe file ends at byte " + std::to_string(got.size()) + " of " +
              std::to_string(config::kConfigRecordSize) + ".";
    if (!reset.empty()) text += "\nDefaults in: " + reset + " settings.";
    ShowNotice("OFF_CONFIG", text);
  }
  ConfigChanged = false;
}

void ConfigApplication::LoadConfig() {
  const std::string name = ConfigName();
  uint64_t size = 0;
  tail_.clear();
  if (!store_->Probe(name, &size)) {
    if (store_->Exists(name)) {
      // There, but not to be written: its settings are shown all the same,
      // and why a save would fail; "does not exist" only when it does not.
      const std::string why = store_->ReadError();
      ShowNotice("BAD_CONFIG", "Could not write to " + name + (why.empty() ? "" : ": " + why));
      ReadExisting(name, true);
      return;
    }
    ShowNotice("NO_CONFIG");
    config::SetDefaults(&ConfigRecord, HomeDir);
    SaveConfig();
    return;
  }
  std::vector<uint8_t> got;
  if (size != config::kConfigRecordV1Size) {
    ReadExisting(name, false);
    return;
  }
  ShowNotice("CONVERSION");
  if (!store_->ReadRecord(name, config::kConfigRecordV1Size, &got)) {
    // The old record could not be read whole: converting what was read would
    // write a record made of bytes that never came from the file. Nothing
    // is converted or written; the program goes on as after an unreadable
    // record.
    ShowNotice("OFF_CONFIG");
    ConfigChanged = false;
    return;
  }
  config::ConfigRecordV1 old;
  old.Read(got.data());
  config::ConvertConfigV1(old, &ConfigRecord);
  SaveConfig();
}

void ConfigApplication::SaveConfig() {
  const std::array<uint8_t, config::kConfigRecordSize> record = ConfigRecord.ToBytes();
  // What a longer file held past the record goes back after it.
  std::vector<uint8_t> bytes(record.begin(), record.end());
  bytes.insert(bytes.end(), tail_.begin(), tail_.end());
  if (!store_->WriteRecord(ConfigName(), bytes.data(), bytes.size())) {
    // The box names the file and the reason, so that a sysop who may not
    // write the home directory sees which one and why.
    const std::string reason = store_->WriteError();
    ShowNotice("BAD_CONFIG", "Could not write to " + ConfigName() + (reason.empty() ? "" : ": " + reason));
  }
  ConfigChanged = false;
}

}  // namespace cfgapp
