// The activity log: one line per event, a 23-character time stamp before the
// text ("> DD-Mon HH:MM:SS" and six spaces), CR LF after it. The file
// (LogFileName of CALPRV.CFG) is opened and closed for every line; a line
// that cannot be written is lost, and the first such loss of a run is told
// to the sysop (FileLog's failure handler: the program's shows it on the
// local screen, on standard error and in syslog). An empty LogFileName
// loses every line and creates nothing.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "config/config_record.h"
#include "os/system.h"

namespace door {

struct Run;

// Where the run's events go: the log file in the program, a list in a test.
class EventLog {
 public:
  virtual ~EventLog() = default;
  virtual void Event(std::string_view text) = 0;
};

// The log file that `config` names (LogFileName, read at every line), each
// line stamped with the local time.
class FileLog final : public EventLog {
 public:
  explicit FileLog(const config::ConfigRecord& config) : config_(config) {}
  void Event(std::string_view text) override;
  // Called with "Could not write the log FILE: CAUSE" for the first line
  // that is lost (the rest of the run's losses are not repeated).
  void OnFailure(std::function<void(const std::string&)> handler) { on_failure_ = std::move(handler); }

 private:
  const config::ConfigRecord& config_;
  std::function<void(const std::string&)> on_failure_;
  bool failure_told_ = false;
};

// One event into the run's log.
void LogEvent(Run& run, std::string_view text);

// The stamp for a moment, e.g. "> 01-Mar 09:05:03      ".
std::string LogStamp(const platform::DateTime& t);

// The text as it goes into a log line: every control byte (below 32, and
// 127) shown in caret notation ("^M" for CR, "^[" for ESC, "^Z" for Ctrl-Z,
// "^?" for DEL), so that nothing from outside (a caller's name, a modem's
// reply) can end a line, forge one or reach a terminal that shows the log;
// at most 255 characters, never a stand-in cut in two.
std::string VisibleText(std::string_view text);

// Appends one stamped line to `path` (the Ctrl-Z rule included); used by
// LogEvent, exposed for tests. False when the line could not be written,
// `why` then saying why in the system's words; true for an empty path.
bool AppendLogLine(const std::string& path, std::string_view text, const platform::DateTime& t,
                   std::string* why = nullptr);

}  // namespace door
