// The message to the sysop that a failed caller may leave.
#pragma once

#include <array>
#include <string>

namespace door {

struct Run;

void WriteSysopMessage(Run& run);
void PostMessage(Run& run, const std::array<std::string, 4>& lines);

}  // namespace door
