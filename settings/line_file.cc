/*
 * Turns the text of a settings file into LineSetting pairs and back. ReadLineFile opens the file,
 * bounds its size and hands the text to ParseLineFile, which stops at the first line it refuses
 * and then returns no settings at all. WriteLineFile formats the pairs and leaves replacing the
 * file to platform::WriteNewFile. Names and values are judged by the rules of setting_check.h when
 * text is parsed, not when it is written, so a caller that writes should have checked its settings
 * first.
 */
#include "settings/line_file.h"

#include <cerrno>
#include <cstring>

#include "os/file.h"
#include "settings/setting_check.h"

namespace settings {
namespace {

// The file layer's code as words for a message.
std::string Reason(platform::DosError e) {
  switch (e) {
    case platform::kErrFileNotFound: return "no such file";
    case platform::kErrPathNotFound: return "no such directory";
    case platform::kErrAccessDenied: return "access denied, or not a regular file";
    default:
      // Codes above kErrOtherBase are an errno added to that base, so subtracting it gives
      // strerror its number back.
      if (e > platform::kErrOtherBase) return std::strerror(int(e - platform::kErrOtherBase));
      return "DOS error " + std::to_string(e);
  }
}

}  // namespace

LineFile ParseLineFile(const std::string& text, const std::string& file) {
  LineFile out;
  out.present = true;
  size_t pos = 0;
  int number = 0;
  // Clears what earlier lines gave, so a file with one bad line is never applied in part.
  // `present` stays true, which tells a refused file from a missing one.
  auto fail = [&](const std::string& why) {
    out.settings.clear();
    out.error = file + " line " + std::to_string(number) + ": " + why;
    return out;
  };
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line without a line break ends at the end of the text; pos then becomes size + 1 and
    // the loop stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    ++number;
    // Takes off the one CR of a CRLF line end. Any other CR in a setting line is refused below as
    // a control character.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Skipped lines have been counted already, so the number in a message matches what an editor
    // shows.
    if (line.empty() || line[0] == '#') continue;
    for (char c : line)
      if ((unsigned char)c < 32 || c == 127) return fail("a control character in the line");
    // Splits at the first '=', so "FOSSIL_COM1=sip:a@h;noanswer=30" keeps "sip:a@h;noanswer=30"
    // whole as its value.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return fail("not NAME=VALUE");
    LineSetting s{line.substr(0, eq), line.substr(eq + 1)};
    if (!RuleOf(s.name)) {
      // Named only when it looks like a variable's name: a file linked here
      // by mistake (a secret file) must not reach the log.
      const bool plain = !s.name.empty() && s.name.size() <= 40 &&
                         s.name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == std::string::npos;
      return fail((plain ? "unknown name " + s.name : std::string("a name that is no setting")) + " (known: " +
                  KnownSettingNames() + ")");
    }
    if (FindSetting(out.settings, s.name)) return fail(s.name + " is given twice");
    if (std::string why = CheckSetting(s.name, s.value); !why.empty()) return fail(why);
    // The caller's own line is chosen before the file is read: the check
    // line in the file is never it.
    if (FossilPortNumber(s.name) > 0 && s.value == "stdio")
      return fail(s.name + "=stdio: the check line cannot be the caller's standard input and output");
    out.settings.push_back(std::move(s));
  }
  return out;
}

LineFile ReadLineFile(const std::string& path) {
  LineFile out;
  platform::File f;
  const platform::DosError e = f.Open(path, platform::OpenMode::kRead, platform::FileKind::kRegular);
  // Only a missing file counts as no settings. A missing directory gives a different code and is
  // reported as an error.
  if (e == platform::kErrFileNotFound) return out;
  out.present = true;
  if (e != platform::kOk) {
    out.error = path + ": " + Reason(e);
    return out;
  }
  // One byte more than the limit, so that a file of exactly 65536 bytes can be told from a longer
  // one: got reaches 65537 only for the latter.
  std::string text(kLineFileLimit + 1, '\0');
  size_t got = 0;
  if (const platform::DosError r = f.Read(text.data(), text.size(), &got); r != platform::kOk) {
    out.error = path + ": " + Reason(r);
    return out;
  }
  if (got > kLineFileLimit) {
    out.error = path + ": longer than " + std::to_string(kLineFileLimit / 1024) + " KB, no settings file";
    return out;
  }
  text.resize(got);
  return ParseLineFile(text, path);
}

// Values go out as they are, so none may contain a line break, which would begin a new line when
// the file is read back.
std::string FormatLineFile(const std::vector<LineSetting>& settings) {
  std::string text = "# The check line of the door, written by calpcfg (Tools, Check line).\n";
  for (const LineSetting& s : settings) text += s.name + "=" + s.value + "\n";
  return text;
}

bool WriteLineFile(const std::string& path, const std::vector<LineSetting>& settings, std::string* error) {
  const std::string text = FormatLineFile(settings);
  const platform::DosError e = platform::WriteNewFile(path, text.data(), text.size(), 0660);
  if (e == platform::kOk) return true;
  *error = "Could not write " + path + ": " + Reason(e);
  return false;
}

// The pointer leads into the vector and holds only until that is changed. A setting with an empty
// value gives a pointer to an empty string, not nullptr.
const std::string* FindSetting(const std::vector<LineSetting>& settings, const std::string& name) {
  for (const LineSetting& s : settings)
    if (s.name == name) return &s.value;
  return nullptr;
}

}  // namespace settings
