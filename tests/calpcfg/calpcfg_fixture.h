// Shared pieces of the configuration program's end-to-end tests: a fresh
// directory holding a copy of calpcfg (it finds CALPRV.CFG beside its own
// executable), the program on a pseudo-terminal, records built byte by byte
// from the file layout, and screen checks in desktop coordinates.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/rig/cp437.h"
#include "tools/rig/peer.h"
#include "tools/rig/pty_process.h"
#include "tools/rig/screen.h"
#include "tools/rig/temp_dir.h"

namespace calpcfg_test {

// A CALPRV.CFG image, built field by field (independently of config/).
class Record {
 public:
  Record() : bytes_(596, '\0') {}
  explicit Record(std::string bytes) : bytes_(std::move(bytes)) {}
  // The values of a new file, LogFileName = home_dir + "CALPRV.LOG".
  static Record Defaults(const std::string& home_dir);

  Record& str(size_t offset, size_t capacity, const std::string& text);
  Record& word(size_t offset, unsigned value);
  std::string str(size_t offset) const;  // the counted string's text
  unsigned word(size_t offset) const;
  const std::string& bytes() const { return bytes_; }
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
};

// The 315-byte record of the previous version.
std::string V1Record(const std::string& modem_init, const std::string& dial, const std::string& ok,
                     const std::string& no_carrier, const std::string& busy, const std::string& no_dialtone,
                     unsigned warn_on_failure, const std::string& log_file, const std::string& com_port);

// Byte offsets of CALPRV.CFG.
namespace off {
constexpr size_t ModemInit = 0, DialCommand = 81, OkResponse = 162, NoCarrierResponse = 179,
                 NoAnswerResponse = 196, NoDialtoneResponse = 213, BusyResponse = 230, ComPort = 247,
                 VerifyInternational = 249, InternationalPrefix = 251, CountryName = 258, LevelChanges = 299,
                 FailLevel = 301, PassLevel = 307, LeaveMessage = 313, MessageBaseKind = 315, JamBaseName = 317,
                 HudsonPath = 398, HudsonBoard = 479, FailureAction = 483, Reserved = 485,
                 LogModemResponses = 513, LogFileName = 515;
}

// Describes where two records differ ("" when equal), for failure messages.
std::string Diff(const std::string& got, const std::string& want);

// Dialog bounds as the program's tables give them, relative to the desktop.
struct Bounds {
  int left, top, right, bottom;
};

class CalpcfgTest : public ::testing::Test {
 protected:
  CalpcfgTest();

  // Runs calpcfg from `dir_` (or from `dir` when given).
  void Start(const std::string& dir = "");
  rig::PtyProcess& app() { return *app_; }
  std::string home() const { return dir_.path() + "/"; }
  std::string cfgPath() const { return dir_.File("CALPRV.CFG"); }
  std::string cfg() const { return rig::ReadFile(cfgPath()); }
  void writeCfg(const std::string& bytes) const { ASSERT_TRUE(rig::WriteFile(cfgPath(), bytes)); }

  // Screen cell (1-based) of desktop position (x, y) and of position (x, y)
  // inside a dialog at `b`.
  static int Col(int x) { return x + 1; }
  static int Row(int y) { return y + 2; }
  static int Col(const Bounds& b, int x) { return b.left + x + 1; }
  static int Row(const Bounds& b, int y) { return b.top + y + 2; }

  // Waits for `text` on the screen; fails the test with a dump when it does
  // not come.
  ::testing::AssertionResult Shows(const std::string& text);
  // The status line's hint is exactly `hint` (waits for it).
  ::testing::AssertionResult Hint(const std::string& hint);
  // The text `text` at (x, y) of dialog `b`, optionally with attribute `attr`.
  ::testing::AssertionResult TextAt(const Bounds& b, int x, int y, const std::string& text, int attr = -1);
  // A dialog frame at `b`: double lines, close box, centred title, colours of
  // the active frame, and the shadow.
  ::testing::AssertionResult Frame(const Bounds& b, const std::string& title);
  // `text` on the screen, perhaps broken between words over the rows of a
  // box (going on where the next row's text begins).
  ::testing::AssertionResult Says(const std::string& text);
  // The program ends with exit code 0.
  ::testing::AssertionResult Ends();
  // After settling, the screen still shows `text` and the program runs.
  ::testing::AssertionResult StillRunningWith(const std::string& text);

  // Opens a Settings item by keyboard: Alt-S, then the hot letter.
  void OpenSettings(char hot);
  // Presses Alt-X and answers the question on leaving: 'y', 'n' or Esc (0).
  void QuitAnswering(char answer);
  // Waits until the screen stops changing.
  void Settle() { app_->Settle(); }

  rig::TempDir dir_{"calpcfg"};
  // More environment for the next Start.
  std::vector<std::pair<std::string, std::string>> env_;
  std::unique_ptr<rig::PtyProcess> app_;
};

// The dialogs' bounds.
inline constexpr Bounds kModem{21, 1, 60, 20};
inline constexpr Bounds kInternational{10, 4, 68, 18};
inline constexpr Bounds kFailure{11, 2, 68, 20};
inline constexpr Bounds kLogging{17, 5, 61, 15};
inline constexpr Bounds kNoConfig{20, 5, 60, 15};
inline constexpr Bounds kConversion{20, 4, 61, 18};
inline constexpr Bounds kOffConfig{20, 6, 59, 14};
inline constexpr Bounds kBadConfig{20, 6, 59, 14};
inline constexpr Bounds kSaveChanges{20, 7, 60, 14};
inline constexpr Bounds kAbout{20, 4, 58, 19};

}  // namespace calpcfg_test
