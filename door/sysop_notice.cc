/*
 * Hands one notice to the local status line if asked, to standard error if that is the sysop's,
 * and always to syslog.
 */
#include "door/sysop_notice.h"

#include <string>

#include "door/exits.h"
#include "door/log.h"
#include "os/console.h"
#include "os/system_log.h"
#include "port/fossil.h"

namespace door {

void TellSysop(Run&, std::string_view text, bool on_screen) {
  if (on_screen) StatusLine(text);
  // Control bytes are made visible before the newline for standard error is added, so that newline
  // stays a real one.
  const std::string shown = VisibleText(text);
  if (platform::StandardErrorIsTheSysops(fossil::AnyPortUsesStdio(), !platform::Console::IsHeadless()))
    platform::WriteStandardError("calprv: " + shown + "\n");
  platform::SystemLog("calprv", shown);
}

}  // namespace door
