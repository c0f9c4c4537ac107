#include "door/host_files.h"

#include <optional>
#include <vector>

#include "door/drop_files.h"
#include "door/exits.h"
#include "door/log.h"
#include "door/run.h"
#include "door/terminal.h"
#include "os/file.h"
#include "port/fossil.h"
#include "os/system.h"

namespace door {

namespace {

// Reads the first `n` bytes of `name`, looked up in the current directory
// first and only if it does not open there under BbsDir. A file that opens
// but is short fails without a second look.
bool ReadHostRecord(Run& run, const std::string& name, size_t n, uint8_t* out) {
  platform::File f;
  // Only a regular file: a FIFO or device in its place would hold the node.
  constexpr auto kRegular = platform::FileKind::kRegular;
  if (f.Open(name, platform::OpenMode::kRead, kRegular) != platform::kOk &&
      f.Open(run.BbsDir + name, platform::OpenMode::kRead, kRegular) != platform::kOk) {
    return false;
  }
  std::vector<uint8_t> buf(n);
  size_t got = 0;
  platform::DosError e = f.Read(buf.data(), n, &got);
  platform::DosError c = f.Close();
  if (e != platform::kOk || c != platform::kOk || got < n) return false;
  std::copy(buf.begin(), buf.end(), out);
  return true;
}

std::string UpperAscii(const char* s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return u;
}

}  // namespace

std::string BbsDirFromRa(const std::string& ra) {
  std::string dir = ra.substr(0, kDirCapacity);
  if (!dir.empty() && dir.back() != '/') {
    dir += '/';
    dir.resize(std::min(dir.size(), kDirCapacity));
  }
  return dir;
}

namespace {

constexpr size_t kDropFileLimit = 65536;
constexpr size_t kHostFileLimit = 16 << 20;
constexpr uint16_t kDefaultInactivity = 300;

// Opens `name` for reading as the host files are looked up: the current
// directory first, BbsDir only when it does not open there.
// Only a regular file: a FIFO or device in its place would hold the node.
bool OpenHostFile(Run& run, const std::string& name, platform::File* f) {
  constexpr auto kRegular = platform::FileKind::kRegular;
  return f->Open(name, platform::OpenMode::kRead, kRegular) == platform::kOk ||
         f->Open(run.BbsDir + name, platform::OpenMode::kRead, kRegular) == platform::kOk;
}

[[noreturn]] void MalformedDropFile(Run& run, int line, const std::string& problem) {
  FailStartUp(run, "Malformed drop file " + run.DropFileName + ", line " + std::to_string(line) + ": " + problem);
}

// CALPRV_INACTIVITY in seconds, 1 to 65535; the default otherwise.
uint16_t InactivityFromEnvironment() {
  std::optional<std::string> v = platform::GetEnv("CALPRV_INACTIVITY");
  if (!v || v->empty() || v->size() > 5 || v->find_first_not_of("0123456789") != std::string::npos)
    return kDefaultInactivity;
  unsigned long n = std::stoul(*v);
  return n >= 1 && n <= 65535 ? uint16_t(n) : kDefaultInactivity;
}

// The drop file the sysop named in CALPRV_DROPFILE, or else DOOR32.SYS and
// then DOOR.SYS as found; false when there is no name and neither opens.
bool ReadDropFile(Run& run, bool config_ra_read) {
  platform::File f;
  const std::string named = platform::GetEnv("CALPRV_DROPFILE").value_or("");
  if (!named.empty()) {
    // Exactly this file: a host that writes several leaves the choice to him.
    if (const platform::DosError e = f.Open(named, platform::OpenMode::kRead, platform::FileKind::kRegular);
        e != platform::kOk)
      FailStartUpFor(run, "Could not read drop file " + named,
                     "CALPRV_DROPFILE=" + named + ": " + platform::FileErrorText(e));
  } else if (OpenHostFile(run, "DOOR32.SYS", &f)) {
    run.Host = HostFiles::kDoor32Sys;
  } else if (OpenHostFile(run, "DOOR.SYS", &f)) {
    run.Host = HostFiles::kDoorSys;
  } else {
    return false;
  }
  run.DropFileName = f.name();
  std::vector<uint8_t> data(kDropFileLimit + 1);
  size_t got = 0;
  const bool read = f.Read(data.data(), data.size(), &got) == platform::kOk;
  f.Close();
  if (!read) FailStartUp(run, "Could not read drop file " + run.DropFileName);
  if (got > kDropFileLimit) FailStartUp(run, "Malformed drop file " + run.DropFileName + ": longer than 64 KB");
  const std::string text(data.begin(), data.begin() + long(got));
  if (!named.empty())
    run.Host = NamedDropFileIsDoorSys(run.DropFileName, text) ? HostFiles::kDoorSys : HostFiles::kDoor32Sys;

  const DropFileParse p = run.Host == HostFiles::kDoor32Sys ? ParseDoor32Sys(text) : ParseDoorSys(text);
  if (!p.ok) MalformedDropFile(run, p.line, p.problem);
  const DropFileInfo& d = p.info;
  if (run.Host == HostFiles::kDoorSys) run.DoorSysText = text;

  // The caller's record, as EXITINFO.BBS would have given it.
  run.ExitInfo.raw.fill(0);
  run.ExitInfo.SetBaudRate(d.speed);
  run.ExitInfo.SetUserName(d.user_name);
  run.ExitInfo.SetUserAttributes(d.ansi ? 8 : 0);
  run.ExitInfo.SetSecurityLevel(d.security_level);
  run.ExitInfo.SetMinutesLeft(d.minutes_left);
  run.AnsiMode = d.ansi;
  run.LocalMode = d.line == CallerLine::kLocal;

  switch (d.line) {
    case CallerLine::kLocal: break;
    case CallerLine::kSerial: run.CallerPort = uint8_t(d.com_port - 1); break;
    case CallerLine::kTelnet:
      // COM1, or COM2 where the check modem is on COM1.
      run.CallerPort = run.ModemPort == 0 ? 1 : 0;
      // A binding the sysop set wins over the descriptor, whatever line 2 says.
      if (!fossil::SysopBinding(run.CallerPort)) {
        if (d.socket < 0) MalformedDropFile(run, 2, "no descriptor");
        if (!platform::DescriptorOpen(d.socket))
          MalformedDropFile(run, 2, "descriptor " + std::to_string(d.socket) + " is not open");
        fossil::SetDefaultBinding(run.CallerPort, "telnet:" + std::to_string(d.socket));
      }
      break;
  }

  // The sysop's name and the inactivity limit where CONFIG.RA is missing.
  std::string sysop = config_ra_read ? run.ConfigRa.SysopName() : "";
  if (sysop.empty()) sysop = platform::GetEnv("CALPRV_SYSOP").value_or("");
  if (sysop.empty()) sysop = d.sysop_name;
  if (sysop.empty()) FailStartUp(run, "Sysop's name unknown: set CALPRV_SYSOP");
  if (!config_ra_read) {
    run.ConfigRa.raw.fill(0);
    run.ConfigRa.SetInactivityLimit(InactivityFromEnvironment());
  }
  run.ConfigRa.SetSysopName(sysop);
  return true;
}

// Logs a write-back that did not reach the file.
void LogWriteBackFailure(Run& run, const std::string& name) {
  LogEvent(run, "Could not write the new security level into " + name);
}

void WriteBackDoorSys(Run& run) {
  uint16_t level;
  {
    fossil::TickLock lock;
    level = run.ExitInfo.SecurityLevel();
  }
  const std::string text = DoorSysWithSecurityLevel(run.DoorSysText, level);
  if (platform::RewriteFile(run.DropFileName, text.data(), text.size()) != platform::kOk)
    LogWriteBackFailure(run, run.DropFileName);
}

}  // namespace

void ReadHostFiles(Run& run, int argc, char** argv) {
  const bool config_ra_read = ReadHostRecord(run, "CONFIG.RA", ConfigRaRecord::kSize, run.ConfigRa.raw.data());

  run.LocalMode = false;
  for (int i = 1; i < argc; ++i) {
    if (UpperAscii(argv[i]) == "-L") {
      run.AnsiMode = true;
      run.LocalMode = true;
    }
  }
  bool exit_info = false;
  if (!run.LocalMode) {
    // A drop file the sysop named is the one, EXITINFO.BBS or not.
    if (!platform::GetEnv("CALPRV_DROPFILE").value_or("").empty()) {
      ReadDropFile(run, config_ra_read);
      return;
    }
    exit_info = ReadHostRecord(run, "EXITINFO.BBS", ExitInfoRecord::kSize, run.ExitInfo.raw.data());
    // Today's packages write a drop file instead; one found takes the
    // place of all three RA files.
    if (!exit_info && ReadDropFile(run, config_ra_read)) return;
  }
  if (!config_ra_read) FailStartUp(run, "Could not locate CONFIG.RA");

  if (run.LocalMode) {
    // No file names the caller of a local run: it is the sysop.
    run.ExitInfo.SetUserName(SysopName(run));
  } else if (exit_info) {
    run.ExitInfoRead = true;
    run.AnsiMode = (run.ExitInfo.UserAttributes() & 8) != 0;
    run.LocalMode = run.ExitInfo.BaudRate() == 0;
  } else {
    StatusLine("Could not locate EXITINFO.BBS - running in local mode");
    Pause(run, 1000);
    run.LocalMode = true;
    run.AnsiMode = true;
    run.ExitInfo.raw.fill(0);
    run.ExitInfo.SetUserName(SysopName(run));
  }
  if (run.LocalMode) return;

  if (!ReadHostRecord(run, "MODEM.RA", ModemRaRecord::kSize, run.ModemRa.raw.data()))
    FailStartUp(run, "Could not locate MODEM.RA");
  run.CallerPort = uint8_t(run.ModemRa.CallerComPort() - 1);
}

bool HostFileWritable(const Run& run) {
  return run.ExitInfoRead || run.Host == HostFiles::kDoorSys;
}

void WriteBackExitInfo(Run& run) {
  if (run.Host == HostFiles::kDoorSys) {
    WriteBackDoorSys(run);
    return;
  }
  if (!run.ExitInfoRead) return;  // never replace the host's file with a record not read from it
  // Found as the door would open it for rewriting: current directory first.
  std::string found;
  for (const std::string& name : {std::string("EXITINFO.BBS"), run.BbsDir + "EXITINFO.BBS"}) {
    platform::File f;
    if (f.Open(name, platform::OpenMode::kReadWrite) == platform::kOk) {
      found = f.name();
      break;
    }
  }
  if (found.empty()) {
    LogWriteBackFailure(run, "EXITINFO.BBS");
    return;
  }
  // The record, then whatever a newer host keeps past it.
  std::vector<uint8_t> now;
  if (platform::ReadWholeFile(found, kHostFileLimit, &now) != platform::kOk) {
    LogWriteBackFailure(run, found);
    return;
  }
  std::vector<uint8_t> content(ExitInfoRecord::kSize);
  {
    fossil::TickLock lock;  // MinutesLeft is counted down by the tick
    std::copy(run.ExitInfo.raw.begin(), run.ExitInfo.raw.end(), content.begin());
  }
  if (now.size() > content.size()) content.insert(content.end(), now.begin() + long(content.size()), now.end());
  if (platform::RewriteFile(found, content.data(), content.size()) != platform::kOk) LogWriteBackFailure(run, found);
}

}  // namespace door
