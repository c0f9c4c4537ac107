// The check line's limits in calpcfg: the Check line dialog's Limits window
// driven by keys on a scripted terminal (today's use shown, a budget typed
// and written to CALPRV.LINE, a bad value refused with the door's reason),
// and the fields into settings.
#include <time.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "cfgapp/config_application.h"
#include "cfgapp/tools.h"
#include "config/config_record.h"
#include "door/use_file.h"
#include "os/clock.h"
#include "tools/bbsfixture/bbsfixture.h"
#include "tui/keys.h"
#include "tui/scripted_terminal.h"

namespace cfgapp {
namespace {

using Bytes = std::vector<uint8_t>;
using tui::key::Alt;

// Stands in for the file layer so that CALPRV.CFG lives in memory; the path is ignored. Probe
// always succeeds, so LoadConfig never takes its NO_CONFIG or read-only branch and shows no box
// there that would swallow the first scripted keys.
struct Store : ConfigStore {
  Bytes file;
  bool Probe(const std::string&, uint64_t* size) override {
    *size = file.size();
    return true;
  }
  bool Exists(const std::string&) override { return true; }
  bool ReadRecord(const std::string&, size_t n, Bytes* out) override {
    *out = Bytes(file.begin(), file.begin() + std::min(n, file.size()));
    return file.size() >= n;
  }
  bool WriteRecord(const std::string&, const uint8_t* data, size_t n) override {
    file = Bytes(data, data + n);
    return true;
  }
};

class LimitsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = bbsfixture::MakeTempDir("calpcfg_limits");
    config::ConfigRecord r;
    config::SetDefaults(&r, home_);
    r.ComPort.assign_clean("2");
    auto a = r.ToBytes();
    // A whole record of the current size makes start-up silent: it is neither converted nor
    // reported as cut.
    store_.file.assign(a.begin(), a.end());
    // Unlike the record, the line file is a real one in the temporary directory, so the tests can
    // compare its text afterwards.
    Write("CALPRV.LINE", "FOSSIL_COM2=sip:door@127.0.0.1\n");
    // Cleared so that values inherited from the shell running the tests cannot affect the result.
    for (const char* v : {"CALPRV_DIAL_KINDS", "CALPRV_REGION", "CALPRV_NUMBER_CALLS", "CALPRV_USER_CALLS",
                          "CALPRV_DAY_CALLS", "CALPRV_DAY_VOICE_SECONDS", "FOSSIL_COM2"})
      unsetenv(v);
  }
  void TearDown() override { bbsfixture::RemoveTree(home_); }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(home_ + name, std::ios::binary | std::ios::trunc) << text;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(home_ + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The keys must be queued before this call, since the application takes its input from the
  // script while it runs.
  void Run() {
    ConfigApplication app(&term_, &store_, home_);
    app.StartUp();
    app.Run();
  }
  // Tools, Check line..., Limits...
  void OpenLimits() {
    // Only queues keys, so it has to come before the keys meant for the window. Enter takes the
    // first item of the Tools menu, Check line.
    term_.PushKey(Alt('t'));
    term_.PushKey(tui::key::kEnter);
    term_.PushKey(Alt('i'));
  }

  std::string home_;
  tui::ScriptedTerminal term_;
  Store store_;
};

TEST_F(LimitsWindow, ShowsTodaysUseAndWritesABudgetToTheLineFile) {
  const door::UseTime now = door::UseTimeAt(int64_t(time(nullptr)));
  platform::FakeClock clock;
  const door::Budgets sip{.number_calls = 2, .user_calls = 3, .day_calls = 100, .day_voice_seconds = 1800};
  // One call is put in the count beforehand, which gives the window its 1 call, 1 user name and 1
  // number. The line file sets no budgets, so the 100 and 1800 expected below are what the window
  // shows for a sip line by default.
  ASSERT_EQ(door::TakeCall(home_ + "CALPRV.USE", sip, now, "John Caller", "01212345678", 0, clock).status,
            door::TakeResult::Status::kTaken);
  OpenLimits();
  term_.PushKey(Alt('a'));  // Calls a day
  term_.PushText("20");
  term_.PushKey(tui::key::kEnter);  // the Limits window's OK
  term_.PushKey(tui::key::kEnter);  // the Check line dialog's OK
  // No answer to "Save changes?" is queued: the limits go to CALPRV.LINE, not into the record that
  // question is about.
  term_.PushKey(tui::key::kAltX);
  Run();
  EXPECT_TRUE(term_.EverShowed("Check Line Limits")) << (term_.history().empty() ? "" : term_.history().back());
  EXPECT_TRUE(term_.EverShowed("Today, " + now.day + ": 1 check call of 100,"));
  EXPECT_TRUE(term_.EverShowed("0 s of voice code of 1800;"));
  EXPECT_TRUE(term_.EverShowed("1 user names, 1 numbers called in the last hour."));
  // The new setting must directly follow the old line, which shows that saving keeps the device
  // entry.
  EXPECT_EQ(Read("CALPRV.LINE").find("FOSSIL_COM2=sip:door@127.0.0.1\nCALPRV_DAY_CALLS=20\n") == std::string::npos,
            false)
      << Read("CALPRV.LINE");
}

TEST_F(LimitsWindow, ABadValueIsRefusedWithTheDoorsReason) {
  OpenLimits();
  term_.PushKey(Alt('n'));  // Calls to a number an hour
  term_.PushText("two");
  term_.PushKey(tui::key::kEnter);  // refused
  term_.PushKey(tui::key::kEnter);  // the error box
  term_.PushKey(tui::key::kEsc);    // the Limits window, unchanged
  term_.PushKey(tui::key::kEsc);    // the Check line dialog
  term_.PushKey(tui::key::kAltX);
  Run();
  EXPECT_TRUE(term_.EverShowed("CALPRV_NUMBER_CALLS must be a whole number"));
  // The whole file is compared, so a refused value may not leave even a partial change.
  EXPECT_EQ(Read("CALPRV.LINE"), "FOSSIL_COM2=sip:door@127.0.0.1\n");
}

TEST(LimitFields, IntoSettingsCheckedAsTheDoorChecksThem) {
  LineFields f;
  f.kind = 2;
  f.device = "BUSY";
  // Position decides the setting: 0 is the dial kinds, 1 the region, 4 the calls a day. Empty
  // fields yield no setting, while "0" is a value and is kept, so six fields give three limits
  // after the device.
  f.limits = {"fixed,mobile", "de", "", "", "0", ""};
  std::vector<settings::LineSetting> out;
  EXPECT_EQ(SettingsOfFields(f, "FOSSIL_COM2", &out), "");
  EXPECT_EQ(out, (std::vector<settings::LineSetting>{{"FOSSIL_COM2", "sim:BUSY"},
                                                      {"CALPRV_DIAL_KINDS", "fixed,mobile"},
                                                      {"CALPRV_REGION", "de"},
                                                      {"CALPRV_DAY_CALLS", "0"}}));
  f.limits = {"cheap"};
  // rfind with position 0 matches only at the start, so the rest of the message may change freely.
  EXPECT_EQ(SettingsOfFields(f, "FOSSIL_COM2", &out).rfind("CALPRV_DIAL_KINDS: \"cheap\" is no kind of number", 0),
            0u);
  // The kinds are left empty so that the check gets as far as the region.
  f.limits = {"", "XX"};
  EXPECT_EQ(SettingsOfFields(f, "FOSSIL_COM2", &out).rfind("CALPRV_REGION: \"XX\"", 0), 0u);
}

TEST(LimitFields, TodaysUseAgainstTheBudgets) {
  const door::UseTime now{1799017200 + 3600, "2027-01-04"};
  door::DayUse use;
  use.day = "2027-01-04";
  use.calls = 12;
  use.voice_seconds = 340;
  use.users = {{"A", 1}, {"B", 2}};
  // Only calls within the last 3600 seconds count: 60 seconds ago is inside, 4000 is outside,
  // hence "1 numbers" from two entries. The users line counts names, so 2 and not 1 + 2.
  use.numbers = {{"01", {now.seconds - 60}}, {"02", {now.seconds - 4000}}};
  door::DialLimitsSetting setting;
  // A zero budget means no limit, so the voice line reads "(no limit)" instead of "of 0".
  setting.limits.budgets = {.number_calls = 2, .user_calls = 3, .day_calls = 100, .day_voice_seconds = 0};
  EXPECT_EQ(TodaysUseLines(use, "", now, setting),
            (std::vector<std::string>{"Today, 2027-01-04: 12 check calls of 100,",
                                      "340 s of voice code (no limit);",
                                      "2 user names, 1 numbers called in the last hour."}));
  use.day = "2027-01-03";  // yesterday's counts
  EXPECT_EQ(TodaysUseLines(use, "", now, setting)[0], "Today, 2027-01-04: 0 check calls of 100,");
  // An error reading the count replaces every line, even though the use passed in holds numbers.
  EXPECT_EQ(TodaysUseLines(use, "CALPRV.USE is damaged", now, setting),
            std::vector<std::string>{"CALPRV.USE is damaged"});
  setting.limits.budgets = {};
  EXPECT_EQ(TodaysUseLines(use, "", now, setting),
            std::vector<std::string>{"No budget is set: the door keeps no count."});
  // The budgets are still empty here, so this also shows that a settings error comes before the
  // "No budget is set" line.
  setting.error = "CALPRV_REGION is not set";
  EXPECT_EQ(TodaysUseLines(use, "", now, setting),
            std::vector<std::string>{"The door would refuse: CALPRV_REGION is not set"});
}

}  // namespace
}  // namespace cfgapp
