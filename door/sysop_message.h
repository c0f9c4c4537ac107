// The message to the sysop that a failed caller may leave.
#pragma once

#include <array>
#include <string>

namespace door {

void WriteSysopMessage();
void PostMessage(const std::array<std::string, 4>& lines);

}  // namespace door
