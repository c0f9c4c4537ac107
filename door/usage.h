// The door's usage text, for calprv --help.
#pragma once

#include <string>

namespace door {

// What the door is, its arguments, and where it finds CALPRV.CFG (the
// running program's directory).
std::string UsageText();

}  // namespace door
