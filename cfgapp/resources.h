// The dialogs and notices of the configuration program, as data: each one
// is found by its resource key (MODEM, FAILURE, INTERNATIONAL, LOGGING,
// NO_CONFIG, CONVERSION, OFF_CONFIG, BAD_CONFIG, SAVE_CHANGES, ABOUT,
// BAD_PATH). Bounds are relative to the desktop (dialogs) or to the
// dialog's top left corner (controls), right and bottom edges exclusive.
// Controls are listed in the order in which they are added, which is the
// Tab order and the order of their data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tui/dialog.h"
#include "tui/geometry.h"

namespace cfgapp {

enum class ControlKind { kStaticText, kLabel, kInputLine, kButton, kRadioButtons, kCheckBoxes };

struct ControlDef {
  ControlKind kind = ControlKind::kStaticText;
  tui::Rect bounds;
  std::string text;                // static text, label text, button title
  std::vector<std::string> items;  // radio buttons and check boxes
  int max_len = 0;                 // input lines
  uint16_t help_ctx = 0;
  int link = 0;  // labels: the number (from 1) of the control they name
  uint16_t command = 0;
  bool is_default = false;
};

struct DialogDef {
  std::string key;
  std::string title;
  tui::Rect bounds;
  std::vector<ControlDef> controls;
  int focus = 0;  // number (from 1) of the control focused when opened
  // The slice of ConfigRecord that a settings dialog edits; size 0 for the
  // notices.
  size_t slice_offset = 0;
  size_t slice_size = 0;
};

// nullptr for an unknown key.
const DialogDef* FindResource(std::string_view key);
// A new dialog built from the definition; nullptr for an unknown key.
std::unique_ptr<tui::Dialog> LoadResource(std::string_view key);

}  // namespace cfgapp
