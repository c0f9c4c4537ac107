// Opens damaged message bases and reads them through the MessageBase
// interface: nothing may crash, hang or read out of bounds.
//
// Input: one byte choosing the format (bit 0 clear: JAM, set: Hudson) and
// whether to repair the outline of the base (bit 1), then the files of the
// base one after another, each preceded by its length as a 16-bit
// little-endian number (JAM: .JHR .JDT .JDX .JLR; Hudson: MSGINFO.BBS
// MSGHDR.BBS MSGTXT.BBS MSGIDX.BBS MSGTOIDX.BBS LASTREAD.BBS). A file
// whose data runs out is cut there; missing ones do not exist. Repairing
// gives a JAM header its signature and 1,024 bytes, and a Hudson base
// sizes that agree, so that the garbage inside reaches the readers.
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "msgbase/hudson_base.h"
#include "msgbase/jam_base.h"

namespace {

const std::string& ScratchDir() {
  static std::string dir = [] {
    std::string t = (std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp") + std::string("/msgfuzz-XXXXXX");
    return std::string(mkdtemp(t.data()) ? t : "/tmp");
  }();
  return dir;
}

void WriteFiles(const uint8_t* data, size_t size, const char* const* names, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    std::string name = ScratchDir() + "/" + names[i];
    std::filesystem::remove(name);
    if (size < 2) continue;
    size_t len = size_t(data[0] | (data[1] << 8));
    data += 2;
    size -= 2;
    len = std::min(len, size);
    if (FILE* f = std::fopen(name.c_str(), "wb")) {
      std::fwrite(data, 1, len, f);
      std::fclose(f);
    }
    data += len;
    size -= len;
  }
}

void Resize(const std::string& name, size_t size) {
  std::error_code ec;
  if (!std::filesystem::exists(name)) {
    if (FILE* f = std::fopen(name.c_str(), "wb")) std::fclose(f);
  }
  std::filesystem::resize_file(name, size, ec);
}

void RepairJam() {
  std::string jhr = ScratchDir() + "/area.JHR";
  std::error_code ec;
  size_t size = std::filesystem::exists(jhr) ? std::filesystem::file_size(jhr, ec) : 0;
  Resize(jhr, std::max<size_t>(size, 1024));
  if (FILE* f = std::fopen(jhr.c_str(), "r+b")) {
    std::fwrite("JAM", 1, 4, f);
    std::fclose(f);
  }
  for (const char* ext : {".JDT", ".JDX"}) {
    std::string name = ScratchDir() + "/area" + ext;
    if (!std::filesystem::exists(name)) Resize(name, 0);
  }
}

void RepairHudson() {
  const std::string d = ScratchDir() + "/";
  std::error_code ec;
  auto size = [&](const char* n) {
    return std::filesystem::exists(d + n) ? size_t(std::filesystem::file_size(d + n, ec)) : size_t(0);
  };
  size_t n = size("MSGHDR.BBS") / 187;
  Resize(d + "MSGINFO.BBS", 406);
  Resize(d + "MSGHDR.BBS", n * 187);
  Resize(d + "MSGIDX.BBS", n * 3);
  Resize(d + "MSGTOIDX.BBS", n * 36);
  Resize(d + "MSGTXT.BBS", size("MSGTXT.BBS") / 256 * 256);
}

void ReadAll(msgbase::MessageBase* b, uint32_t first) {
  int steps = 0;
  for (b->SeekFrom(first); b->SeekFound() && steps < 300; b->SeekNext(), ++steps) {
    b->ReadHeader();
    (void)b->GetFrom();
    (void)b->GetTo();
    (void)b->GetSubject();
    (void)b->GetDate();
    (void)b->GetTime();
    (void)b->GetOrigAddress();
    (void)b->GetDestAddress();
    (void)b->IsDeleted();
    b->ReadText();
    for (int lines = 0; !b->TextEnded() && lines < 200; ++lines) (void)b->ReadTextLine(79);
  }
  steps = 0;
  for (b->StartNameSearch("Sysop", "All"); b->NameSearchFound() && steps < 300; b->NameSearchNext(), ++steps)
    b->ReadHeader();
  b->SetPosition(b->GetPosition() + 1);
  b->SeekPrevious();
  (void)b->HighestNumber();
  (void)b->ActiveCount();
  (void)b->GetLastRead(3);
}

void Write(msgbase::MessageBase* b) {
  b->StartMessage();
  b->SetFrom("Fuzz");
  b->SetTo("Sysop");
  b->SetSubject("Damaged");
  b->AddLine("text");
  (void)b->WriteMessage();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  msgbase::SetLockWaitBound(0);
  if ((data[0] & 1) == 0) {
    static const char* const kNames[] = {"area.JHR", "area.JDT", "area.JDX", "area.JLR"};
    WriteFiles(data + 1, size - 1, kNames, 4);
    if (data[0] & 2) RepairJam();
    msgbase::JamMessageBase b;
    b.SetPath(ScratchDir() + "/area");
    if (b.OpenBase() == 0) {
      ReadAll(&b, 0);
      Write(&b);
      ReadAll(&b, 0);
      b.CloseBase();
    }
  } else {
    static const char* const kNames[] = {"MSGINFO.BBS", "MSGHDR.BBS", "MSGTXT.BBS",
                                         "MSGIDX.BBS",  "MSGTOIDX.BBS", "LASTREAD.BBS"};
    WriteFiles(data + 1, size - 1, kNames, 6);
    if (data[0] & 2) RepairHudson();
    msgbase::HudsonMessageBase b;
    b.SetPath("001" + ScratchDir());
    (void)b.CheckBaseFiles();
    if (b.OpenBase() == 0) {
      ReadAll(&b, 0);
      std::array<uint16_t, 200> highs;
      b.BoardHighNumbers(&highs);
      Write(&b);
      b.SetPath("000" + ScratchDir());  // all boards
      if (b.OpenBase() == 0) ReadAll(&b, 0);
      b.CloseBase();
    }
  }
  return 0;
}
