// The lookup reads what espeak-ng reads when it chooses a voice by name, the
// same way: lines as its line reader cuts them (pieces of at most 119 bytes
// when it lists voices, '#' lines and "//" tails dropped), the directories in
// the order they list, at most as many voice files as its list holds, names
// cut to its buffers' lengths.
#include "media/voice_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <strings.h>
#include <vector>

namespace platform {

namespace {

constexpr size_t kNameBuffer = 60;       // the whole name, variant included
constexpr size_t kVoiceNameBuffer = 40;  // the voice part, as a file or a listed name
constexpr size_t kListedNameBuffer = 80;
constexpr size_t kListLineBuffer = 120;   // lines while listing
constexpr size_t kLoadLineBuffer = 190;   // lines while loading one voice
constexpr size_t kMostListed = 348;       // voice files the list holds
constexpr const char* kDefaultVoiceFile = "en";

bool Plain(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '+' ||
           c == '_';
  });
}

// A file whose length counts (not a directory, not empty).
bool HasLength(int dir_fd, const char* path) {
  struct stat st {};
  return fstatat(dir_fd, path, &st, 0) == 0 && !S_ISDIR(st.st_mode) && st.st_size > 0;
}

// The whole of a file opened for reading, into *text; a directory opens and
// reads as nothing, as it does for espeak-ng.
bool ReadAll(int dir_fd, const char* path, std::string* text) {
  text->clear();
  const int fd = openat(dir_fd, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[8192];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text->append(buf, size_t(n));
    if (size_t(n) < sizeof buf) break;
  }
  close(fd);
  return true;
}

// Each line as espeak-ng's reader leaves it, split at its first white space
// into the keyword and what follows.
void ForEachLine(std::string_view text, size_t buffer,
                 const std::function<void(std::string_view key, std::string_view rest)>& fn) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = std::min(text.size(), at + buffer - 1);
    if (const size_t nl = text.find('\n', at); nl != std::string_view::npos && nl < end) end = nl + 1;
    std::string_view line = text.substr(at, end - at);
    at = end;
    line = line.substr(0, line.find('\0'));
    if (!line.empty() && line[0] == '#') continue;
    while (line.size() > 1 && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    line = line.substr(0, line.find("//"));
    size_t key_end = 0;
    while (key_end < line.size() && !std::isspace(static_cast<unsigned char>(line[key_end]))) ++key_end;
    if (key_end == 0) continue;
    fn(line.substr(0, key_end), key_end < line.size() ? line.substr(key_end + 1) : std::string_view());
  }
}

// A voice file's place in the list: only with a "language" line; its name
// is its "name" line, else its id.
bool ReadListed(std::string_view text, std::string* name) {
  bool language = false;
  name->clear();
  ForEachLine(text, kListLineBuffer, [&](std::string_view key, std::string_view rest) {
    if (key == "language") {
      language = true;
    } else if (key == "name") {
      while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
      *name = std::string(rest.substr(0, kListedNameBuffer - 1));
    }
  });
  return language;
}

// The voice files as espeak-ng lists them, in the order of the
// directories: each listed one given to `listed` with its id, name and
// path. With `names_only`, every file with a length is given, unread (as
// named by its id, listed or not), and `full()` tells when there were so
// many that the list's limit could have left some out.
class VoiceList {
 public:
  using Listed = std::function<void(const std::string& id, const std::string& name, const std::string& path)>;
  VoiceList(bool names_only, Listed listed) : names_only_(names_only), listed_(std::move(listed)) {}

  void Walk(const std::string& root) {
    const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) Walk(fd, root + "/", "");
  }
  bool full() const { return count_ >= kMostListed; }

 private:
  void Walk(int dir_fd, const std::string& path, const std::string& prefix) {
    DIR* dir = fdopendir(dir_fd);
    if (!dir) {
      close(dir_fd);
      return;
    }
    const int fd = dirfd(dir);
    while (const dirent* ent = readdir(dir)) {
      if (count_ >= kMostListed) break;
      if (ent->d_name[0] == '.') continue;
      // As espeak-ng's stat() sees it: links followed; a regular file's
      // length shows as bytes read.
      bool directory = ent->d_type == DT_DIR, file = ent->d_type == DT_REG;
      if (!directory && !file) {
        struct stat st {};
        if (fstatat(fd, ent->d_name, &st, 0) != 0) continue;
        directory = S_ISDIR(st.st_mode);
        file = !directory && st.st_size > 0;
      }
      if (directory) {
        const int sub = openat(fd, ent->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (sub >= 0) Walk(sub, path + ent->d_name + "/", prefix + ent->d_name + "/");
      } else if (file && names_only_) {
        ++count_;
        listed_(prefix + ent->d_name, "", path + ent->d_name);
      } else if (file && ReadAll(fd, ent->d_name, &text_) && !text_.empty() && ReadListed(text_, &name_)) {
        ++count_;
        const std::string id = prefix + ent->d_name;
        listed_(id, name_.empty() ? id : name_, path + ent->d_name);
      }
    }
    closedir(dir);
  }

  bool names_only_;
  Listed listed_;
  size_t count_ = 0;
  std::string text_, name_;
};

enum class Load { kNoFile, kLoads, kMbrola };

// Loading the voice file `file` (a name or a listed id): voices/ when it is a
// file there with a length, else lang/.
Load LoadVoiceFile(const std::string& data_dir, std::string file) {
  file = file.substr(0, kVoiceNameBuffer - 1);
  if (file.empty()) file = kDefaultVoiceFile;
  std::string path = data_dir + "/voices/" + file;
  if (!HasLength(AT_FDCWD, path.c_str())) path = data_dir + "/lang/" + file;
  std::string text;
  if (!ReadAll(AT_FDCWD, path.c_str(), &text)) return Load::kNoFile;
  bool mbrola = false;
  ForEachLine(text, kLoadLineBuffer, [&](std::string_view key, std::string_view) { mbrola |= key == "mbrola"; });
  return mbrola ? Load::kMbrola : Load::kLoads;
}

bool EndsWithNoCase(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && strcasecmp(s.c_str() + (s.size() - tail.size()), tail.c_str()) == 0;
}

}  // namespace

VoiceLookup LookUpVoice(const std::string& data_dir, std::string_view name) {
  if (!Plain(name)) return VoiceLookup::kNotFound;
  std::string voice(name.substr(0, kNameBuffer - 1));
  voice = voice.substr(0, voice.find('+'));
  for (char& c : voice) c = char(std::tolower(static_cast<unsigned char>(c)));

  // A voice file of that name.
  switch (LoadVoiceFile(data_dir, voice)) {
    case Load::kLoads: return VoiceLookup::kFound;
    case Load::kMbrola: return VoiceLookup::kAskEngine;
    case Load::kNoFile: break;
  }

  // Else a listed voice: one named so, else one whose id is the name, else
  // one whose id ends in it. espeak-ng takes one of them by its own order;
  // only when they differ in needing MBROLA does that choice matter, and
  // then the engine answers.
  voice = voice.substr(0, kVoiceNameBuffer - 1);
  const std::string last_part = "/" + voice;
  auto answer = [&](const std::vector<std::string>& chosen) {
    for (const std::string& id : chosen)
      if (LoadVoiceFile(data_dir, id) == Load::kMbrola) return VoiceLookup::kAskEngine;
    return VoiceLookup::kFound;
  };

  // First by the files' names alone, reading only the files named so: one
  // found there is the answer. (A listed name could only take precedence
  // over it with an MBROLA voice's "name" line equal to another voice's
  // file name; espeak-ng's data has none.)
  std::vector<std::string> by_id, by_last_part;
  std::string text, listed_name;
  VoiceList names(true, [&](const std::string& id, const std::string&, const std::string& path) {
    const bool same = strcasecmp(voice.c_str(), id.c_str()) == 0;
    if (!same && !EndsWithNoCase(id, last_part)) return;
    if (!ReadAll(AT_FDCWD, path.c_str(), &text) || !ReadListed(text, &listed_name)) return;
    (same ? by_id : by_last_part).push_back(id);
  });
  names.Walk(data_dir + "/voices");
  names.Walk(data_dir + "/lang");
  if (!names.full()) {
    if (!by_id.empty()) return answer(by_id);
    if (!by_last_part.empty()) return answer(by_last_part);
  }

  // Else every voice file read, as espeak-ng lists them.
  std::vector<std::string> by_name;
  by_id.clear();
  by_last_part.clear();
  VoiceList list(false, [&](const std::string& id, const std::string& listed_name, const std::string&) {
    if (strcasecmp(voice.c_str(), listed_name.c_str()) == 0)
      by_name.push_back(id);
    else if (strcasecmp(voice.c_str(), id.c_str()) == 0)
      by_id.push_back(id);
    else if (EndsWithNoCase(id, last_part))
      by_last_part.push_back(id);
  });
  list.Walk(data_dir + "/voices");
  list.Walk(data_dir + "/lang");
  const std::vector<std::string>& chosen = !by_name.empty() ? by_name : !by_id.empty() ? by_id : by_last_part;
  if (chosen.empty()) return VoiceLookup::kNotFound;
  return answer(chosen);
}

}  // namespace platform
