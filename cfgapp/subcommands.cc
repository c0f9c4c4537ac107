/*
 * Runs the calpcfg commands given on the command line: a report from the log, two edits of the
 * list of barred numbers, and a dialled test call. RunSubcommand looks the first argument up in
 * kCommands and hands the remaining ones to that entry's function, which checks them before it
 * touches a file or the line. Results go to `out` and complaints to `err`, both supplied by the
 * caller. The returned exit code is 0 for success, 1 for a failure and 2 for a usage error, while
 * -1 says that no command was given.
 */
#include "cfgapp/subcommands.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "cfgapp/check_line.h"
#include "cfgapp/test_call.h"
#include "cfgapp/verifications.h"
#include "door/bad_numbers.h"
#include "door/line.h"
#include "os/clock.h"
#include "os/system.h"

namespace cfgapp {
namespace {

constexpr int kUsageError = 2;
constexpr int kMaxDays = 366;

// One row of kCommands. `args` completes the usage line, and `help` is printed as it stands, so it
// carries its own line breaks.
struct Command {
  const char* name;
  const char* args;
  const char* help;
  int (*run)(const std::vector<std::string>& args, const std::string& home, std::FILE* out, std::FILE* err);
};

// The caller returns this result directly, so a refused argument ends the command with code 2.
// `args` repeats the usage text of the command's row in kCommands; a change to one needs the
// other.
int Refuse(std::FILE* err, const char* name, const std::string& why, const char* args) {
  std::fprintf(err, "calpcfg %s: %s\nUsage: calpcfg %s %s (calpcfg %s --help tells more)\n", name, why.c_str(), name,
               args, name);
  return kUsageError;
}

// Cuts or pads to exactly `width` bytes, so that table columns line up: "ab" at width 4 becomes
// "ab" and two spaces, "abcde" becomes "abcd".
std::string Cell(std::string text, size_t width) {
  if (text.size() > width) text.resize(width);
  text.resize(width, ' ');
  return text;
}

int HistoryCommand(const std::vector<std::string>& args, const std::string& home, std::FILE* out, std::FILE* err) {
  // The default of 14 and the limit kMaxDays are also written out in the help text of kCommands.
  int days = 14;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string value;
    // "--days" as the last argument has no value to take, so it falls through to the refusal as an
    // unknown argument. When the option is repeated, each value is checked and the last one
    // counts.
    if (args[i] == "--days" && i + 1 < args.size()) value = args[++i];
    else if (args[i].rfind("--days=", 0) == 0) value = args[i].substr(7);
    else return Refuse(err, "history", "unknown argument " + args[i].substr(0, 40), "[--days N]");
    char* end = nullptr;
    const long n = std::strtol(value.c_str(), &end, 10);
    // `end` must reach the terminator, which refuses "14x". A number too large for long comes back
    // from strtol as LONG_MAX or above kMaxDays anyway, so the narrowing to int below cannot lose
    // digits.
    if (value.empty() || *end != '\0' || value[0] == '-' || value[0] == '+' || n < 1 || n > kMaxDays)
      return Refuse(err, "history", "--days takes a number of days from 1 to " + std::to_string(kMaxDays), "[--days N]");
    days = int(n);
  }
  config::ConfigRecord cfg;
  std::string error;
  if (!LoadConfigRecord(home, &cfg, &error)) {
    std::fprintf(err, "calpcfg history: %s\n", error.c_str());
    return 1;
  }
  // The name is used just as the record holds it; `home` is not put in front.
  const std::string log = cfg.LogFileName.str();
  if (log.empty()) {
    std::fprintf(err, "calpcfg history: CALPRV.CFG names no log file (Settings, Logging)\n");
    return 1;
  }
  // Read once and given to both ReadHistory and CountDays, so the list and the daily counts agree
  // on the day even if midnight passes in between.
  const platform::DateTime today = platform::LocalNow();
  const History h = ReadHistory(log, days, today);
  if (!h.error.empty()) {
    std::fprintf(err, "calpcfg history: %s\n", h.error.c_str());
    return 1;
  }
  std::fprintf(out, "Verifications of the last %d day%s in %s, newest first\n\n", days, days == 1 ? "" : "s",
               log.c_str());
  std::fprintf(out, "%s  %s  %s  %s  %s\n", Cell("Date and time", 20).c_str(), Cell("User", 24).c_str(),
               Cell("Number", 16).c_str(), Cell("Reply", 24).c_str(), "Verdict");
  // Rows keep the order ReadHistory gave them. RunTime's text does not go through Cell, so it has
  // to fill the 20 columns of the heading itself.
  for (const VerificationRun& r : h.runs)
    std::fprintf(out, "%s  %s  %s  %s  %s\n", RunTime(r.when).c_str(), Cell(r.user, 24).c_str(),
                 Cell(r.number, 16).c_str(), Cell(r.reply, 24).c_str(), VerdictWord(r.verdict));
  if (h.runs.empty()) std::fprintf(out, "(none)\n");
  const std::vector<DayCount> counts = CountDays(h, today, days);
  std::fprintf(out, "\n%s  Accepted  Rejected  Declined\n", Cell("Day", 10).c_str());
  for (const DayCount& c : counts)
    std::fprintf(out, "%s  %8d  %8d  %8d\n", DayLabel(c.day).c_str(), c.accepted, c.rejected, c.declined);
  const int rate = PassRate(counts);
  // A negative rate means there was nobody to take a percentage of, which differs from 0%, where
  // callers were checked and none accepted.
  if (rate < 0)
    std::fprintf(out, "\nPass rate: none accepted or rejected\n");
  else
    std::fprintf(out, "\nPass rate: %d%% of the callers checked were accepted\n", rate);
  if (h.foreign_lines > 0)
    std::fprintf(out, "%d line%s of the log %s not the door's and %s skipped\n", h.foreign_lines,
                 h.foreign_lines == 1 ? "" : "s", h.foreign_lines == 1 ? "was" : "were",
                 h.foreign_lines == 1 ? "was" : "were");
  if (h.bounded)
    std::fprintf(out, "Only the last %llu MB of the log were read\n", (unsigned long long)(kMaxHistoryBytes >> 20));
  return 0;
}

// Plain concatenation: `home` must already end in a path separator.
std::string ListPath(const std::string& home) { return home + "CALPRV.NUM"; }

int Unbar(const std::vector<std::string>& args, const std::string& home, std::FILE* out, std::FILE* err) {
  if (args.size() != 1) return Refuse(err, "unbar", "one NUMBER (a line of CALPRV.NUM) is needed", "NUMBER");
  const std::string& line = args[0];
  // A carriage return, line feed or Ctrl-Z (the DOS end-of-file mark) cannot be part of a single
  // line of a text file, so such an argument could not name one.
  if (line.empty() || line.size() > 255 || line.find_first_of("\r\n\x1a") != std::string::npos)
    return Refuse(err, "unbar", "NUMBER is a line of CALPRV.NUM, 1 to 255 characters", "NUMBER");
  switch (door::RemoveListLine(ListPath(home), line)) {
    case door::RemoveResult::kRemoved: std::fprintf(out, "%s removed from %s\n", line.c_str(), ListPath(home).c_str()); return 0;
    case door::RemoveResult::kNotThere:
      std::fprintf(err, "calpcfg unbar: %s is not a line of %s\n", line.c_str(), ListPath(home).c_str());
      return 1;
    case door::RemoveResult::kFailed: break;
  }
  std::string why;
  // Called only for the reason it may leave in `why`; the lines are dropped. If it reports none,
  // the message goes out without the bracketed part.
  door::ListLines(ListPath(home), &why);
  std::fprintf(err, "calpcfg unbar: could not rewrite %s%s\n", ListPath(home).c_str(),
               why.empty() ? "" : (" (" + why + ")").c_str());
  return 1;
}

int Bar(const std::vector<std::string>& args, const std::string& home, std::FILE* out, std::FILE* err) {
  if (args.size() != 1) return Refuse(err, "bar", "one PATTERN is needed", "PATTERN");
  // CheckBarPattern answers with the reason for a refusal, and an empty string means the pattern
  // may be added.
  if (std::string why = CheckBarPattern(args[0]); !why.empty()) return Refuse(err, "bar", why, "PATTERN");
  if (!door::AppendUniqueLine(ListPath(home), args[0])) {
    std::string why;
    door::ListLines(ListPath(home), &why);
    std::fprintf(err, "calpcfg bar: could not add %s to %s%s\n", args[0].c_str(), ListPath(home).c_str(),
                 why.empty() ? "" : (" (" + why + ")").c_str());
    return 1;
  }
  std::fprintf(out, "%s barred in %s\n", args[0].c_str(), ListPath(home).c_str());
  return 0;
}

// Settings are checked in order, record, port, then line settings, before the line object is made,
// so a failure up to there returns without dialling and without a log entry.
int TestCallCommand(const std::vector<std::string>& args, const std::string& home, std::FILE* out, std::FILE* err) {
  if (args.size() != 1) return Refuse(err, "test-call", "one NUMBER is needed", "NUMBER");
  if (std::string why = CheckDialNumber(args[0]); !why.empty()) return Refuse(err, "test-call", why, "NUMBER");
  config::ConfigRecord cfg;
  std::string error;
  if (!LoadConfigRecord(home, &cfg, &error)) {
    std::fprintf(err, "calpcfg test-call: %s\n", error.c_str());
    return 1;
  }
  std::vector<std::string> sources;
  if (CheckPortVariable(cfg).empty()) {
    std::fprintf(err, "calpcfg test-call: Illegal COM port in CALPRV.CFG!  Use CALPCFG to remedy.\n");
    return 1;
  }
  if (!TakeLineSettings(home, cfg, &sources, &error)) {
    std::fprintf(err, "calpcfg test-call: %s\n", error.c_str());
    return 1;
  }
  for (const std::string& s : sources) std::fprintf(out, "%s\n", s.c_str());
  // The record holds the port as a digit counted from 1, while FOSSIL counts from 0: "2" gives 1.
  // The port check above has to come first.
  uint8_t port = uint8_t(cfg.ComPort.str()[0] - '0' - 1);
  door::FossilLine line(port);
  TestCall call(cfg, line, platform::SteadyClock(), args[0], TestCallBoundMs(), VoiceCodeOn());
  std::fprintf(out, "Test call to %s on port %s (no answer after %u s)\n", args[0].c_str(), cfg.ComPort.str().c_str(),
               TestCallBoundMs() / 1000);
  // Shows the heading before the wait begins, even where `out` is a buffered file or pipe.
  std::fflush(out);
  while (!call.Done()) {
    // A hangup or termination request does not leave the loop. It asks the call to end and keeps
    // stepping until Done, so the last events are still shown and the call is still logged.
    if (platform::HangupRequested() || platform::TerminateRequested()) call.HangUp();
    call.Step(200);
    for (const TestCallEvent& e : call.TakeEvents()) {
      // Whole seconds since the dial, fraction dropped: 12345 ms gives "12 s" padded to 6. A
      // negative time gets six blanks to keep the text aligned.
      const std::string at = e.ms_since_dial < 0 ? "      " : Cell(std::to_string(e.ms_since_dial / 1000) + " s", 6);
      switch (e.kind) {
        case TestCallEvent::Kind::kCommand: std::fprintf(out, "%s> %s\n", at.c_str(), e.text.c_str()); break;
        case TestCallEvent::Kind::kReply: std::fprintf(out, "%s< %s\n", at.c_str(), e.text.c_str()); break;
        case TestCallEvent::Kind::kNote: std::fprintf(out, "%s  %s\n", at.c_str(), e.text.c_str()); break;
        case TestCallEvent::Kind::kVerdict: std::fprintf(out, "%s\n", e.text.c_str()); break;
      }
      std::fflush(out);
    }
  }
  LogTestCall(cfg, args[0], call.Result());
  // Busy is the success case here; any other outcome, an interrupted call that never got that
  // reply included, exits with 1.
  return call.Busy() ? 0 : 1;
}

// Lookup, the usage text and the list of names in the unknown-command message all walk this table,
// so a new command needs only its function and a row here.
constexpr Command kCommands[] = {
    {"history", "[--days N]",
     "The door's verifications of the last N days (14 unless given, at most 366) from\n"
     "CALPRV.LOG, newest first: date and time, user, number, the check modem's reply\n"
     "and the verdict; then the accepted, rejected and declined callers of each day\n"
     "and the pass rate (accepted of accepted and rejected).\n",
     &HistoryCommand},
    {"unbar", "NUMBER",
     "Removes the line NUMBER (a number or a pattern, exactly as it stands) from\n"
     "CALPRV.NUM, under the lock the door's nodes take, so that a rejection\n"
     "appended at the same moment is kept. Exit code 1 when the list has no such line.\n",
     &Unbar},
    {"bar", "PATTERN",
     "Adds PATTERN to CALPRV.NUM as the door adds a rejected number: digits, '*'\n"
     "(any digits) and '?' (any one digit); a line bars every number that begins\n"
     "with what it matches.\n",
     &Bar},
    {"test-call", "NUMBER",
     "Dials NUMBER on the check line exactly as the door would (CALPRV.CFG's\n"
     "initialisation string, dial command and replies; the line of CALPRV.LINE or\n"
     "FOSSIL_COM<n>), shows every reply with the seconds since the dial, and ends\n"
     "with the door's verdict. Logged in CALPRV.LOG as \"Test call to NUMBER: RESULT\";\n"
     "CALPRV.NUM is never touched. Exit code 0 when the line answers BUSY, 1 otherwise.\n",
     &TestCallCommand},
};

std::string Names() {
  std::string out;
  for (const Command& c : kCommands) out += std::string(out.empty() ? "" : ", ") + c.name;
  return out;
}

}  // namespace

std::string SubcommandUsage() {
  std::string out;
  for (const Command& c : kCommands) out += "       calpcfg " + std::string(c.name) + " " + c.args + "\n";
  return out;
}

// Help is answered before `home_error` is looked at, so it works even when the home directory
// could not be determined. It must be the sole argument after the command; otherwise "--help"
// reaches the command like any other argument.
int RunSubcommand(int argc, char** argv, const std::string& home_dir, const std::string& home_error, std::FILE* out,
                  std::FILE* err) {
  if (argc < 2) return -1;
  const std::string_view name = argv[1];
  for (const Command& c : kCommands) {
    if (name != c.name) continue;
    std::vector<std::string> args(argv + 2, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
      std::fprintf(out, "Usage: calpcfg %s %s\n\n%s", c.name, c.args, c.help);
      return 0;
    }
    if (!home_error.empty()) {
      std::fprintf(err, "calpcfg %s: %s\n", c.name, home_error.c_str());
      return 1;
    }
    return c.run(args, home_dir, out, err);
  }
  // The name is cut to 40 characters to keep the message short, and copied into a string because a
  // string_view piece has no terminator for %s.
  std::fprintf(err, "calpcfg: unknown command %s (commands: %s; calpcfg --help tells more)\n",
               std::string(name.substr(0, 40)).c_str(), Names().c_str());
  return kUsageError;
}

}  // namespace cfgapp
