// CALPCFG's application: the configuration record in memory, the menu bar
// and status line, the commands, the settings dialogs and notices, and the
// loading and saving of CALPRV.CFG.
//
// Life: construct, StartUp (screen, HomeDir, LoadConfig), Run until a Quit
// gets through, destroy. CALPRV.CFG is written only by SaveConfig: at
// start-up for a new or converted file, and when the sysop answers Yes to
// "Save changes?" on leaving.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cfgapp/config_store.h"
#include "config/config_record.h"
#include "tui/application.h"

namespace cfgapp {

// Set whenever a settings dialog closes with OK, cleared by SaveConfig
// whether or not the write succeeded.
extern bool ConfigChanged;

class ConfigApplication : public tui::Application {
 public:
  // `terminal` and `store` must outlive the application. `home_dir` is the
  // program's directory with its trailing '/'.
  ConfigApplication(tui::Terminal* terminal, ConfigStore* store, std::string home_dir);
  ~ConfigApplication() override;

  // Screen, HomeDir, then LoadConfig.
  void StartUp();
  void HandleEvent(tui::Event& ev) override;

  // Runs the settings dialog `key` on the ConfigRecord fields its controls
  // are bound to; OK takes them back and sets ConfigChanged.
  void EditSettings(std::string_view key);
  // Runs the box `key`; gives the command that closed it.
  uint16_t ShowNotice(std::string_view key);
  // The same with `text` in place of the box's own (grown to fit it).
  uint16_t ShowNotice(std::string_view key, const std::string& text);
  // Instead of StartUp when the home directory cannot be used: the screen,
  // then an error box with `error`; nothing is read or written.
  void RefuseHome(const std::string& error);
  void LoadConfig();
  void SaveConfig();

  config::ConfigRecord ConfigRecord;
  std::string HomeDir;

 protected:
  std::unique_ptr<tui::MenuBar> InitMenuBar(tui::Rect r) override;
  std::unique_ptr<tui::StatusLine> InitStatusLine(tui::Rect r) override;

 private:
  std::string ConfigName() const { return HomeDir + "CALPRV.CFG"; }
  // The 596-byte record of an existing file into ConfigRecord: what was
  // read whole field by field, the defaults for the rest, and the sysop
  // told when the record was cut or could not be read.
  void ReadExisting(const std::string& name, bool read_only);
  // What a longer file held past the record, written back after it.
  std::vector<uint8_t> tail_;

  ConfigStore* store_;
  std::string start_dir_;
};

}  // namespace cfgapp
