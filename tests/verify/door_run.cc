/*
 * Runs the real door for a test. The constructor makes the two directories and default settings,
 * the test then adjusts `setup` and scripts `modem`, and Start turns both into files, environment
 * and a child process. From then on the caller's bytes are judged by replaying the raw stream into
 * a fresh screen, while the log and data files are read back from disk. WaitExit should come
 * before reading files the door writes as it ends.
 */
#include "tests/verify/door_run.h"

#include <sys/stat.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "tools/bbsfixture/bbsfixture.h"

namespace verify_test {

namespace {

// These two belong together: kStamp, trailing blanks included, is how a log line begins when the
// door's clock is set to kClock. Change one and the other must follow, or LogLines marks every
// line malformed.
constexpr const char* kClock = "2026-03-01 09:05:03";
constexpr const char* kStamp = "> 01-Mar 09:05:03      ";

// "fd" and 5 give "fd:5", "telnet,negotiate" and 5 "telnet:5,negotiate".
std::string DeviceBinding(const std::string& device, int fd) {
  const size_t comma = device.find(',');
  return device.substr(0, comma) + ":" + std::to_string(fd) +
         (comma == std::string::npos ? std::string() : device.substr(comma));
}

}  // namespace

// The directories exist from construction on, so a test can put files under home() before Start.
DoorRun::DoorRun() : dir_("verify") {
  home_ = dir_.File("door");
  bbs_ = dir_.File("bbs");
  mkdir(home_.c_str(), 0755);
  mkdir(bbs_.c_str(), 0755);
  setup.config = bbsfixture::DefaultConfig(home_);
  setup.config.ComPort.assign_clean("3");
  setup.config.InternationalPrefix.assign_clean("00");
  setup.config.CountryName.assign_clean("the United Kingdom");
}

// Members are destroyed in reverse order of declaration, so door_ goes before the line ends it
// talks to and before dir_.
DoorRun::~DoorRun() = default;

const char* DoorRun::Stamp() { return kStamp; }

rig::Peer& DoorRun::caller() {
  // A peer supplied by the test wins over the ends made here. Without one, this may be called only
  // after Start, which creates the other two.
  if (setup.caller_peer) return *setup.caller_peer;
  if (socket_caller_) return *socket_caller_;
  return *pty_caller_;
}

// Has no effect on a `caller_peer`: the test owns that connection and must drop it itself.
void DoorRun::HangUpCaller() {
  if (socket_caller_) socket_caller_->HangUp();
  if (pty_caller_) pty_caller_->HangUp();
}

// Most of `setup` is read once here, so later changes to it don't reach the door; `caller_peer`
// and `caller_terminal` are still consulted on each use.
void DoorRun::Start() {
  bbsfixture::Layout bbs;
  bbs.config_ra->SysopName = setup.sysop;
  bbs.config_ra->InactivityLimit = setup.inactivity;
  bbs.exit_info->BaudRate = setup.baud;
  bbs.exit_info->UserName = setup.user;
  bbs.exit_info->UserAttributes = setup.ansi ? 0x08 : 0x00;
  bbs.exit_info->SecurityLevel = setup.security;
  bbs.exit_info->MinutesLeft = setup.minutes;
  bbs.modem_ra->CallerComPort = 1;
  bbs.config = setup.config;
  bbs.config_dir = home_;
  std::string err;
  if (!bbsfixture::WriteBbs(bbs_, bbs, &err)) throw std::runtime_error(err);
  const std::vector<uint8_t> exitinfo = bbsfixture::ExitInfoBytes(*bbs.exit_info);
  exitinfo_before_.assign(exitinfo.begin(), exitinfo.end());
  if (setup.num_file) rig::WriteFile(home_ + "/CALPRV.NUM", setup.num_text);

  rig::ProcessOptions o;
  o.program = rig::CopyProgram("calprv", home_);
  o.workDir = home_;
  if (setup.local_option) o.args.push_back("-L");
  o.env = {{"RA", bbs_}, {"CALPRV_TEST_CLOCK", kClock}};
  if (setup.socket_modem) {
    socket_modem_ = std::make_unique<rig::SocketCaller>();
    o.passFds.push_back(socket_modem_->ChildFd());
    // The index counts from 0, so 2 is COM3, matching the ComPort "3" set in the constructor.
    o.env.push_back(socket_modem_->FossilEnv(2));
  } else if (setup.modem_env) {
    o.env.push_back(modem.FossilEnv(2));
  }
  if (!setup.line_file.empty()) rig::WriteFile(home_ + "/CALPRV.LINE", setup.line_file);
  if (setup.socket_caller) {
    socket_caller_ = std::make_unique<rig::SocketCaller>();
    o.passFds.push_back(socket_caller_->ChildFd());
    o.env.push_back({"FOSSIL_COM1", DeviceBinding(setup.socket_device, socket_caller_->ChildFd())});
  } else if (setup.caller_fd >= 0) {
    o.passFds.push_back(setup.caller_fd);
    o.env.push_back({"FOSSIL_COM1", DeviceBinding(setup.socket_device, setup.caller_fd)});
  } else {
    pty_caller_ = std::make_unique<rig::ScriptedCaller>();
    o.env.push_back(pty_caller_->FossilEnv(0));
  }
  for (const auto& e : setup.env) o.env.push_back(e);
  door_ = std::make_unique<rig::PtyProcess>(o);
  // Only after the door has inherited its ends may ours be closed. Kept open, they would hide the
  // door's hang-up, as a socket reads as ended only when the last copy is closed.
  if (socket_caller_) socket_caller_->CloseChildEnd();
  if (socket_modem_) socket_modem_->CloseChildEnd();
}

bool DoorRun::WaitExit(rig::Duration timeout) {
  auto st = door_->WaitExit(timeout);
  // The door may have ended before the rig read all it drew: all of it is
  // there once its terminal reads as closed.
  return st && st->exited && st->code == 0 && door_->WaitForEof();
}

std::string DoorRun::LogText() const { return rig::ReadFile(home_ + "/CALPRV.LOG"); }

std::vector<std::string> DoorRun::LogLines() const {
  std::vector<std::string> lines;
  const std::string log = LogText();
  const std::string stamp = kStamp;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find("\r\n", start);
    std::string line = log.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // A last line without CR LF counts as malformed even when its stamp is right.
    if (end == std::string::npos || line.compare(0, stamp.size(), stamp) != 0) {
      lines.push_back("<malformed> " + line);
    } else {
      lines.push_back(line.substr(stamp.size()));
    }
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return lines;
}

std::string DoorRun::NumFile() const { return rig::ReadFile(home_ + "/CALPRV.NUM"); }
bool DoorRun::NumFileExists() const { return rig::FileExists(home_ + "/CALPRV.NUM"); }
std::string DoorRun::ExitInfoNow() const { return rig::ReadFile(bbs_ + "/EXITINFO.BBS"); }

rig::ScreenShot DoorRun::CallerScreen(size_t upto) const { return CallerScreenOn(setup.caller_terminal, upto); }

rig::ScreenShot DoorRun::CallerScreenOn(rig::Encoding terminal, size_t upto) const {
  rig::Screen screen(80, 25, terminal);
  // caller() is not const, but only the received bytes are read here.
  DoorRun* self = const_cast<DoorRun*>(this);
  std::string raw = self->caller().Raw();
  if (upto < raw.size()) raw.resize(upto);
  screen.Feed(raw);
  return screen.Shot();
}

bool DoorRun::WaitCaller(const std::function<bool(const rig::ScreenShot&)>& pred, rig::Duration timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The screen is tested before the clock, so `pred` runs at least once, even with a zero
    // timeout.
    if (pred(CallerScreen())) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
}

bool DoorRun::WaitCallerText(const std::string& utf8, rig::Duration timeout) const {
  return WaitCaller([&](const rig::ScreenShot& s) { return s.Contains(utf8); }, timeout);
}

bool TypeKeys(rig::Peer& peer, const std::string& text) {
  for (char c : text) {
    // Taken before sending, so that in "99" the second 9 waits for its own echo and isn't
    // satisfied by the first.
    size_t before = peer.RawSize();
    if (!peer.Send(std::string(1, c))) return false;
    if (c == '\r') continue;
    if (!peer.WaitForRaw(std::string(1, c), before)) return false;
  }
  return true;
}

}  // namespace verify_test
