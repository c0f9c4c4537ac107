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

bool IsDirectory(int dir_fd, const char* path) {
  struct stat st {};
  return fstatat(dir_fd, path, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// The whole of a file opened for reading; a directory opens and reads as
// nothing, as it does for espeak-ng.
bool ReadAll(int dir_fd, const char* path, std::string* text) {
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

struct Listed {
  std::string id;    // path under voices/ or lang/
  std::string name;  // its "name" line, else its id
};

// A voice file's place in the list: only with a "language" line.
bool ReadListed(std::string_view text, std::string id, Listed* out) {
  bool language = false;
  std::string name;
  ForEachLine(text, kListLineBuffer, [&](std::string_view key, std::string_view rest) {
    if (key == "language") {
      language = true;
    } else if (key == "name") {
      while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
      name = std::string(rest.substr(0, kListedNameBuffer - 1));
    }
  });
  if (!language) return false;
  out->name = name.empty() ? id : name;
  out->id = std::move(id);
  return true;
}

void ListVoices(int dir_fd, const std::string& prefix, std::vector<Listed>* list) {
  DIR* dir = fdopendir(dir_fd);
  if (!dir) {
    close(dir_fd);
    return;
  }
  while (const dirent* ent = readdir(dir)) {
    if (list->size() >= kMostListed) break;
    if (ent->d_name[0] == '.') continue;
    const int fd = dirfd(dir);
    if (IsDirectory(fd, ent->d_name)) {
      const int sub = openat(fd, ent->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (sub >= 0) ListVoices(sub, prefix + ent->d_name + "/", list);
    } else if (HasLength(fd, ent->d_name)) {
      std::string text;
      Listed v;
      if (ReadAll(fd, ent->d_name, &text) && ReadListed(text, prefix + ent->d_name, &v)) list->push_back(std::move(v));
    }
  }
  closedir(dir);
}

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
  // one whose id ends in it.
  std::vector<Listed> list;
  for (const char* part : {"voices", "lang"}) {
    const int fd = open((data_dir + "/" + part).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) ListVoices(fd, "", &list);
  }
  voice = voice.substr(0, kVoiceNameBuffer - 1);
  const std::string last_part = "/" + voice;
  std::vector<const Listed*> by_name, by_id, by_last_part;
  for (const Listed& v : list) {
    if (strcasecmp(voice.c_str(), v.name.c_str()) == 0)
      by_name.push_back(&v);
    else if (strcasecmp(voice.c_str(), v.id.c_str()) == 0)
      by_id.push_back(&v);
    else if (EndsWithNoCase(v.id, last_part))
      by_last_part.push_back(&v);
  }
  const std::vector<const Listed*>& chosen = !by_name.empty() ? by_name : !by_id.empty() ? by_id : by_last_part;
  if (chosen.empty()) return VoiceLookup::kNotFound;
  // espeak-ng takes one of them by its own order; only when they differ in
  // needing MBROLA does that choice matter, and then the engine answers.
  for (const Listed* v : chosen)
    if (LoadVoiceFile(data_dir, v->id) == Load::kMbrola) return VoiceLookup::kAskEngine;
  return VoiceLookup::kFound;
}

}  // namespace platform
