// A small door for the serial-line tests: it sets up the door's run
// from its environment instead of the host BBS's files, opens the ports as
// start-up does, and then runs one of the door's serial operations, so that
// tests can drive them on real lines without the verification screens.
//
//   serial_driver getkey          shows "<code>" for every key; 'q' ends
//   serial_driver readline N      ReadLine(N), then "[line]"
//   serial_driver show-long       a text of about 1 MB, then the end
//   serial_driver dial NUMBER     check modem opened, NUMBER dialled, the
//                                 first non-empty reply shown
//   serial_driver modem-wait      check modem opened, then waits on its
//                                 reply lines for a minute
//
// Environment: DRV_LOCAL=1, DRV_ANSI=1, DRV_MINUTES (MinutesLeft, 60),
// DRV_IDLE (InactivityLimit, 300), DRV_LOG (LogFileName), DRV_CALLER_PORT
// (0), DRV_COMPORT (the ComPort digit, "2"), DRV_INIT ("ATZ"), DRV_OK
// ("OK"), DRV_DIAL ("ATDT"), DRV_LOG_RESPONSES (0), DRV_NAME ("Test
// Caller"); the ports themselves by FOSSIL_COM<n>.
#include <cstdlib>
#include <string>

#include "door/caller_port.h"
#include "door/exits.h"
#include "door/log.h"
#include "door/modem.h"
#include "door/run.h"
#include "door/startup.h"
#include "door/terminal.h"
#include "os/console.h"
#include "port/fossil.h"
#include "os/system.h"

namespace {

std::string Env(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

int EnvInt(const char* name, int fallback) { return std::atoi(Env(name, std::to_string(fallback)).c_str()); }

void SetUpRun(door::Run& s) {
  s.LocalMode = EnvInt("DRV_LOCAL", 0) == 1;
  s.AnsiMode = EnvInt("DRV_ANSI", 0) == 1;
  s.CallerPort = uint8_t(EnvInt("DRV_CALLER_PORT", 0));
  s.ModemRa.raw[0] = uint8_t(s.CallerPort + 1);
  s.ExitInfo.SetMinutesLeft(uint16_t(EnvInt("DRV_MINUTES", 60)));
  s.ExitInfo.SetUserName(Env("DRV_NAME", "Test Caller"));
  bytes::PutU16(s.ConfigRa.raw.data() + door::ConfigRaRecord::kInactivityLimit,
                uint16_t(EnvInt("DRV_IDLE", 300)));
  s.Config.LogFileName.set(Env("DRV_LOG", ""));
  s.Config.ComPort.set(Env("DRV_COMPORT", "2"));
  s.Config.ModemInit.set(Env("DRV_INIT", "ATZ"));
  s.Config.OkResponse.set(Env("DRV_OK", "OK"));
  s.Config.DialCommand.set(Env("DRV_DIAL", "ATDT"));
  s.Config.LogModemResponses = uint16_t(EnvInt("DRV_LOG_RESPONSES", 0));
  std::string port = s.Config.ComPort.str();
  s.ModemPort = uint8_t(port.empty() ? 0 : port[0] - '0' - 1);
}

[[noreturn]] void GetKeys(door::Run& run) {
  for (;;) {
    uint8_t k = door::GetKey(run);
    std::string shown = "<";
    shown += std::to_string(k);
    shown += '>';
    door::Show(run, shown);
    if (k == 'q') door::ReturnToBbs(run);
  }
}

[[noreturn]] void Dial(door::Run& run, const std::string& number) {
  door::OpenCheckModem(run);
  run.Modem->PurgeInput();  // what the initialisation left
  door::SendModem(run, run.Config.DialCommand.str() + number + "\r");
  std::string reply;
  for (int i = 0; i < 10 && reply.empty(); ++i) reply = door::ReadModemLine(run);
  door::LogEvent(run, "Modem response = " + reply);
  door::Show(run, "Reply: " + reply + "\r");
  door::ReturnToBbs(run);
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  platform::Console::Init(fossil::AnyPortUsesStdio());
  platform::InstallSignalFlags();
  static door::ProgramRun* const program = new door::ProgramRun;  // lives to the very end, as in the door
  door::Run& run = program->run;
  SetUpRun(run);
  if (!run.LocalMode) door::OpenCallerPort(run);
  door::RegisterExitRoutine(run);

  if (command == "getkey") GetKeys(run);
  if (command == "readline" && argc > 2) {
    std::string line = door::ReadLine(run, uint8_t(std::atoi(argv[2])));
    door::Show(run, "\r[" + line + "]\r");
    door::ReturnToBbs(run);
  }
  if (command == "show-long") {
    std::string line = door::Colour(14, 1) + std::string(70, '#') + "\r";
    for (int i = 0; i < 15000; ++i) door::Show(run, line);
    door::ReturnToBbs(run);
  }
  if (command == "dial" && argc > 2) Dial(run, argv[2]);
  if (command == "modem-wait") {
    door::OpenCheckModem(run);
    for (int i = 0; i < 20; ++i) door::ReadModemLine(run);
    door::ReturnToBbs(run);
  }
  door::StatusLine("serial_driver: unknown command");
  platform::EndProgram(0);
}
