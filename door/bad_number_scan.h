// What one reading of CALPRV.NUM found, kept from the screening of a
// number to the append that its rejection makes, so that the append reads
// only what changed since.
#pragma once

#include <cstdint>
#include <string>

#include "os/file.h"

namespace door {

struct BadNumberScan {
  bool read = false;        // the whole list was read (false: absent, unreadable)
  std::string path;         // the name it was opened by
  std::string number;       // the number looked for
  int matches = 0;          // lines whose pattern matched it (screening only)
  bool listed = false;      // a line equal to it
  uint64_t end = 0;         // where the list ends for screening: the first Ctrl-Z, else the size
  char before_end = 0;      // the byte before `end` (0 when there is none)
  std::string tail;         // up to kTailBytes bytes before `end`
  platform::File::Identity seen;  // the file as it was when read
  static constexpr size_t kTailBytes = 32;
};

}  // namespace door
