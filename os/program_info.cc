/*
 * Compares the command line with two exact words and, on a match, prints the answer and tells the
 * caller through the return value that the run is over.
 */
#include "os/program_info.h"

#include <cstdio>
#include <cstring>

#include "os/version.h"

namespace platform {

const char* ProgramVersion() { return kVersion; }

InfoRequest FindInfoRequest(int argc, const char* const* argv) {
  // argc counts the program name too, so 2 means one argument; "--help -L" makes it 3 and gives
  // kNone.
  if (argc != 2 || argv[1] == nullptr) return InfoRequest::kNone;
  if (std::strcmp(argv[1], "--help") == 0) return InfoRequest::kHelp;
  if (std::strcmp(argv[1], "--version") == 0) return InfoRequest::kVersion;
  return InfoRequest::kNone;
}

bool AnswerInfoRequest(int argc, const char* const* argv, const char* program, std::string (*usage)()) {
  switch (FindInfoRequest(argc, argv)) {
    case InfoRequest::kNone:
      return false;
    case InfoRequest::kVersion:
      std::printf("%s (Callprover) %s\n", program, ProgramVersion());
      break;
    case InfoRequest::kHelp:
      std::fputs(usage().c_str(), stdout);
      break;
  }
  std::fflush(stdout);
  return true;
}

}  // namespace platform
