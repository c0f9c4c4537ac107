// The message to the sysop that a failed caller may leave.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace door {

struct Run;

void WriteSysopMessage(Run& run);
void PostMessage(Run& run, const std::array<std::string, 4>& lines);
// A private, local message to the sysop from `from` in the base CALPRV.CFG
// names, as the failed caller's note is stored (the door's own notes).
void PostNote(Run& run, std::string_view from, std::string_view subject, const std::vector<std::string>& lines);

}  // namespace door
