// Command numbers of the windowing layer, the standard ones of the
// application framework that programs built on it share.
#pragma once

#include <cstdint>

namespace tui {

constexpr uint16_t kCmQuit = 1;
constexpr uint16_t kCmMenu = 3;
constexpr uint16_t kCmOK = 10;
constexpr uint16_t kCmCancel = 11;
constexpr uint16_t kCmYes = 12;
constexpr uint16_t kCmNo = 13;

}  // namespace tui
