// For tests: what a power loss may leave of a directory. The file layer's
// recorder (CALPRV_RECORD_FILE_OPS, os/file.h) logs the changes of an
// operation; CrashStates rebuilds from that log and the directory as it was
// before every state the disk may hold after a crash at any instant:
//
// - a change to a file's content (write, truncation) is on disk once that
//   file has been synced after it; a change to a directory (create, rename,
//   removal) once that directory has been synced after it;
// - of the changes made but not yet on disk, any may be there and any may
//   be missing (whole: writes are not torn), in the order they were made.
//
// The crash is taken just before each sync and after the last change: a
// crash at an earlier instant leaves a state among those (its pending
// changes are a subset). Up to kAllSubsetsUpTo pending changes every subset
// is built; past that, only the subsets that miss or hold at most two of
// them and every prefix, which keeps the count polynomial (and says so in
// the state's description).
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace platform::crash_test {

struct FileOp {
  char op = 0;  // W T C R U S D, as file.h describes
  std::string path;
  uint64_t number = 0;
  std::string data;
};

inline std::vector<FileOp> ReadFileOps(const std::string& log) {
  std::ifstream in(log, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  std::vector<FileOp> ops;
  size_t p = 0;
  auto get = [&](int bytes, uint64_t* v) {
    if (p + size_t(bytes) > all.size()) return false;
    *v = 0;
    for (int i = 0; i < bytes; ++i) *v |= uint64_t(uint8_t(all[p + size_t(i)])) << (8 * i);
    p += size_t(bytes);
    return true;
  };
  while (p < all.size()) {
    FileOp op;
    op.op = all[p++];
    uint64_t n = 0;
    if (!get(4, &n) || p + n > all.size()) break;
    op.path = all.substr(p, n);
    p += n;
    if (!get(8, &op.number) || !get(4, &n) || p + n > all.size()) break;
    op.data = all.substr(p, n);
    p += n;
    ops.push_back(std::move(op));
  }
  return ops;
}

// A directory's regular files (not its subdirectories): full path -> bytes.
using DiskState = std::map<std::string, std::string>;

inline DiskState Snapshot(const std::string& dir) {
  DiskState s;
  DIR* d = opendir(dir.c_str());
  if (!d) return s;
  while (struct dirent* e = readdir(d)) {
    std::string path = dir + "/" + e->d_name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::ifstream in(path, std::ios::binary);
    s[path] = std::string((std::istreambuf_iterator<char>(in)), {});
  }
  closedir(d);
  return s;
}

// Makes `dir`'s regular files those of `state`.
inline void Restore(const DiskState& state, const std::string& dir) {
  for (const auto& [path, bytes] : Snapshot(dir)) unlink(path.c_str());
  for (const auto& [path, bytes] : state) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
  }
}

struct CrashState {
  DiskState files;
  bool after_last_change = false;  // the crash came after the operation ended
  std::string description;         // where the crash came and what was lost
};

constexpr size_t kAllSubsetsUpTo = 12;

namespace crash_detail {

inline std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

inline bool Within(const std::string& path, const std::string& dir) { return DirOf(path) == dir; }

inline void Apply(DiskState* s, const FileOp& op) {
  switch (op.op) {
    case 'W': {
      auto it = s->find(op.path);
      if (it == s->end()) return;  // its creation did not reach the disk
      std::string& bytes = it->second;
      if (bytes.size() < op.number + op.data.size()) bytes.resize(op.number + op.data.size(), '\0');
      bytes.replace(op.number, op.data.size(), op.data);
      return;
    }
    case 'T': {
      auto it = s->find(op.path);
      if (it != s->end()) it->second.resize(op.number, '\0');
      return;
    }
    case 'C': s->emplace(op.path, std::string()); return;
    case 'U': s->erase(op.path); return;
    case 'R': {
      auto it = s->find(op.path);
      if (it == s->end()) return;
      std::string bytes = std::move(it->second);
      s->erase(it);
      (*s)[op.data] = std::move(bytes);
      return;
    }
    default: return;
  }
}

// Whether op j, a sync, makes op i durable.
inline bool Covers(const FileOp& sync, const FileOp& op) {
  if (op.op == 'W' || op.op == 'T') return sync.op == 'S' && sync.path == op.path;
  if (op.op == 'C' || op.op == 'U') return sync.op == 'D' && sync.path == DirOf(op.path);
  if (op.op == 'R') return sync.op == 'D' && sync.path == DirOf(op.data);
  return false;
}

}  // namespace crash_detail

// Every distinct state of `dir` (its regular files) that a crash during
// `ops` may leave, starting from `before`. Changes outside `dir` are left
// out.
inline std::vector<CrashState> CrashStates(const DiskState& before, const std::vector<FileOp>& all_ops,
                                           const std::string& dir) {
  using namespace crash_detail;
  std::vector<FileOp> ops;
  for (const FileOp& op : all_ops) {
    bool in_dir = op.op == 'D' ? op.path == dir : Within(op.path, dir) || (op.op == 'R' && Within(op.data, dir));
    if (in_dir) ops.push_back(op);
  }
  std::vector<CrashState> states;
  std::set<std::pair<bool, DiskState>> seen;
  for (size_t k = 0; k <= ops.size(); ++k) {
    if (k < ops.size() && ops[k].op != 'S' && ops[k].op != 'D') continue;
    std::vector<size_t> pending;
    std::vector<bool> durable(k, false);
    for (size_t i = 0; i < k; ++i) {
      if (ops[i].op == 'S' || ops[i].op == 'D') continue;
      for (size_t j = i + 1; j < k && !durable[i]; ++j) durable[i] = Covers(ops[j], ops[i]);
      if (!durable[i]) pending.push_back(i);
    }
    const size_t p = pending.size();
    std::vector<std::vector<bool>> subsets;  // which pending changes are on disk
    if (p <= kAllSubsetsUpTo) {
      for (uint64_t m = 0; m < (uint64_t(1) << p); ++m) {
        std::vector<bool> on(p);
        for (size_t b = 0; b < p; ++b) on[b] = (m >> b) & 1;
        subsets.push_back(on);
      }
    } else {
      for (size_t a = 0; a <= p; ++a) {
        for (size_t b = a; b <= p; ++b) {
          std::vector<bool> held(p, false), missed(p, true);
          for (size_t x : {a, b})
            if (x < p) held[x] = true, missed[x] = false;
          subsets.push_back(held);
          subsets.push_back(missed);
        }
        std::vector<bool> prefix(p, false);
        for (size_t x = 0; x < a; ++x) prefix[x] = true;
        subsets.push_back(prefix);
      }
    }
    for (const std::vector<bool>& on : subsets) {
      DiskState s = before;
      std::string lost;
      size_t next = 0;
      for (size_t i = 0; i < k; ++i) {
        bool keep = durable[i];
        if (next < p && pending[next] == i) {
          keep = on[next++];
          if (!keep) lost += " " + std::to_string(i) + ops[i].op;
        }
        if (keep) Apply(&s, ops[i]);
      }
      if (!seen.insert({k == ops.size(), s}).second) continue;
      CrashState c;
      c.files = std::move(s);
      c.after_last_change = k == ops.size();
      c.description = "crash before change " + std::to_string(k) + " of " + std::to_string(ops.size()) +
                      (lost.empty() ? std::string(", nothing lost") : ", lost:" + lost) +
                      (p > kAllSubsetsUpTo ? " (bounded subsets)" : "");
      states.push_back(std::move(c));
    }
  }
  return states;
}

// The log as text, for a failure message.
inline std::string Describe(const std::vector<FileOp>& ops) {
  std::string s;
  for (size_t i = 0; i < ops.size(); ++i) {
    s += std::to_string(i) + " " + ops[i].op + " " + ops[i].path;
    if (ops[i].op == 'W') s += " @" + std::to_string(ops[i].number) + " +" + std::to_string(ops[i].data.size());
    if (ops[i].op == 'T') s += " =" + std::to_string(ops[i].number);
    if (ops[i].op == 'R') s += " -> " + ops[i].data;
    s += "\n";
  }
  return s;
}

}  // namespace platform::crash_test
