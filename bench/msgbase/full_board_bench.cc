// A Hudson board filled to its limit by the door's own notes (PostMessage,
// four lines of 70 characters: two text blocks each) until the base
// refuses one: the first warning in the log and at which note it came, the
// refusal as logged and as the caller saw it, every stored note counted in
// the base (none lost silently), and the cost of a note on the full board
// against the floor of a note on the empty one.
//
//   msgbase_full_board_bench [directory]   (default: /dev/shm, else /tmp)
#include <stdlib.h>
#include <time.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "door/sysop_message.h"
#include "door/test_run.h"
#include "msgbase/hudson_base.h"

namespace {

double NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

constexpr int kSample = 500;  // notes timed at each end

}  // namespace

int main(int argc, char** argv) {
  const std::string where = argc > 1 ? argv[1] : (std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp");
  std::string tmpl = where + "/calprv-board-XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = tmpl + "/";
  door::TestRun t;
  t.run.Config.MessageBaseKind = 1;
  t.run.Config.HudsonBoard.set("7");
  t.run.Config.HudsonPath.set(dir);
  const std::array<std::string, 4> lines = {std::string(70, 'a'), std::string(70, 'b'), std::string(70, 'c'),
                                            std::string(70, 'd')};
  long stored = 0, first_warning_at = 0;
  std::string first_warning, refusal_log, refusal_screen;
  double first_ms = 0, last_ms = 0;
  std::vector<double> recent;
  for (long note = 1;; ++note) {
    t.log.lines.clear();
    t.caller.TakeSent();
    const double t0 = NowMs();
    t.RunUntilEnd([&](door::Run& run) { door::PostMessage(run, lines); });
    const double ms = NowMs() - t0;
    bool refused = false;
    for (const std::string& l : t.log.lines) {
      if (l.find("% full:") != std::string::npos && first_warning.empty()) {
        first_warning = l;
        first_warning_at = note;
      }
      if (l.rfind("Could not write", 0) == 0 || l.rfind("Hudson message base full", 0) == 0) {
        refused = true;
        refusal_log += "  log: " + l + "\n";
      }
    }
    if (refused) {
      const std::string sent = t.caller.TakeSent();
      const size_t at = sent.find("Sorry");
      refusal_screen = at == std::string::npos ? "(nothing)" : sent.substr(at, sent.find('\x1b', at) - at);
      break;
    }
    if (t.log.lines.size() > 1 || (t.log.lines.size() == 1 && first_warning_at == 0)) {
      std::fprintf(stderr, "unexpected log at note %ld: %s\n", note, t.log.lines.front().c_str());
      return 1;
    }
    ++stored;
    if (note <= kSample) first_ms += ms;
    recent.push_back(ms);
    if (recent.size() > size_t(kSample)) recent.erase(recent.begin());
    if (note > 40000) {
      std::fprintf(stderr, "no refusal after %ld notes\n", note);
      return 1;
    }
  }
  for (double ms : recent) last_ms += ms;

  msgbase::HudsonMessageBase b;
  b.SetPath("007" + dir);
  long in_base = -1, blocks = -1;
  if (b.OpenBase() == 0) {
    in_base = long(b.ActiveCount());
    b.CloseBase();
  }
  blocks = long(std::filesystem::file_size(dir + "MSGTXT.BBS") / msgbase::kTextBlockSize);

  std::printf("Hudson board filled in %s by the door's two-block notes\n", where.c_str());
  std::printf("notes stored: %ld (in the base: %ld), text blocks: %ld of %u\n", stored, in_base, blocks,
              msgbase::kMaxTextBlocks);
  std::printf("first warning at note %ld: %s\n", first_warning_at, first_warning.c_str());
  std::printf("refused note %ld:\n%s  caller's screen: %s\n", stored + 1, refusal_log.c_str(),
              refusal_screen.c_str());
  std::printf("a note on the empty board (floor): %.3f ms; on the full board: %.3f ms; ratio %.2fx\n",
              first_ms / kSample, last_ms / double(recent.size()),
              (last_ms / double(recent.size())) / (first_ms / kSample));
  const bool ok = in_base == stored && !first_warning.empty() && refusal_screen != "(nothing)";
  std::printf("no note lost silently: %s\n", ok ? "yes" : "NO");
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  return ok ? 0 : 1;
}
