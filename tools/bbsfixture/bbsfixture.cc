/*
 * Builds the files a host BBS leaves for a door, first as bytes or text in memory and then on
 * disk. The *Bytes functions for the host files start from a patterned buffer and write the named
 * fields over it, while the *Text, Enigma* and Wwiv* functions list a drop file's lines and end
 * each one with the host's line ending. WriteBbs and WriteWwivTempDir make the directory, then
 * pass these results one by one to WriteFile and stop at the first failure. A Layout decides what
 * WriteBbs writes; DefaultConfig and SetConfigField prepare its optional configuration record
 * beforehand. The remaining helpers give tests a scratch directory, file copies and clean-up.
 */
#include "tools/bbsfixture/bbsfixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "os/bytes.h"

namespace bbsfixture {

namespace {

// The whole buffer gets the pattern first, so fields must be written afterwards. Offset 0 gives
// 13, offset 1 gives 20, and offset 34 gives 0 because 34 * 7 + 13 is 251.
std::vector<uint8_t> Patterned(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = PatternByte(i);
  return v;
}

// A counted string whose bytes past the length keep the pattern.
void PutText(std::vector<uint8_t>* v, size_t off, size_t cap, const std::string& s) {
  bytes::PutCounted(v->data() + off, cap, s);
}

// An empty path stays empty, so a file name added to it stays relative instead of landing in the
// root directory.
std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace

std::vector<uint8_t> ConfigRaBytes(const ConfigRa& c) {
  auto v = Patterned(6331);
  PutText(&v, 1374, 35, c.SysopName);
  bytes::PutU16(v.data() + 1479, c.InactivityLimit);
  return v;
}

std::vector<uint8_t> ExitInfoBytes(const ExitInfo& e) {
  // The size and offsets are the host's fixed record layout. They are absolute, so changing one
  // field does not move the others.
  auto v = Patterned(2363);
  bytes::PutU16(v.data() + 0, e.BaudRate);
  PutText(&v, 241, 35, e.UserName);
  v[675] = e.UserAttributes;
  bytes::PutU16(v.data() + 691, e.SecurityLevel);
  bytes::PutU16(v.data() + 1293, e.MinutesLeft);
  return v;
}

std::vector<uint8_t> ModemRaBytes(const ModemRa& m) {
  auto v = Patterned(1159);
  v[0] = m.CallerComPort;
  return v;
}

std::vector<uint8_t> ConfigBytes(const config::ConfigRecord& r) {
  auto a = r.ToBytes();
  return std::vector<uint8_t>(a.begin(), a.end());
}

std::string Door32SysText(const Door32Sys& d) {
  const std::string lines[] = {std::to_string(d.CommType), std::to_string(d.Handle), std::to_string(d.Speed),
                               "Linux BBS 1.0", "7", d.RealName, d.Alias, std::to_string(d.SecurityLevel),
                               std::to_string(d.MinutesLeft), std::to_string(d.Emulation), std::to_string(d.Node)};
  std::string text;
  for (const auto& l : lines) text += l + "\r\n";
  return text;
}

std::string DoorSysText(const DoorSys& d) {
  const std::string lines[] = {
      "COM" + std::to_string(d.ComPort) + ":", std::to_string(d.Speed), "8", "1", "N", "Y", "N", "Y", "Y",
      d.UserName, "Lewisville, Tx.", "214 221-7814", "214 221-7814", "PASSWORD", std::to_string(d.SecurityLevel),
      "1456", "03/14/26", std::to_string(d.MinutesLeft * 60), std::to_string(d.MinutesLeft), d.Graphics, "23", "Y",
      "1234567", "7", "01/01/99", "1", "Z", "0", "0", "0", "999999",
      // The newer form's 21 more.
      "01/01/70", "/bbs/data/", "/bbs/gen/", d.SysopName, "carl", "00:00", "Y", "Y", "Y", "7", "0", "03/14/26",
      "12:00", "11:00", "999", "0", "0", "0", "A comment", "0", "0"};
  std::string text;
  // These counts must match the array above: 31 entries before the newer form's part and 21 in it,
  // 52 together. A larger count would read past the array's end.
  const size_t n = d.ShortForm ? 31 : 52;
  for (size_t i = 0; i < n; ++i) text += lines[i] + "\r\n";
  return text;
}

namespace {

// An empty entry still yields its line ending, which keeps the later lines at their numbers. The
// last line is terminated too.
std::string JoinLines(const std::vector<std::string>& lines, const char* end) {
  std::string text;
  for (const auto& l : lines) text += l + end;
  return text;
}

}  // namespace

std::string EnigmaDoorSys(const HostCaller& c) {
  const int node = c.Node;
  return JoinLines(
      {"COM1:", "57600", "8", std::to_string(node), "57600", "Y", "Y", "Y", "Y", c.RealName, "Anywhere",
       "123-456-7890", "123-456-7890", "NOPE", std::to_string(c.SecurityLevel), "1", "03/05/26", "15360", "256",
       "GR", "25", "N", "1,2,3,4,5,6,7", "1", "01/01/99", "2", "Z", "0", "0", "0", "999999", "01/01/70",
       "X:\\MAIN\\", "X:\\GEN\\", c.SysopName, c.UserName, "00:05", "Y", "Y", "Y", "7", "256", "07/07/90",
       "12:00", "12:00", "9999", "0", "0", "0", "None", "0", "0"},
      "\r\n");
}

std::string EnigmaDoor32Sys(const HostCaller& c) {
  return JoinLines({"2", "-1", "57600", "ENiGMA BBS", "2", c.RealName, c.UserName, std::to_string(c.SecurityLevel),
                    "546", "1", std::to_string(c.Node)},
                   "\r\n");
}

std::string WwivDoorSys(const HostCaller& c) {
  return JoinLines(
      {"COM1", "38400", "8", std::to_string(c.Node), "38400", "Y", "N", "N", "N", c.RealName, "Anytown, ST",
       "555-555-5555", "555-555-5555", "X", std::to_string(c.SecurityLevel), "1", "03/05/26", "3540", "59", "GR",
       "25", "N", "1,2,3", "0", "12/31/99", "2", "Y", "0", "0", "0", "0", "00/00/00", "/opt/wwiv/data/",
       "/opt/wwiv/gfiles/", c.SysopName, c.UserName, "00:01", "Y", "N", "N", "7", "0", "03/05/26", "12:00:00",
       "00:01", "99", "0", "0", "0", "", "0", "0"},
      "\n");
}

std::string WwivDoor32Sys(const HostCaller& c, int socket) {
  return JoinLines({"0", std::to_string(socket), "38400", "WWIV 5.9.0", "2", c.RealName, c.UserName,
                    std::to_string(c.SecurityLevel), "3540", "1", std::to_string(c.Node)},
                   "\n");
}

// err must point to a string, since a failure to make the directory is written through it.
bool WriteWwivTempDir(const std::string& dir_in, const HostCaller& c, int socket, std::string* err) {
  std::error_code ec;
  std::filesystem::create_directories(dir_in, ec);
  if (ec) {
    *err = "cannot make " + dir_in + ": " + ec.message();
    return false;
  }
  const std::string dir = WithSlash(dir_in);
  auto text = [](const std::string& t) { return std::vector<uint8_t>(t.begin(), t.end()); };
  // The login name comes before the real name here, the reverse of their order in door.sys and
  // door32.sys.
  const std::string chain = JoinLines({"2", c.UserName, c.RealName, "", "30", "M", "0.00", "03/05/26", "80", "25",
                                       std::to_string(c.SecurityLevel)},
                                      "\n");
  const std::string dorinfo = JoinLines({"WWIV BBS", c.SysopName, "", "COM1", "38400 BAUD,N,8,1", "0", c.UserName,
                                         "", "Anytown, ST", "1", std::to_string(c.SecurityLevel), "59"},
                                        "\n");
  // The && chain stops at the first failed write, so err describes that file, and files written
  // before it stay on disk.
  return WriteFile(dir + "door.sys", text(WwivDoorSys(c)), err) &&
         WriteFile(dir + "door32.sys", text(WwivDoor32Sys(c, socket)), err) &&
         WriteFile(dir + "chain.txt", text(chain), err) && WriteFile(dir + "dorinfo1.def", text(dorinfo), err) &&
         WriteFile(dir + "pcboard.sys", std::vector<uint8_t>(128, 0x20), err) &&
         WriteFile(dir + "callinfo.bbs", text(c.RealName + "\n3\n \n"), err);
}

config::ConfigRecord DefaultConfig(std::string home_dir) {
  config::ConfigRecord r;
  config::SetDefaults(&r, WithSlash(std::move(home_dir)));
  return r;
}

// Names are compared exactly, including case. A rejected number leaves the field as it was.
bool SetConfigField(config::ConfigRecord* r, const std::string& field, const std::string& value) {
  auto word = [&](uint16_t* w) {
    char* end = nullptr;
    unsigned long n = std::strtoul(value.c_str(), &end, 10);
    // An empty value, trailing characters or a number above 65535 is refused: "12x" stops at the
    // x, and "70000" is out of range.
    if (value.empty() || *end || n > 0xFFFF) return false;
    *w = uint16_t(n);
    return true;
  };
// #name turns the member's name into the string compared, so the accepted name and the field set
// cannot drift apart. The comma expression returns true whatever set gives back.
#define TEXT(name) \
  if (field == #name) return r->name.set(value), true;
#define WORD(name) \
  if (field == #name) return word(&r->name);
  TEXT(ModemInit) TEXT(DialCommand) TEXT(OkResponse) TEXT(NoCarrierResponse) TEXT(NoAnswerResponse)
  TEXT(NoDialtoneResponse) TEXT(BusyResponse) TEXT(ComPort) WORD(VerifyInternational)
  TEXT(InternationalPrefix) TEXT(CountryName) WORD(LevelChanges) TEXT(FailLevel) TEXT(PassLevel)
  WORD(LeaveMessage) WORD(MessageBaseKind) TEXT(JamBaseName) TEXT(HudsonPath) TEXT(HudsonBoard)
  WORD(FailureAction) WORD(LogModemResponses) TEXT(LogFileName)
#undef TEXT
#undef WORD
  return false;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& data, std::string* err) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  out.close();
  // Checked after close, because buffered data may reach the disk only then. A failed open ends
  // here as well, since the stream keeps its error state.
  if (!out) {
    if (err) *err = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// A missing file and an empty one give the same result, so a test that must tell them apart has to
// check for existence itself.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool WriteBbs(const std::string& dir_in, const Layout& l, std::string* err) {
  std::error_code ec;
  std::filesystem::create_directories(dir_in, ec);
  if (ec) {
    *err = "cannot make " + dir_in + ": " + ec.message();
    return false;
  }
  const std::string dir = WithSlash(dir_in);
  // An empty optional skips the write but does not delete a file left from an earlier run in the
  // same directory.
  if (l.config_ra && !WriteFile(dir + "CONFIG.RA", ConfigRaBytes(*l.config_ra), err)) return false;
  if (l.exit_info && !WriteFile(dir + "EXITINFO.BBS", ExitInfoBytes(*l.exit_info), err)) return false;
  if (l.modem_ra && !WriteFile(dir + "MODEM.RA", ModemRaBytes(*l.modem_ra), err)) return false;
  auto text = [](const std::string& t) { return std::vector<uint8_t>(t.begin(), t.end()); };
  if (l.door32_sys && !WriteFile(dir + "DOOR32.SYS", text(Door32SysText(*l.door32_sys)), err)) return false;
  if (l.door_sys && !WriteFile(dir + "DOOR.SYS", text(DoorSysText(*l.door_sys)), err)) return false;
  if (l.config) {
    // This chooses only where CALPRV.CFG goes. The log path was set inside the record by
    // DefaultConfig, so a caller wanting both together passes the same directory there, as mkbbs
    // does.
    std::string cdir = l.config_dir.empty() ? dir : WithSlash(l.config_dir);
    std::filesystem::create_directories(cdir, ec);
    if (!WriteFile(cdir + "CALPRV.CFG", ConfigBytes(*l.config), err)) return false;
  }
  return true;
}

Layout DropFileOnly(std::optional<Door32Sys> door32, std::optional<DoorSys> door) {
  Layout l;
  // A new Layout has these three filled in, so they must be cleared explicitly. Its config starts
  // empty, and the caller adds one if CALPRV.CFG is wanted.
  l.config_ra.reset();
  l.exit_info.reset();
  l.modem_ra.reset();
  l.door32_sys = std::move(door32);
  l.door_sys = std::move(door);
  return l;
}

std::string MakeTempDir(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the six X's in place, so tmpl holds the real
  // directory name afterwards.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  return tmpl + "/";
}

bool CopyFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return false;
  struct stat st;
  if (stat(from.c_str(), &st) != 0) return false;
  // The mask drops the file type bits of st_mode and keeps permissions with setuid, setgid and
  // sticky: 0100755 becomes 0755.
  return chmod(to.c_str(), st.st_mode & 07777) == 0;
}

// Errors are dropped, so clean-up neither throws nor reports a tree it could not remove; a missing
// directory is no error.
void RemoveTree(const std::string& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace bbsfixture
