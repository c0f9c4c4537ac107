// Nodes posting at once: 1, 4, 16 and 64 processes each storing one note in
// the same base (Hudson, JAM) or adding one number to the same CALPRV.NUM,
// all started together. Printed against the floor of the same work done
// one after another by one process in the same run: the longest time a
// node took from the start to its note stored, as a ratio to that
// serialized work (goal: at most 2x at 64 nodes), and whether every note
// (every number) is there exactly once.
//
//   msgbase_nodes_bench [directory] [list entries]
//   (default: /dev/shm, else /tmp; 100000 entries in CALPRV.NUM)
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "door/bad_numbers.h"
#include "msgbase/hudson_base.h"
#include "msgbase/jam_base.h"

namespace {

double NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

enum class Kind { kHudson, kJam, kNumbers };

const char* Name(Kind k) { return k == Kind::kHudson ? "Hudson" : k == Kind::kJam ? "JAM" : "CALPRV.NUM"; }

struct Target {
  Kind kind;
  std::string path;  // the base's path as the door gives it, or the list
};

// A fresh base or list in `dir`.
Target Make(Kind kind, const std::string& dir, long entries) {
  std::filesystem::create_directories(dir);
  if (kind == Kind::kHudson) {
    msgbase::HudsonMessageBase b;
    b.SetPath("001" + dir + "/");
    if (b.OpenBase() != 0) std::exit(1);
    b.CloseBase();
    return {kind, "001" + dir + "/"};
  }
  if (kind == Kind::kJam) {
    msgbase::JamMessageBase b;
    b.SetPath(dir + "/area");
    if (b.CreateBase(0, 0) != 0) std::exit(1);
    return {kind, dir + "/area"};
  }
  std::ofstream out(dir + "/CALPRV.NUM", std::ios::binary);
  for (long k = 0; k < entries; ++k) out << "0" << (7000000000L + k * 7) << "\r\n";
  return {kind, dir + "/CALPRV.NUM"};
}

std::string Subject(int node) { return "Note of node " + std::to_string(node); }
std::string Number(int node) { return "0161" + std::to_string(4960000 + node); }

// What one node of the door does: a note as PostMessage stores it, or a
// rejected number screened and then added.
bool Work(const Target& t, int node) {
  if (t.kind == Kind::kNumbers) {
    door::BadNumberScan seen = door::ScanBadNumberList(t.path, Number(node), true);
    return door::AppendUniqueLine(t.path, Number(node), &seen);
  }
  std::unique_ptr<msgbase::MessageBase> b;
  if (t.kind == Kind::kHudson) {
    b = msgbase::HudsonMessageBase::New();
  } else {
    b = msgbase::JamMessageBase::New();
  }
  b->SetPath(t.path);
  if (b->OpenBase() != 0) return false;
  b->StartMessage();
  b->SetFrom("Caller " + std::to_string(node));
  b->SetTo("The Sysop");
  b->SetSubject(Subject(node));
  b->SetLocal(true);
  b->SetPrivate(true);
  for (int line = 0; line < 4; ++line) b->AddLine(std::string(60, char('a' + line)));
  bool ok = b->WriteMessage() == 0;
  ok = b->CloseBase() == 0 && ok;
  return ok;
}

// Every node's note (number) there exactly once, and nothing else.
bool EveryOneOnce(const Target& t, int nodes) {
  std::map<std::string, int> seen;
  if (t.kind == Kind::kNumbers) {
    std::ifstream in(t.path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("0161", 0) == 0) ++seen[line];
    }
    for (int k = 0; k < nodes; ++k)
      if (seen[Number(k)] != 1) return false;
    return seen.size() == size_t(nodes);
  }
  std::unique_ptr<msgbase::MessageBase> b;
  if (t.kind == Kind::kHudson) {
    b = msgbase::HudsonMessageBase::New();
  } else {
    b = msgbase::JamMessageBase::New();
  }
  b->SetPath(t.path);
  if (b->OpenBase() != 0) return false;
  int count = 0;
  for (b->SeekFrom(1); b->SeekFound(); b->SeekNext()) {
    b->ReadHeader();
    ++seen[b->GetSubject()];
    ++count;
  }
  b->CloseBase();
  for (int k = 0; k < nodes; ++k)
    if (seen[Subject(k)] != 1) return false;
  return count == nodes;
}

struct Result {
  double serial_ms = 0;
  double longest_ms = 0;
  bool serial_ok = true;
  bool ok = true;
};

Result Measure(Kind kind, const std::string& root, int nodes, long entries, int round) {
  Result r;
  const std::string tag = std::string(Name(kind)) + "-" + std::to_string(nodes) + "-" + std::to_string(round);
  // The floor: the same notes one after another, from one process.
  Target serial = Make(kind, root + "/serial-" + tag, entries);
  const double s0 = NowMs();
  for (int k = 0; k < nodes; ++k) r.serial_ok = Work(serial, k) && r.serial_ok;
  r.serial_ms = NowMs() - s0;
  r.serial_ok = r.serial_ok && EveryOneOnce(serial, nodes);

  Target shared = Make(kind, root + "/nodes-" + tag, entries);
  int go[2], ready[2], report[2];
  if (pipe(go) != 0 || pipe(ready) != 0 || pipe(report) != 0) std::exit(1);
  std::vector<pid_t> kids;
  for (int k = 0; k < nodes; ++k) {
    pid_t pid = fork();
    if (pid == 0) {
      close(go[1]);
      close(ready[0]);
      close(report[0]);
      (void)!write(ready[1], "r", 1);
      char c;
      (void)!read(go[0], &c, 1);  // every node starts when the pipe closes
      const bool ok = Work(shared, k);
      const double done = NowMs();
      (void)!write(report[1], &done, sizeof done);
      _exit(ok ? 0 : 1);
    }
    kids.push_back(pid);
  }
  close(go[0]);
  close(ready[1]);
  close(report[1]);
  for (int k = 0; k < nodes; ++k) {
    char c;
    if (read(ready[0], &c, 1) != 1) std::exit(1);
  }
  const double start = NowMs();
  close(go[1]);
  for (pid_t pid : kids) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) r.ok = false;
  }
  double done = 0;
  while (read(report[0], &done, sizeof done) == sizeof done) r.longest_ms = std::max(r.longest_ms, done - start);
  close(report[0]);
  close(ready[0]);
  r.ok = r.ok && EveryOneOnce(shared, nodes);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string where = argc > 1 ? argv[1] : (std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp");
  const long entries = argc > 2 ? std::atol(argv[2]) : 100000;
  std::string tmpl = where + "/calprv-nodes-XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string root = tmpl;
  std::printf("nodes posting at once in %s (CALPRV.NUM of %ld entries); best of 3 rounds\n", where.c_str(),
              entries);
  std::printf("%-10s %5s %14s %14s %7s  %s\n", "target", "nodes", "serialized ms", "longest ms", "ratio",
              "every one stored once");
  bool all_ok = true;
  for (Kind kind : {Kind::kHudson, Kind::kJam, Kind::kNumbers}) {
    for (int nodes : {1, 4, 16, 64}) {
      // Best of three of each figure: a loaded machine only adds to them.
      Result best;
      best.serial_ms = best.longest_ms = 1e12;
      bool ok = true;
      for (int round = 0; round < 3; ++round) {
        Result r = Measure(kind, root, nodes, entries, round);
        best.serial_ms = std::min(best.serial_ms, r.serial_ms);
        best.longest_ms = std::min(best.longest_ms, r.longest_ms);
        ok = ok && r.ok && r.serial_ok;
      }
      all_ok = all_ok && ok;
      std::printf("%-10s %5d %14.1f %14.1f %6.2fx  %s%s\n", Name(kind), nodes, best.serial_ms, best.longest_ms,
                  best.longest_ms / best.serial_ms, ok ? "yes" : "NO",
                  nodes == 64 ? "   (goal: ratio <= 2x)" : "");
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return all_ok ? 0 : 1;
}
