// The host BBS's files as the door reads them at start-up: CONFIG.RA,
// EXITINFO.BBS and MODEM.RA laid out from the input, read by
// ReadHostFiles, with the derived flags checked against the bytes.
//
// Input: byte 0 = flags (bit 0: -L; bit 1: files under RA instead of the
// current directory; bit 2: lower-case names), bytes 1-6 = the three file
// lengths (16-bit each, scaled to their record sizes and a little beyond),
// then the file contents one after the other (cycled when short).
// Inputs whose files would end the program (a short CONFIG.RA or MODEM.RA)
// or pause it (a short EXITINFO.BBS) only exercise the file layer.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "door/host_files.h"
#include "door/startup.h"
#include "os/console.h"
#include "os/file.h"

namespace {

const std::string& Dir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/calprv_host_fuzz.XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    std::string d = std::string(tmpl) + "/";
    if (chdir(d.c_str()) != 0) std::abort();
    platform::Console::Init(true);
    return d;
  }();
  return dir;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = Dir();
  if (size < 7) return 0;
  const uint8_t flags = data[0];
  const size_t sizes[3] = {door::ConfigRaRecord::kSize, door::ExitInfoRecord::kSize, door::ModemRaRecord::kSize};
  std::string names[3] = {"CONFIG.RA", "EXITINFO.BBS", "MODEM.RA"};
  std::vector<uint8_t> files[3];
  const uint8_t* body = data + 7;
  size_t body_len = size - 7;
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    size_t want = (size_t(data[1 + 2 * i]) | size_t(data[2 + 2 * i]) << 8) % (sizes[i] + 16);
    files[i].resize(want);
    for (size_t k = 0; k < want; ++k) files[i][k] = body_len ? body[(at + k) % body_len] : 0;
    at += want;
  }
  const std::string sub = (flags & 2) ? dir + "bbs/" : dir;
  if (flags & 2) (void)!system(("mkdir -p '" + sub + "'").c_str());
  for (int i = 0; i < 3; ++i) {
    for (const std::string& d : {dir, dir + "bbs/"}) {
      platform::DeleteFile(d + names[i]);
    }
    std::string n = names[i];
    if (flags & 4)
      for (char& c : n) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    platform::File f;
    Check(f.Create(sub + n) == platform::kOk);
    Check(f.Write(files[i].data(), files[i].size()) == platform::kOk);
  }

  door::ProgramRun program;
  door::Run& s = program.run;
  s.BbsDir = door::BbsDirFromRa((flags & 2) ? dir + "bbs" : "");
  const bool local_opt = flags & 1;
  const bool ends = files[0].size() < sizes[0] ||
                    (!local_opt && files[1].size() >= sizes[1] && bytes::GetU16(files[1].data()) != 0 &&
                     files[2].size() < sizes[2]);
  const bool pauses = !local_opt && files[1].size() < sizes[1];
  if (ends || pauses) {
    std::vector<uint8_t> out;
    for (int i = 0; i < 3; ++i) {
      platform::DosError e = platform::ReadFirstBytes(names[i], sizes[i], &out);
      if ((flags & 2) == 0) Check((e == platform::kOk) == (files[i].size() >= sizes[i]));
    }
    return 0;
  }
  char arg0[] = "calprv", argl[] = "-l";
  char* argv[] = {arg0, argl, nullptr};
  door::ReadHostFiles(s, local_opt ? 2 : 1, argv);
  Check(s.ConfigRa.SysopName().size() <= 35);
  if (local_opt) {
    Check(s.LocalMode && s.AnsiMode && !s.ExitInfoRead);
    Check(s.ExitInfo.UserName() == s.ConfigRa.SysopName());
  } else {
    Check(s.ExitInfoRead);
    Check(std::equal(s.ExitInfo.raw.begin(), s.ExitInfo.raw.end(), files[1].begin()));
    Check(s.LocalMode == (s.ExitInfo.BaudRate() == 0));
    Check(s.AnsiMode == ((files[1][675] & 8) != 0));
    if (!s.LocalMode) Check(s.CallerPort == uint8_t(files[2][0] - 1));
  }
  return 0;
}
