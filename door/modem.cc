#include "door/modem.h"

#include <cstdint>
#include <cstdlib>

#include "door/caller_port.h"
#include "door/exits.h"
#include "door/log.h"
#include "door/modem_reply.h"
#include "door/run.h"
#include "door/start_checks.h"
#include "door/terminal.h"
#include "port/fossil.h"
#include "os/test_hooks.h"

namespace door {
namespace {

constexpr int kAttempts = 10;
constexpr int kSliceMs = 100;  // the caller's carrier is checked this often while the modem is silent
constexpr int kSilenceMs = 3000;

}  // namespace

void OpenCheckModem(Run& run) {
  const std::string port = run.Config.ComPort.str();
  if (!run.Modem->Open()) {
    // The binding's rule, or what the device said, or the system's reason.
    FailStartUpFor(run, "Could not activate Callprover FOSSIL on port " + port, PortCause(run.ModemPort, *run.Modem));
  }
  run.Modem->PurgeOutput();
  run.Modem->PurgeInput();
  StatusLine("Initialising the Callprover modem on port " + port);
  if (run.Config.LogModemResponses == 1) LogEvent(run, "Initialising modem on port " + port + "...");

  const std::string init = run.Config.ModemInit.str() + "\r";
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    SendModem(run, init);
    Delay(run, 500);
    std::string reply = ReadModemLine(run);
    if (!reply.empty()) LogModemReply(run, reply);
    EndModemReplies(run);
    if (IsOkReply(reply, run.Config)) return;
  }
  FailStartUp(run, "Could not initialise Callprover modem on port " + port,
              "Could not initialise modem on port " + port, StartUpLog::kBulleted);
}

void SendModem(Run& run, std::string_view bytes) {
  for (char c : bytes) {
    if (run.Modem->Send(uint8_t(c)) & fossil::kStatusTimeout) {
      FailAndEnd(run, "Time-out on Callprover modem!", "Time-out on Callprover modem!");
    }
  }
}

int ModemSilenceMs() {
  if (const char* v = platform::TestHookSetting(platform::TestHook::kModemSilenceMs)) {
    char* end = nullptr;
    const unsigned long ms = std::strtoul(v, &end, 10);
    if (end != v && *end == '\0' && ms > 0 && ms <= unsigned(kSilenceMs)) return int(ms);
  }
  return kSilenceMs;
}

std::string ReadModemLine(Run& run) { return ReadModemLine(run, ModemSilenceMs()); }

std::string ReadModemLine(Run& run, int silence_ms) {
  platform::Clock& clock = *run.Clock;
  std::string line;
  uint64_t last_byte = clock.NowMs();
  // A modem that babbles without ever ending its line must not hold the door
  // either: a line still open after ten silence bounds is given as it is.
  const uint64_t line_limit = uint64_t(silence_ms) * 10;
  uint64_t first_byte = 0;
  bool any_byte = false;
  for (;;) {
    uint8_t c = 0;
    uint64_t before = clock.NowMs();
    bool got = run.Modem->ReceiveTimed(&c, kSliceMs);
    WatchCaller(run);
    uint64_t now = clock.NowMs();
    if (!got) {
      // A modem that has gone quiet gives what it sent so far (an empty
      // line when nothing): the caller never waits on a dead modem.
      if (now - last_byte >= uint64_t(silence_ms)) return line;
      if (now - before < 10) clock.SleepMs(kSliceMs);  // port unusable: do not spin
      continue;
    }
    last_byte = now;
    if (!any_byte) {
      any_byte = true;
      first_byte = now;
    }
    if (now - first_byte >= line_limit) return line;
    if (TakeReplyByte(&line, c)) return line;
  }
}

void LogModemReply(Run& run, const std::string& reply, bool decisive) {
  if (decisive) {
    EndModemReplies(run);
  } else if (run.LoggedModemReplies >= kLoggedModemReplies) {
    ++run.UnloggedModemReplies;
    return;
  }
  ++run.LoggedModemReplies;
  LogEvent(run, "Modem response = " + reply);
}

void EndModemReplies(Run& run) {
  if (run.UnloggedModemReplies > 0) {
    LogEvent(run, std::to_string(run.UnloggedModemReplies) + " more modem responses not logged");
  }
  run.LoggedModemReplies = 0;
  run.UnloggedModemReplies = 0;
}

}  // namespace door
