// Message boxes as the application framework offers them: a 40 x 9 dialog
// centred on the desktop, titled by its kind, the text wrapped inside, and
// a row of buttons centred at the bottom, the first one focused.
//
// Part of the layer's interface for programs built on it. The configuration
// program's own notices are not these boxes: each has a layout of its own
// and is a table in cfgapp/resources.cc.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tui/application.h"
#include "tui/dialog.h"

namespace tui {

enum MessageBoxFlags : unsigned {
  kMfWarning = 0,
  kMfError = 1,
  kMfInformation = 2,
  kMfConfirmation = 3,
  kMfYesButton = 0x100,     // "~Y~es", Yes
  kMfNoButton = 0x200,      // "~N~o", No
  kMfOKButton = 0x400,      // "O~K~", OK
  kMfCancelButton = 0x800,  // "Cancel", Cancel
};

// The box for a desktop of `desktop_width` x `desktop_height` cells.
std::unique_ptr<Dialog> MakeMessageBox(int desktop_width, int desktop_height,
                                       const std::string& text, unsigned flags);
// Runs the box modally; gives the command of the button, or Cancel.
uint16_t MessageBox(Application& app, const std::string& text, unsigned flags);

}  // namespace tui
