// Decoding terminal input into key and mouse events.
#pragma once

#include <cstddef>
#include <string_view>

#include "tui/event.h"
#include "tui/keys.h"

namespace tui {

// Decodes the first key or mouse report at the start of `in`.
// Returns the number of bytes used (the event is then set; bytes that mean
// nothing give an event of kind kNothing). Returns 0 when `in` is empty or
// holds only the beginning of a sequence; once no more bytes came within the
// lone-Esc latency, call again with `final` set to take them as they stand.
// Mouse: xterm SGR reports (ESC [ < b ; x ; y M/m) and the classic ESC [ M
// form, left button only. UTF-8 characters are mapped to code page 437.
size_t ParseInput(std::string_view in, bool final, Event* ev);

}  // namespace tui
