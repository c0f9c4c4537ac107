// The bad-number list CALPRV.NUM: pieces below CheckBadNumbers and
// AddBadNumber, exposed for their tests and the benchmark.
#pragma once

#include <string>

namespace door {

// HomeDir + "CALPRV.NUM".
std::string BadNumberListPath();

// The pattern a list line is matched with: the line and an appended '*',
// unless the line already holds 255 characters.
std::string PatternOfLine(const std::string& line);

// True when `path` can be read and one of its lines equals `number` exactly.
// Lines are read with DOS's line ends and cut to 255 characters.
bool ListHasLine(const std::string& path, const std::string& number);

// Appends `number` and CR LF to `path` (created when absent) in a single
// write under a byte-range lock shared by every node, unless a line equal to
// `number` is already there. A Ctrl-Z that ends the file is removed first and
// a last line without its line end gets one, so the new line never joins an
// old one. Returns false when the file could not be written.
bool AppendUniqueLine(const std::string& path, const std::string& number);

}  // namespace door
