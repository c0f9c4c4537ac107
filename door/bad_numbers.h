// The bad-number list CALPRV.NUM: screening DialNumber against it, adding
// failed numbers to it, and the wildcard matcher. The pieces below
// CheckBadNumbers and AddBadNumber are exposed for their tests and the
// benchmark.
#pragma once

#include <string>
#include <vector>

#include "door/bad_number_scan.h"

namespace door {

struct Run;

// DialNumber against every non-empty line of the list: a match is logged
// ("Duplicate bad number ...") and fails the caller through
// ApplyFailureAction. A missing list screens nothing. The one reading is
// kept in run.BadNumbers for the append of a rejection.
void CheckBadNumbers(Run& run);

// DialNumber added to the list (see AppendUniqueLine), with what the
// screening of the same number read. A list that could not be written is
// logged, with the reason when it is the lock.
void AddBadNumber(Run& run);

// The list's wildcard match of `text` against `pattern`: '?' takes any one
// character, '*' any run up to the first occurrence of the character after
// it.
bool MatchPattern(const std::string& text, const std::string& pattern);

// HomeDir + "CALPRV.NUM".
std::string BadNumberListPath(const Run& run);

// The pattern a list line is matched with: the line and an appended '*',
// unless the line already holds 255 characters.
std::string PatternOfLine(const std::string& line);

// True when `path` can be read and one of its lines equals `number` exactly.
// Lines are read with DOS's line ends and cut to 255 characters.
bool ListHasLine(const std::string& path, const std::string& number);

// One pass over the list at `path` (only a regular file) for `number`:
// with `screen`, the lines whose pattern matches it are counted; always,
// whether a line equals it, where the list ends and what the file was.
// Lines end at CR LF, LF or CR, the first Ctrl-Z ends the list, a line is
// read as its first 255 characters. scan.read is false when the file could
// not be read to its end.
BadNumberScan ScanBadNumberList(const std::string& path, const std::string& number, bool screen);

// Why AppendUniqueLine wrote nothing.
enum class AppendFailure { kNone, kLockHeld, kNoLocks, kFileError };

// Appends `number` and CR LF to `path` (created when absent; only a regular
// file) in a single write under a byte-range lock shared by every node,
// synced to disk (with its directory when the list is new) before the lock
// is released, unless a line equal to `number` is already there. A list
// replaced by RemoveListLine while this waited for the lock is opened anew.
// The line goes where the list ends for screening, at the first Ctrl-Z: Ctrl-Z marks
// alone after it are removed, other bytes after it are kept behind the new
// line (still after their Ctrl-Z). A last line without its line end gets
// one, so the new line never joins an old one.
//
// The lock is waited for up to the bound (BadNumberLockBoundMs); the list
// is never written without it. `seen`, the scan of the same number that
// screening made, spares a second reading: under the lock the file is
// compared with it by identity, size and times, and only what was appended
// since is read (the whole list again when it was changed otherwise).
//
// Returns false when nothing could be written (*why tells); the list is then
// as it was (a partial write is cut back).
bool AppendUniqueLine(const std::string& path, const std::string& number, const BadNumberScan* seen = nullptr,
                      AppendFailure* why = nullptr);

// The wait for the list's lock: 10 s. Tests shorten it.
constexpr unsigned kBadNumberLockMs = 10000;
unsigned BadNumberLockBoundMs();
void SetBadNumberLockBound(unsigned ms);

// The list's non-empty lines as screening reads them (up to the first
// Ctrl-Z, each cut to 255 characters); none for a missing list. A list that
// cannot be read (not a regular file, no permission) gives none and says why
// in `error`.
std::vector<std::string> ListLines(const std::string& path, std::string* error);

// Removes every line that screening reads as `line` from the list at `path`,
// under the same lock as AppendUniqueLine (waited for up to the same bound):
// the new list is written beside the old, synced and renamed over it before
// the lock is released, every other byte kept (what lies past a Ctrl-Z
// included). A node appending meanwhile waits for the lock and then appends
// to the new list.
enum class RemoveResult { kRemoved, kNotThere, kFailed };
RemoveResult RemoveListLine(const std::string& path, const std::string& line);

}  // namespace door
