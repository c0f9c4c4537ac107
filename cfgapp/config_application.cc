#include "cfgapp/config_application.h"

#include <algorithm>
#include <vector>

#include "cfgapp/commands.h"
#include "cfgapp/hints.h"
#include "cfgapp/notice_text.h"
#include "cfgapp/resources.h"
#include "cfgapp/tools.h"
#include "tui/commands.h"
#include "tui/keys.h"

namespace cfgapp {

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
  dialog.SetData(ConfigRecord);
  if (ExecView(dialog.dialog.get()) == tui::cmOK) {
    dialog.GetData(&ConfigRecord);
    ConfigChanged = true;
  }
}

uint16_t ConfigApplication::ShowNotice(std::string_view key, const std::string& text) {
  const DialogDef* def = FindResource(key);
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

void ConfigApplication::LoadConfig() {
  const std::string name = ConfigName();
  uint64_t size = 0;
  if (!store_->Probe(name, &size)) {
    ShowNotice("NO_CONFIG");
    config::SetDefaults(&ConfigRecord, HomeDir);
    SaveConfig();
    return;
  }
  std::vector<uint8_t> got;
  if (size != config::kConfigRecordV1Size) {
    bool ok = store_->ReadRecord(name, config::kConfigRecordSize, &got);
    std::vector<uint8_t> rec(config::kConfigRecordSize, 0);
    std::copy_n(got.begin(), std::min(got.size(), rec.size()), rec.begin());
    ConfigRecord = config::ConfigRecord::FromBytes(rec.data());
    if (!ok) ShowNotice("OFF_CONFIG");
    ConfigChanged = false;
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
  std::array<uint8_t, config::kConfigRecordSize> bytes = ConfigRecord.ToBytes();
  if (!store_->WriteRecord(ConfigName(), bytes.data(), bytes.size())) {
    // The box names the file and the reason, so that a sysop who may not
    // write the home directory sees which one and why.
    const std::string reason = store_->WriteError();
    ShowNotice("BAD_CONFIG", "Could not write to " + ConfigName() + (reason.empty() ? "" : ": " + reason));
  }
  ConfigChanged = false;
}

}  // namespace cfgapp
