// The configuration program's usage text, for calpcfg --help.
#pragma once

#include <string>

namespace cfgapp {

// What calpcfg is, its arguments, and where it keeps CALPRV.CFG (the
// running program's directory).
std::string UsageText();

}  // namespace cfgapp
