// The same two figures on the real door: calprv started with the caller on
// its standard input and output (a pseudo-terminal; the local screen is then
// headless, so every write the process makes is the caller's line, the log
// or the simulated modem) and the check modem simulated.
//  (a) CPU of the door during a 10-second wait at "Do you wish to
//      continue?", as a share of one core (goal < 1%);
//  (b) write system calls from the start to the introduction on the
//      caller's screen, with the bytes the caller received (goal < 10 per
//      screen; the three log lines and the modem's reply account for four).
// Usage: door_bench [seconds]   (default 10)
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tools/bbsfixture/bbsfixture.h"
#include "tools/rig/peer.h"
#include "tools/rig/pty_process.h"
#include "tools/rig/screen.h"
#include "tools/rig/temp_dir.h"

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  if (seconds <= 0) seconds = 10;
  rig::TempDir tmp("doorbench");
  std::string home = tmp.path() + "/door/";
  std::string bbs = tmp.path() + "/bbs/";
  mkdir(home.c_str(), 0755);
  mkdir(bbs.c_str(), 0755);
  bbsfixture::Layout host;
  host.config = bbsfixture::DefaultConfig(home);
  host.config->ComPort.set("2");
  host.config->ModemInit.set("ATZ");
  host.config->OkResponse.set("OK");
  host.config_dir = home;
  host.config_ra->InactivityLimit = 600;
  std::string err;
  if (!bbsfixture::WriteBbs(bbs, host, &err)) {
    std::fprintf(stderr, "door_bench: %s\n", err.c_str());
    return 1;
  }
  rig::ProcessOptions o;
  o.program = rig::CopyProgram("calprv", home);
  o.workDir = bbs;
  o.encoding = rig::Encoding::Cp437;
  o.env = {{"RA", bbs}, {"FOSSIL_COM1", "stdio"}, {"FOSSIL_COM2", "sim:BUSY"}};
  rig::PtyProcess door(o);
  if (!door.WaitForText("Do you wish to continue?") || !door.Settle(rig::Duration(300))) {
    std::fprintf(stderr, "door_bench: no introduction\n%s", door.Screen().Dump().c_str());
    return 1;
  }
  long writes = door.WriteCalls();
  size_t bytes = door.RawSize();
  std::printf("start-up to introduction: %ld write calls for %zu bytes to the caller "
              "(4 of them the log and the modem)\n", writes, bytes);

  double cpu0 = door.CpuSeconds();
  auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  double cpu = door.CpuSeconds() - cpu0;
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("key wait of %.1f s: %.3f s CPU = %.3f%% of one core (goal < 1%%)\n", wall, cpu,
              100.0 * cpu / wall);
  door.HangUp();
  door.WaitExit();
  return 0;
}
