// Debian's crashmail for the tests: a tosser with its own JAM library,
// set up in a scratch directory with one JAM area, LOCAL.TEST, and run
// to toss a message written by its crashwrite.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "msgbase/test_support.h"

namespace msgbase::testing {

constexpr const char* kCrashMail = "/usr/bin/crashmail";
constexpr const char* kCrashWrite = "/usr/bin/crashwrite";

inline bool CrashMailInstalled() { return access(kCrashMail, X_OK) == 0 && access(kCrashWrite, X_OK) == 0; }

// Runs a program with arguments, output discarded; its exit code.
inline int RunProgram(const std::vector<std::string>& argv, const std::string& cwd) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    if (!freopen("/dev/null", "w", stdout)) _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class CrashMail {
 public:
  // The area LOCAL.TEST is the JAM base `base` (path and name).
  CrashMail(const ScratchDir& dir, const std::string& base) : dir_(dir.path()) {
    for (const char* d : {"in", "out", "tmp", "jam"}) std::filesystem::create_directories(dir_ + "/" + d);
    std::ofstream(dir_ + "/crashmail.prefs")
        << "SYSOP \"Sam Sysop\"\n"
        << "LOGFILE \"" << dir_ << "/crashmail.log\"\nLOGLEVEL 6\n"
        << "DUPEFILE \"" << dir_ << "/dupes\" 200\nDUPEMODE IGNORE\nDEFAULTZONE 2\n"
        << "INBOUND \"" << dir_ << "/in\"\nOUTBOUND \"" << dir_ << "/out\"\n"
        << "TEMPDIR \"" << dir_ << "/tmp\"\nCREATEPKTDIR \"" << dir_ << "/tmp\"\n"
        << "PACKETDIR \"" << dir_ << "/out\"\nSTATSFILE \"" << dir_ << "/stats\"\n"
        << "AKA 2:280/5.0\nDOMAIN \"FidoNet\"\nNODE 2:280/1.0 \"\" \"\"\n"
        << "AREA \"LOCAL.TEST\" 2:280/5.0 JAM \"" << base << "\"\nEXPORT 2:280/1.0\n"
        << "AREA \"DEFAULT_BAD\" 2:280/5.0 JAM \"" << dir_ << "/jam/bad\"\n";
  }

  // A message from 2:280/1 in LOCAL.TEST, tossed; whether both programs
  // ended with 0.
  bool Toss(const std::string& subject, const std::string& text) {
    std::ofstream(dir_ + "/text.txt") << text << "\n";
    return RunProgram({kCrashWrite, "FROMNAME", "Net Poster", "FROMADDR", "2:280/1", "TONAME", "All", "TOADDR",
                       "2:280/5", "SUBJECT", subject, "PKTFROMADDR", "2:280/1", "PKTTOADDR", "2:280/5", "AREA",
                       "LOCAL.TEST", "TEXT", dir_ + "/text.txt", "DIR", dir_ + "/in"},
                      dir_) == 0 &&
           RunProgram({kCrashMail, "SETTINGS", dir_ + "/crashmail.prefs", "TOSS"}, dir_) == 0;
  }

  // What crashmail logged (it logs a base it cannot open or write).
  std::string Log() const { return AsText(ReadAll(dir_ + "/crashmail.log")); }

 private:
  std::string dir_;
};

}  // namespace msgbase::testing
