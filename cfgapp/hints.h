// The one-line hints that the status line shows for each help context.
#pragma once

#include <cstdint>
#include <string>

namespace cfgapp {

// The hint of `help_ctx`; empty for every context that has none.
std::string HintText(uint16_t help_ctx);

}  // namespace cfgapp
