#include "door/modem.h"

#include <cstdint>

#include "door/caller_port.h"
#include "door/exits.h"
#include "door/log.h"
#include "door/modem_reply.h"
#include "door/session.h"
#include "door/terminal.h"
#include "platform/fossil.h"
#include "platform/system.h"

namespace door {
namespace {

constexpr int kAttempts = 10;
constexpr int kSliceMs = 100;  // the caller's carrier is checked this often while the modem is silent

// The replies of the command or dial under way (one at a time).
int logged_replies = 0;
uint64_t unlogged_replies = 0;

std::string ComPortText() { return S().Config.ComPort.str(); }

}  // namespace

void OpenCheckModem() {
  const Session& s = S();
  const std::string port = ComPortText();
  if (fossil::Initialize(s.ModemPort) != fossil::kInitOk) {
    // A device that can say why (a SIP binding, its secret file) has it logged.
    if (!fossil::InitializeFailure().empty()) LogEvent(fossil::InitializeFailure());
    FailStartUp("Could not activate Callprover FOSSIL on port " + port);
  }
  fossil::PurgeOutput(s.ModemPort);
  fossil::PurgeInput(s.ModemPort);
  StatusLine("Initialising the Callprover modem on port " + port);
  if (s.Config.LogModemResponses == 1) LogEvent("Initialising modem on port " + port + "...");

  const std::string init = s.Config.ModemInit.str() + "\r";
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    SendModem(init);
    Delay(500);
    std::string reply = ReadModemLine();
    if (!reply.empty()) LogModemReply(reply);
    EndModemReplies();
    if (IsOkReply(reply, s.Config)) return;
  }
  FailStartUp("Could not initialise Callprover modem on port " + port, "Could not initialise modem on port " + port,
              StartUpLog::kBulleted);
}

void SendModem(std::string_view bytes) {
  const uint8_t port = S().ModemPort;
  for (char c : bytes) {
    if (fossil::TransmitWait(port, uint8_t(c)) & fossil::kStatusTimeout) {
      FailAndEnd("Time-out on Callprover modem!", "Time-out on Callprover modem!");
    }
  }
}

std::string ReadModemLine(int silence_ms) {
  const uint8_t port = S().ModemPort;
  std::string line;
  uint64_t last_byte = platform::MonotonicMs();
  // A modem that babbles without ever ending its line must not hold the door
  // either: a line still open after ten silence bounds is given as it is.
  const uint64_t line_limit = uint64_t(silence_ms) * 10;
  uint64_t first_byte = 0;
  for (;;) {
    uint8_t c = 0;
    uint64_t before = platform::MonotonicMs();
    bool got = fossil::ReceiveTimed(port, &c, kSliceMs);
    WatchCaller();
    uint64_t now = platform::MonotonicMs();
    if (!got) {
      // A modem that has gone quiet gives what it sent so far (an empty
      // line when nothing): the caller never waits on a dead modem.
      if (now - last_byte >= uint64_t(silence_ms)) return line;
      if (now - before < 10) platform::SleepMs(kSliceMs);  // port unusable: do not spin
      continue;
    }
    last_byte = now;
    if (first_byte == 0) first_byte = now;
    if (now - first_byte >= line_limit) return line;
    if (TakeReplyByte(&line, c)) return line;
  }
}

void LogModemReply(const std::string& reply, bool decisive) {
  if (decisive) {
    EndModemReplies();
  } else if (logged_replies >= kLoggedModemReplies) {
    ++unlogged_replies;
    return;
  }
  ++logged_replies;
  LogEvent("Modem response = " + reply);
}

void EndModemReplies() {
  if (unlogged_replies > 0) LogEvent(std::to_string(unlogged_replies) + " more modem responses not logged");
  logged_replies = 0;
  unlogged_replies = 0;
}

}  // namespace door
