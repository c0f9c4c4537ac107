// What both programs tell a person who asks: their version, and the two
// arguments with which he asks for it.
#pragma once

#include <string>

namespace platform {

// The version of the programs, e.g. "2.0.0" (the build's project version).
const char* ProgramVersion();

// "--help" or "--version" as the one and only argument. A host BBS never
// starts a door that way, so every other command line, with these words
// among other arguments too, is left to the program exactly as before.
enum class InfoRequest { kNone, kHelp, kVersion };
InfoRequest FindInfoRequest(int argc, const char* const* argv);

// When the command line asks for one, prints to standard output the usage
// text that `usage` makes, or "<program> (Callprover) <version>", and
// returns true: the program then ends with exit code 0, having read no
// file, written no log line and touched neither the terminal nor a port.
// Returns false, and does nothing, for every other command line.
bool AnswerInfoRequest(int argc, const char* const* argv, const char* program, std::string (*usage)());

}  // namespace platform
