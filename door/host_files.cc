#include "door/host_files.h"

#include <vector>

#include "door/exits.h"
#include "door/session.h"
#include "platform/file.h"
#include "platform/fossil.h"
#include "platform/system.h"

namespace door {

namespace {

constexpr size_t kDirCapacity = 255;

// Reads the first `n` bytes of `name`, looked up in the current directory
// first and only if it does not open there under BbsDir. A file that opens
// but is short fails without a second look.
bool ReadHostRecord(const std::string& name, size_t n, uint8_t* out) {
  platform::File f;
  if (f.Open(name, platform::OpenMode::kRead) != platform::kOk &&
      f.Open(S().BbsDir + name, platform::OpenMode::kRead) != platform::kOk) {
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

void ReadHostFiles(int argc, char** argv) {
  Session& s = S();
  if (!ReadHostRecord("CONFIG.RA", ConfigRaRecord::kSize, s.ConfigRa.raw.data()))
    FailStartUp("Could not locate CONFIG.RA");

  s.LocalMode = false;
  for (int i = 1; i < argc; ++i) {
    if (UpperAscii(argv[i]) == "-L") {
      s.AnsiMode = true;
      s.LocalMode = true;
    }
  }
  if (s.LocalMode) {
    // No file names the caller of a local run: it is the sysop.
    s.ExitInfo.SetUserName(SysopName());
  } else if (ReadHostRecord("EXITINFO.BBS", ExitInfoRecord::kSize, s.ExitInfo.raw.data())) {
    s.ExitInfoRead = true;
    s.AnsiMode = (s.ExitInfo.UserAttributes() & 8) != 0;
    s.LocalMode = s.ExitInfo.BaudRate() == 0;
  } else {
    StatusLine("Could not locate EXITINFO.BBS - running in local mode");
    platform::SleepMs(1000);
    s.LocalMode = true;
    s.AnsiMode = true;
    s.ExitInfo.raw.fill(0);
    s.ExitInfo.SetUserName(SysopName());
  }
  if (s.LocalMode) return;

  if (!ReadHostRecord("MODEM.RA", ModemRaRecord::kSize, s.ModemRa.raw.data()))
    FailStartUp("Could not locate MODEM.RA");
  s.CallerPort = uint8_t(s.ModemRa.CallerComPort() - 1);
}

void WriteBackExitInfo() {
  Session& s = S();
  if (!s.ExitInfoRead) return;  // never replace the host's file with a record not read from it
  // Found as the door would open it for rewriting: current directory first.
  std::string found;
  for (const std::string& name : {std::string("EXITINFO.BBS"), s.BbsDir + "EXITINFO.BBS"}) {
    platform::File f;
    if (f.Open(name, platform::OpenMode::kReadWrite) == platform::kOk) {
      found = f.name();
      break;
    }
  }
  if (found.empty()) return;
  std::array<uint8_t, ExitInfoRecord::kSize> copy;
  {
    fossil::TickLock lock;  // MinutesLeft is counted down by the tick
    copy = s.ExitInfo.raw;
  }
  platform::ReplaceFile(found, copy.data(), copy.size());  // a failed write is not reported
}

}  // namespace door
