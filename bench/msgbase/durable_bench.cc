// What durable writes cost on a real disk: one writer storing notes one
// after the other into a Hudson and a JAM base, reading them all back, a
// number appended to CALPRV.NUM and a drop file replaced. Prints the time
// of each as the median of its rounds, per operation.
//
//   msgbase_durable_bench [directory] [notes]   (default: /var/tmp, 200)
//
// The directory should be on the disk the BBS uses: on tmpfs (/dev/shm) a
// sync costs nothing and the figures say nothing about it.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "door/bad_numbers.h"
#include "msgbase/hudson_base.h"
#include "msgbase/jam_base.h"
#include "os/file.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Stores `notes` notes one at a time, each timed; then reads every note's
// header and text once. Gives false when a write fails.
bool Notes(msgbase::MessageBase& b, int notes, double* write_ms, double* read_ms) {
  std::vector<double> each;
  for (int i = 0; i < notes; ++i) {
    b.StartMessage();
    b.SetFrom("Bench Writer");
    b.SetTo("Sysop");
    b.SetSubject("Note " + std::to_string(i));
    b.SetLocal(true);
    b.SetPrivate(true);
    for (int line = 0; line < 6; ++line) b.AddLine(std::string(70, char('a' + line)));
    auto t0 = Clock::now();
    if (b.WriteMessage() != 0) return false;
    each.push_back(Ms(t0));
  }
  *write_ms = Median(each);
  auto t0 = Clock::now();
  int seen = 0;
  for (b.SeekFrom(0); b.SeekFound(); b.SeekNext()) {
    b.ReadHeader();
    b.ReadText();
    while (!b.TextEnded()) b.ReadTextLine(79);
    ++seen;
  }
  *read_ms = seen > 0 ? Ms(t0) / seen : 0;
  return seen == notes;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root = argc > 1 ? argv[1] : "/var/tmp";
  const int notes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
  std::string tmpl = root + "/calprv-durable-XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = tmpl;
  bool ok = true;

  double hw = 0, hr = 0, jw = 0, jr = 0;
  {
    msgbase::HudsonMessageBase b;
    b.SetPath("001" + dir);
    ok = b.OpenBase() == 0 && Notes(b, notes, &hw, &hr) && ok;
    b.CloseBase();
  }
  {
    msgbase::JamMessageBase b;
    b.SetPath(dir + "/area");
    ok = b.CreateBase(0, 0) == 0 && b.OpenBase() == 0 && Notes(b, notes, &jw, &jr) && ok;
    b.CloseBase();
  }

  // A list of a thousand numbers, each append a new one.
  std::vector<double> appends;
  const std::string list = dir + "/CALPRV.NUM";
  for (int i = 0; i < notes; ++i) {
    auto t0 = Clock::now();
    ok = door::AppendUniqueLine(list, "0163296" + std::to_string(1000 + i)) && ok;
    appends.push_back(Ms(t0));
  }

  // A DOOR.SYS-sized drop file given new content each round.
  std::vector<double> rewrites;
  const std::string drop = dir + "/DOOR.SYS";
  std::string content(1500, 'x');
  {
    platform::File f;
    ok = f.Create(drop) == 0 && f.Write(content.data(), content.size()) == 0 && f.Close() == 0 && ok;
  }
  for (int i = 0; i < notes; ++i) {
    content[size_t(i) % content.size()] = char('a' + i % 26);
    auto t0 = Clock::now();
    ok = platform::RewriteFile(drop, content.data(), content.size()) == 0 && ok;
    rewrites.push_back(Ms(t0));
  }

  std::printf("durable writes under %s, median of %d:\n", root.c_str(), notes);
  std::printf("  Hudson note written   %8.3f ms   read back %8.3f ms\n", hw, hr);
  std::printf("  JAM note written      %8.3f ms   read back %8.3f ms\n", jw, jr);
  std::printf("  CALPRV.NUM append     %8.3f ms\n", Median(appends));
  std::printf("  DOOR.SYS replaced     %8.3f ms\n", Median(rewrites));
  if (!ok) std::printf("  (SOME OPERATIONS FAILED)\n");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return ok ? 0 : 1;
}
