// Placeholder until the message bases land.
#include "door/sysop_message.h"

namespace door {
void WriteSysopMessage() {}
void PostMessage(const std::array<std::string, 4>&) {}
}  // namespace door
