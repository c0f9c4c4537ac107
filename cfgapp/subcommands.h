// calpcfg's commands for scripts and SSH sessions: history, unbar, bar and
// test-call, each with --help; the screen program runs without one.
#pragma once

#include <cstdio>
#include <string>

namespace cfgapp {

// The command of `argv` run, its exit code returned; -1 when the command
// line names none (calpcfg alone: the screen program). A first argument that
// is no command is refused (exit code 2) with the commands there are.
int RunSubcommand(int argc, char** argv, const std::string& home_dir, const std::string& home_error,
                  std::FILE* out, std::FILE* err);

// The lines of the commands for the usage text.
std::string SubcommandUsage();

}  // namespace cfgapp
