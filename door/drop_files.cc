/*
 * Turns the text of a DOOR32.SYS or DOOR.SYS into one common DropFileInfo, and can put a new
 * security level into a DOOR.SYS text. Both parsers ask a Reader for lines by their 1-based
 * number. The first fault sticks: later numeric reads then give 0 and later faults are ignored, so
 * a parser can run straight on to Finish, which drops the half-filled info. Rewriting the level
 * uses the same line splitter on the raw text, so both agree on which line is 15.
 */
#include "door/drop_files.h"

#include <vector>

namespace door {

namespace {

constexpr size_t kNameCapacity = 35;
constexpr size_t kDoor32Lines = 11;
constexpr size_t kDoorSysLines = 31;
constexpr size_t kDoorSysSysopLine = 35;
constexpr size_t kDoorSysLevelLine = 15;

// Offsets into the text that was split, so a Span means something only together with that same
// text.
struct Span {
  size_t begin = 0, end = 0;  // the line's bytes, its end of line excluded
};

// The lines of `text` up to a Ctrl-Z; a last line without an end counts
// when it holds anything.
std::vector<Span> SplitLines(std::string_view text) {
  std::vector<Span> lines;
  size_t stop = text.find('\x1a');
  if (stop == std::string_view::npos) stop = text.size();
  size_t begin = 0;
  for (size_t i = 0; i < stop; ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back({begin, i});
    // CR LF is one line end: "a\r\nb" gives the spans 0-1 and 3-4. Without the skip, the LF would
    // add an empty line and shift every later line number.
    if (text[i] == '\r' && i + 1 < stop && text[i + 1] == '\n') ++i;
    begin = i + 1;
  }
  if (begin < stop) lines.push_back({begin, stop});
  return lines;
}

std::string Trimmed(std::string_view text, Span s) {
  while (s.begin < s.end && (text[s.begin] == ' ' || text[s.begin] == '\t')) ++s.begin;
  while (s.end > s.begin && (text[s.end - 1] == ' ' || text[s.end - 1] == '\t')) --s.end;
  return std::string(text.substr(s.begin, s.end - s.begin));
}

// A decimal number with an optional sign, held in int64 (long runs of
// digits stay at the bound).
bool ParseNumber(const std::string& s, int64_t* out) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    // Once v reaches 10^12 further digits are still checked but no longer added, so v stays below
    // 10^13 and cannot overflow; Word then brings it down to 65535.
    if (v < 1000000000000LL) v = v * 10 + (s[i] - '0');
  }
  *out = negative ? -v : v;
  return true;
}

std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return s;
}

uint16_t Word(int64_t v) { return uint16_t(v < 0 ? 0 : v > 65535 ? 65535 : v); }

std::string Cut(std::string s) {
  if (s.size() > kNameCapacity) s.resize(kNameCapacity);
  return s;
}

// Reads the lines of one drop file and records the first fault.
class Reader {
 public:
  Reader(std::string_view text, size_t need) : text_(text), lines_(SplitLines(text)) {
    if (lines_.size() < need) Fail(int(lines_.size() + 1), "missing (the file ends before it)");
  }

  bool failed() const { return !result_.problem.empty(); }
  size_t count() const { return lines_.size(); }

  // A line past the end reads as empty, the same as a blank one.
  std::string Text(size_t line) const { return line <= lines_.size() ? Trimmed(text_, lines_[line - 1]) : ""; }

  int64_t Number(size_t line) {
    int64_t v = 0;
    if (!failed() && !ParseNumber(Text(line), &v)) Fail(int(line), "not a number");
    return v;
  }

  // A non-empty problem is what marks the failure, so the text passed here must not be empty.
  void Fail(int line, std::string problem) {
    if (failed()) return;
    result_.line = line;
    result_.problem = std::move(problem);
  }

  DropFileParse Finish(DropFileInfo info) {
    if (failed()) return result_;
    result_.ok = true;
    result_.info = std::move(info);
    return result_;
  }

 private:
  // Only a view: the caller's text must outlive the Reader. The strings handed out are copies.
  std::string_view text_;
  std::vector<Span> lines_;
  DropFileParse result_;
};

}  // namespace

DropFileParse ParseDoor32Sys(std::string_view text) {
  Reader r(text, kDoor32Lines);
  DropFileInfo info;
  const int64_t comm = r.Number(1);
  const int64_t handle = r.Number(2);
  if (!r.failed()) {
    switch (comm) {
      case 0: info.line = CallerLine::kLocal; break;
      case 1:
        info.line = CallerLine::kSerial;
        if (handle < 1 || handle > 255) r.Fail(2, "no COM port 1 to 255");
        info.com_port = int(handle);
        break;
      case 2:
        // A host that hands the caller over on the door's standard input
        // and output writes -1 here; whether the door needs the number is
        // for the caller's port binding to say.
        info.line = CallerLine::kTelnet;
        info.socket = handle < 0 || handle > 1000000 ? -1 : int(handle);
        break;
      default: r.Fail(1, "comm type other than 0, 1 or 2"); break;
    }
  }
  info.speed = Word(r.Number(3));
  info.user_name = Cut(r.Text(6).empty() ? r.Text(7) : r.Text(6));
  if (!r.failed() && info.user_name.empty()) r.Fail(7, "no caller's name in lines 6 and 7");
  info.security_level = Word(r.Number(8));
  info.minutes_left = Word(r.Number(9));
  info.ansi = r.Number(10) >= 1;
  return r.Finish(std::move(info));
}

DropFileParse ParseDoorSys(std::string_view text) {
  Reader r(text, kDoorSysLines);
  DropFileInfo info;
  if (!r.failed()) {
    std::string port = r.Text(1);
    for (char& c : port)
      if (c >= 'a' && c <= 'z') c = char(c - 32);
    if (!port.empty() && port.back() == ':') port.pop_back();
    int64_t n = -1;
    // The length test must come before port[3] is looked at. Signs are refused here because
    // ParseNumber would take them. "com2:" has become "COM2" by now and gives n = 2.
    if (port.compare(0, 3, "COM") != 0 || port.size() == 3 || port[3] == '+' || port[3] == '-' ||
        !ParseNumber(port.substr(3), &n) || n > 255) {
      r.Fail(1, "not a COM port COM0: to COM255:");
    }
    info.line = n == 0 ? CallerLine::kLocal : CallerLine::kSerial;
    info.com_port = int(n);
  }
  info.speed = Word(r.Number(2));
  info.user_name = Cut(r.Text(10));
  if (!r.failed() && info.user_name.empty()) r.Fail(10, "no caller's name");
  info.security_level = Word(r.Number(15));
  info.minutes_left = Word(r.Number(19));
  std::string graphics = r.Text(20);
  for (char& c : graphics)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  info.ansi = graphics == "GR";
  if (r.count() >= kDoorSysSysopLine) info.sysop_name = Cut(r.Text(kDoorSysSysopLine));
  // A host whose sysop account does not exist yet writes "N/A".
  if (UpperAscii(info.sysop_name) == "N/A") info.sysop_name.clear();
  return r.Finish(std::move(info));
}

bool NamedDropFileIsDoorSys(std::string_view path, std::string_view text) {
  const size_t slash = path.rfind('/');
  const std::string name = UpperAscii(std::string(slash == std::string_view::npos ? path : path.substr(slash + 1)));
  if (name == "DOOR.SYS") return true;
  if (name == "DOOR32.SYS") return false;
  const std::vector<Span> lines = SplitLines(text);
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  return !lines.empty() && UpperAscii(Trimmed(text, lines[0])).rfind("COM", 0) == 0;
}

std::string DoorSysWithSecurityLevel(std::string_view text, uint16_t level) {
  const std::vector<Span> lines = SplitLines(text);
  if (lines.size() < kDoorSysLevelLine) return std::string(text);
  const Span& s = lines[kDoorSysLevelLine - 1];
  std::string out(text.substr(0, s.begin));
  out += std::to_string(level);
  // The span stops before the line end, so the tail begins with the original CR or LF. Blanks
  // around the old level lie inside the span and go with it.
  out.append(text.substr(s.end));
  return out;
}

}  // namespace door
