// The dialogs and notices of the configuration program, as data: each one
// is found by its resource key (MODEM, FAILURE, INTERNATIONAL, LOGGING,
// NO_CONFIG, CONVERSION, OFF_CONFIG, BAD_CONFIG, SAVE_CHANGES, ABOUT,
// BAD_PATH). Bounds are relative to the desktop (dialogs) or to the
// dialog's top left corner (controls), right and bottom edges exclusive.
// Controls are listed in the order in which they are added, which is the
// Tab order. Each data control names the ConfigRecord field it edits
// (record_field.h); labels and the opening focus name their control by its
// field, or a notice's button by its command, never by its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cfgapp/record_field.h"
#include "config/config_record.h"
#include "tui/dialog.h"
#include "tui/geometry.h"
#include "tui/view.h"

namespace cfgapp {

enum class ControlKind { kStaticText, kLabel, kInputLine, kButton, kRadioButtons, kCheckBoxes };

// A control of the same dialog: the one bound to `field`, or else the
// button of `command`.
struct ControlRef {
  RecordField field;
  uint16_t command = 0;
};

struct ControlDef {
  ControlKind kind = ControlKind::kStaticText;
  tui::Rect bounds;
  std::string text;                // static text, label text, button title
  std::vector<std::string> items;  // radio buttons and check boxes
  int max_len = 0;                 // input lines
  bool digits_only = false;        // input lines of a number
  uint16_t help_ctx = 0;
  RecordField field;  // input lines, radio buttons, check boxes: their data
  ControlRef link;    // labels: the control they name
  uint16_t command = 0;
  bool is_default = false;
};

struct DialogDef {
  std::string key;
  std::string title;
  tui::Rect bounds;
  std::vector<ControlDef> controls;
  ControlRef focus;  // the control focused when it opens
};

// nullptr for an unknown key.
const DialogDef* FindResource(std::string_view key);
// Every definition, for checks over all of them.
const std::vector<DialogDef>& AllResources();

// A dialog built from its definition, with the field of each data control.
struct BoundDialog {
  std::unique_ptr<tui::Dialog> dialog;
  std::vector<std::pair<tui::View*, RecordField>> fields;

  // Every bound control takes its field from `record`.
  void SetData(const config::ConfigRecord& record) const;
  // Every bound control gives its field back into `record`; the fields no
  // control is bound to keep their bytes.
  void GetData(config::ConfigRecord* record) const;
};

// Builds the dialog. A label or the focus that names no control of the
// dialog, or a field bound to two controls, throws std::logic_error: a fault
// of the tables, which the tests build every one of them to find.
BoundDialog BuildDialog(const DialogDef& def);
// The same for the dialog `key`; no dialog for an unknown key.
BoundDialog BuildResource(std::string_view key);
// The same, without the fields, for the notices.
std::unique_ptr<tui::Dialog> LoadResource(std::string_view key);

}  // namespace cfgapp
