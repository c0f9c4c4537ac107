// The drop-file parsers on any bytes: DOOR32.SYS and DOOR.SYS read as
// such, the results checked against their promises (a name of 1 to 35
// characters, a fault naming a line), and the DOOR.SYS line-15 rewrite
// keeping every byte before and after that line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "door/drop_files.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckParse(const door::DropFileParse& p) {
  if (p.ok) {
    Check(!p.info.user_name.empty() && p.info.user_name.size() <= 35);
    Check(p.info.sysop_name.size() <= 35);
    if (p.info.line == door::CallerLine::kSerial) Check(p.info.com_port >= 1 && p.info.com_port <= 255);
    // -1: line 2 names no descriptor (the binding must give the line).
    if (p.info.line == door::CallerLine::kTelnet) Check(p.info.socket >= -1 && p.info.socket <= 1000000);
  } else {
    Check(p.line >= 1 && !p.problem.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckParse(door::ParseDoor32Sys(text));
  CheckParse(door::ParseDoorSys(text));
  // The kind of a named drop file, its name taken from the first bytes.
  const size_t cut = size > 0 ? data[0] % (size + 1) : 0;
  door::NamedDropFileIsDoorSys(text.substr(0, cut), text.substr(cut));
  const uint16_t level = size >= 2 ? uint16_t(data[0] | data[1] << 8) : 0;
  const std::string out = door::DoorSysWithSecurityLevel(text, level);
  // Only one line's content changes: what the two share at both ends covers
  // all but that line.
  size_t head = 0;
  while (head < out.size() && head < text.size() && out[head] == text[head]) ++head;
  size_t tail = 0;
  while (tail < out.size() - head && tail < text.size() - head &&
         out[out.size() - 1 - tail] == text[text.size() - 1 - tail])
    ++tail;
  Check(out.size() - head - tail <= 5);
  return 0;
}
