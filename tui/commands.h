// Command numbers of the windowing layer, the standard ones of the
// application framework that programs built on it share. Commands are
// named cmXxx here and in the programs (cfgapp/commands.h), as the
// framework names them.
#pragma once

#include <cstdint>

namespace tui {

constexpr uint16_t cmQuit = 1;
constexpr uint16_t cmMenu = 3;
constexpr uint16_t cmOK = 10;
constexpr uint16_t cmCancel = 11;
constexpr uint16_t cmYes = 12;
constexpr uint16_t cmNo = 13;

}  // namespace tui
