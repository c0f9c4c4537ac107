/*
 * Checks which argument lists count as a request for help or version and which leave the program
 * to run as usual.
 */
#include "os/program_info.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform {
namespace {

InfoRequest Find(std::vector<const char*> args) {
  // FindInfoRequest looks at index 1, so a program name goes in front: {"--help"} becomes argc 2,
  // the empty list argc 1.
  args.insert(args.begin(), "calprv");
  return FindInfoRequest(int(args.size()), args.data());
}

TEST(InfoRequest, OnlyAsTheOneArgument) {
  EXPECT_EQ(Find({"--help"}), InfoRequest::kHelp);
  EXPECT_EQ(Find({"--version"}), InfoRequest::kVersion);
  // Anything a host may pass runs the program as before.
  for (std::vector<const char*> args : std::vector<std::vector<const char*>>{
           {}, {"-L"}, {"-l"}, {"--HELP"}, {"-h"}, {"-?"}, {"/?"}, {"--help", "-L"}, {"-L", "--version"},
           {"--helpx"}, {"--versio"}, {""}, {"1"}, {"/opt/bbs/node1/DOOR32.SYS"}}) {
    EXPECT_EQ(Find(args), InfoRequest::kNone) << (args.empty() ? "(none)" : args[0]);
  }
}

}  // namespace
}  // namespace platform
