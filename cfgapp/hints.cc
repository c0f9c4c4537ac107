/*
 * Expands the help-context table into a switch, so a row added there gains its hint here.
 */
#include "cfgapp/hints.h"

namespace cfgapp {

std::string HintText(uint16_t help_ctx) {
  switch (help_ctx) {
#define CALPRV_HELP_CONTEXT_HINT(name, number, hint) \
  case name:                                         \
    return hint;
    CALPRV_HELP_CONTEXTS(CALPRV_HELP_CONTEXT_HINT)
#undef CALPRV_HELP_CONTEXT_HINT
  }
  return {};
}

}  // namespace cfgapp
