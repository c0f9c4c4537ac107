// The voice code on an in-memory run and the fake clock: the answered check
// call, the entry's tries and time, the ends that cut it short, and the
// start-up settings.
#include "door/voice_code.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "door/dial_check.h"
#include "door/test_run.h"
#include "door/voice_entry.h"
#include "tools/bbsfixture/bbsfixture.h"

namespace door {
namespace {

// kCode must have as many digits as the VoiceCodeDigits set with it, here 4, because the entry
// takes no more digits than that.
constexpr const char* kNumber = "01632960731";
constexpr const char* kCode = "4711";

using Lines = std::vector<std::string>;

// Runs the whole DialCheck against a fake modem, caller and clock. Key presses and line events are
// queued with their times before RunUntilEnd, which then plays them out. Tests that need a second
// run replace t_ and repeat the set-up by hand.
class VoiceCode : public ::testing::Test {
 protected:
  // The code is put straight into the run, without ReadVoiceCodeSettings, so its value is known.
  // run.VoicePrompt is not set here, so no speech is made; what the modem reports as its reading
  // decides whether the entry starts.
  void SetUp() override {
    home_ = bbsfixture::MakeTempDir("calprv_voice");
    t_ = std::make_unique<TestRun>(home_);
    t().run.DialNumber = kNumber;
    t().run.VoiceCodeDigits = 4;
    t().run.VoiceCode = kCode;
    t().run.Config.FailureAction = 0;
    t().modem.OnDial("CONNECT", 1000);
  }
  void TearDown() override { bbsfixture::RemoveTree(home_); }
  TestRun& t() { return *t_; }
  // The log from the dial to the answer's reading.
  static Lines Answered(Lines then) {
    Lines lines{std::string("Dialling ") + kNumber, "Modem response = CONNECT",
                std::string("Voice code read to ") + kNumber};
    lines.insert(lines.end(), then.begin(), then.end());
    return lines;
  }
  // The reason stands before the FAILED line because TakeVoiceCode logs it and returns, and only
  // then does the dial check fail the caller.
  static Lines Rejected(const std::string& why) {
    return Answered({why, std::string(kNumber) + " FAILED!", "Configuration specifies no action",
                     "User Test Caller has been rejected"});
  }
  // Keys `after_ms` from the start of the run (the answer comes within 5 s).
  void Keys(std::string_view keys, uint64_t after_ms = 5000) { t().caller.Arrive(keys, after_ms); }
  // Looks for the code anywhere inside a line. The dialled number, which is logged, must therefore
  // not contain kCode, or the search would report it.
  bool LogHoldsCode() const {
    for (const std::string& l : t_->log.lines)
      if (l.find(kCode) != std::string::npos) return true;
    return false;
  }

  std::string home_;
  std::unique_ptr<TestRun> t_;
};

TEST_F(VoiceCode, RightCodeAcceptsAsABusyLineDoesAndHangsUp) {
  Keys("4711\r");
  EXPECT_EQ(t().RunUntilEnd(DialCheck), 0);
  EXPECT_EQ(t().log.lines, Answered({"Voice code entered correctly", "User Test Caller has been accepted"}));
  EXPECT_EQ(t().run.Outcome, Verdict::kAccepted);
  // HangUpCheckCall drops DTR before ShowThankYou ends the run, so the fake modem still shows it
  // low afterwards.
  EXPECT_FALSE(t().modem.dtr) << "the call is hung up";
  EXPECT_TRUE(t().run.VoiceCode.empty()) << "the code is forgotten once used";
  const std::string& screen = t().caller.AllSent();
  EXPECT_NE(screen.find("Your telephone is being answered."), std::string::npos);
  EXPECT_NE(screen.find("Please type the code you hear:"), std::string::npos);
  EXPECT_NE(screen.find("Your number has been validated"), std::string::npos);
}

TEST_F(VoiceCode, NoReadingEndsTheCallAtOnceAndFailsAsAnAnsweredCall) {
  struct Case {
    Line::Reading reading;
    std::string log;
  } const cases[] = {
      {{Line::Reading::kNotSent, "the answer names no usable audio address"},
       "Voice code not sent: the answer names no usable audio address"},
      {{Line::Reading::kNotSent, "the answer refused SRTP"}, "Voice code not sent: the answer refused SRTP"},
      // A line that never says the first packet left.
      {{Line::Reading::kStarting, ""}, "Voice code not sent: the call's audio could not be sent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    // A run that has ended is not used again: each case gets a new TestRun in the same home
    // directory. The reference r holds only until t_ is next assigned.
    TestRun& r = *(t_ = std::make_unique<TestRun>(home_));
    r.run.DialNumber = kNumber;
    r.run.VoiceCodeDigits = 4;
    r.run.VoiceCode = kCode;
    r.run.Config.FailureAction = 0;
    r.modem.OnDial("CONNECT", 1000);
    // For kNotSent the wait ends at the first look. For kStarting it goes on until
    // ReadingStarted's limit of 5000 ms, well before the keys at 20000 ms.
    r.modem.reading = c.reading;
    r.caller.Arrive("4711\r", 20000);  // too late: the code was never read
    EXPECT_EQ(r.RunUntilEnd(DialCheck), 0);
    EXPECT_EQ(r.log.lines, (Lines{std::string("Dialling ") + kNumber, "Modem response = CONNECT", c.log,
                                  std::string(kNumber) + " FAILED!", "Configuration specifies no action",
                                  "User Test Caller has been rejected"}));
    EXPECT_EQ(r.run.Outcome, Verdict::kFailed);
    EXPECT_FALSE(r.modem.dtr) << "the call is hung up";
    EXPECT_TRUE(r.run.VoiceCode.empty());
    // The prompt must not have been sent either: TakeVoiceCode returns before ShowVoiceCodeScreen
    // when there is no reading.
    EXPECT_EQ(r.caller.AllSent().find("Please type the code you hear:"), std::string::npos);
  }
}

TEST_F(VoiceCode, WhatTheLineSaysDuringTheEntryIsLogged) {
  // The note's time is on the clock itself, hence NowMs() is added, while Keys counts from the
  // start of the run. At 7000 ms it falls between the answer and the keys at 8000 ms, so KeyBefore
  // logs it while waiting and it comes before the entry's own line.
  t().modem.later_notes = {{t().clock.NowMs() + 7000, "Voice code read once only: the callee sent no audio"}};
  Keys("4711\r", 8000);
  EXPECT_EQ(t().RunUntilEnd(DialCheck), 0);
  EXPECT_EQ(t().log.lines, Answered({"Voice code read once only: the callee sent no audio",
                                     "Voice code entered correctly", "User Test Caller has been accepted"}));
}

TEST_F(VoiceCode, KeysThatAreNoDigitsAndCorrectionsOnTheWay) {
  // The 'x', the blank and the 'a' are ignored. 4 and 7 are taken, the two backspaces remove both,
  // and 4, 7, 1, 1 then fill the field before Enter.
  Keys("x4 7\b\b471a1\r");
  EXPECT_EQ(t().RunUntilEnd(DialCheck), 0);
  EXPECT_EQ(t().log.lines, Answered({"Voice code entered correctly", "User Test Caller has been accepted"}));
}

TEST_F(VoiceCode, ThreeWrongCodesFailAsAnAnsweredCall) {
  // 1234 and 0000 use two of the three tries. In 47110 the field is full after 4711, so the third
  // try is the right code.
  Keys("1234\r\r0000\r47110\r4711\r");  // an empty entry is no try; the fifth digit is not taken
  EXPECT_EQ(t().RunUntilEnd(DialCheck), 0);
  EXPECT_EQ(t().log.lines, Answered({"Voice code entered correctly", "User Test Caller has been accepted"}));

  TestRun& r = *(t_ = std::make_unique<TestRun>(home_));
  r.run.DialNumber = kNumber;
  r.run.VoiceCodeDigits = 4;
  r.run.VoiceCode = kCode;
  r.run.Config.FailureAction = 0;
  r.modem.OnDial("CONNECT", 1000);
  // The third wrong code ends the entry, so the right code queued behind it must have no effect.
  r.caller.Arrive("1234\r0000\r9999\r4711\r", 5000);
  EXPECT_EQ(r.RunUntilEnd(DialCheck), 0);
  EXPECT_EQ(r.log.lines, Rejected("Wrong voice code entered 3 times"));
  EXPECT_EQ(r.run.Outcome, Verdict::kFailed);
  EXPECT_FALSE(r.modem.dtr);
  const std::string& screen = r.caller.AllSent();
  // The note shows the tries still left, 3 - 1 = 2 after the first wrong code and 1 after the
  // second. The third ends the call without a note.
  EXPECT_NE(screen.find("That is not the code: 2 tries left."), std::string::npos);
  // The shorter note is written over the longer: blanked to its end, so no
  // "t." of "tries left." stays behind it.
  EXPECT_NE(screen.find("That is not the code: 1 try left.  "), std::string::npos);
  // Both runs share the home directory, so a single line shows that the accepted run added nothing
  // and the rejected one added its number once, even with no failure action configured.
  const std::vector<uint8_t> num = bbsfixture::ReadFile(home_ + "/CALPRV.NUM");
  EXPECT_EQ(std::string(num.begin(), num.end()), std::string(kNumber) + "\r\n");
}

TEST_F(VoiceCode, NothingWithinNinetySecondsOfTheAnswer) {
  // Two digits without Enter are no try. The half-filled field is given up when the time runs out.
  Keys("47", 5000);
  Keys("11\r", 200000);  // too late
  // Times below are measured from here, as the fake clock need not begin at zero.
  const uint64_t start = t().clock.NowMs();
  EXPECT_EQ(t().RunUntilEnd(DialCheck), 0);
  EXPECT_EQ(t().log.lines, Rejected("Voice code not entered"));
  // The answer came at 1 s, the keypad's animation done by 3.4 s.
  const uint64_t answered = start + 1000 + 11 * 300;
  // The sum for answered is start + 4300, so the end must lie from start + 1900 up to, but not
  // including, start + 5300, each plus kVoiceCodeEntryMs. The margin allows for not knowing
  // exactly when the entry began.
  EXPECT_GE(t().clock.NowMs(), answered - 2400 + kVoiceCodeEntryMs);
  EXPECT_LT(t().clock.NowMs(), answered + kVoiceCodeEntryMs + 1000);
  EXPECT_FALSE(t().modem.dtr);
}

TEST_F(VoiceCode, TheTelephoneHungUpAfterTheReadingTheCodeStillCounts) {
  // This arrives on the check line, not on the caller's own. The entry loop watches only the
  // caller's carrier, so it goes on waiting and takes the code 11 seconds later.
  t().modem.Arrive("\r\nNO CARRIER\r\n", 9000);
  Keys("4711\r", 20000);
  EXPECT_EQ(t().RunUntilEnd(DialCheck), 0);
  EXPECT_EQ(t().log.lines, Answered({"Voice code entered correctly", "User Test Caller has been accepted"}));
}

TEST_F(VoiceCode, TheCallersCarrierAndLimitsEndTheEntryAsEveryWait) {
  // Here the caller's own connection drops. WatchCaller ends the run from inside the key wait, so
  // no verdict is reached and Outcome stays kNone.
  t().caller.HangUp(20000);
  EXPECT_EQ(t().RunUntilEnd(DialCheck), 0);
  EXPECT_EQ(t().log.lines, Answered({"Lost carrier!"}));
  EXPECT_EQ(t().run.Outcome, Verdict::kNone);

  TestRun& r = *(t_ = std::make_unique<TestRun>(home_));
  r.run.DialNumber = kNumber;
  r.run.VoiceCodeDigits = 4;
  r.run.VoiceCode = kCode;
  // Each key wait starts the idle count afresh, and no key comes here, so the limit of 30 seconds
  // is reached before the time for the entry is up.
  r.run.ConfigRa.SetInactivityLimit(30);
  r.modem.OnDial("CONNECT", 1000);
  EXPECT_EQ(r.RunUntilEnd(DialCheck), 0);
  // The first three lines are the dial, the response and the reading, so the time-out is at index
  // 3. The size is checked first because that index must exist.
  ASSERT_GE(r.log.lines.size(), 4u);
  EXPECT_EQ(r.log.lines[3], "User inactivity time-out");
}

TEST_F(VoiceCode, OffTheAnsweredCallFailsAtOnceAsBefore) {
  // The number of digits alone switches the voice code on. run.VoiceCode still holds 4711, yet no
  // reading is logged and the typed keys do not help the caller.
  t().run.VoiceCodeDigits = 0;
  Keys("4711\r");
  EXPECT_EQ(t().RunUntilEnd(DialCheck), 0);
  EXPECT_EQ(t().log.lines, (Lines{std::string("Dialling ") + kNumber, "Modem response = CONNECT",
                                  std::string(kNumber) + " FAILED!", "Configuration specifies no action",
                                  "User Test Caller has been rejected"}));
  EXPECT_EQ(t().caller.AllSent().find("Please type the code"), std::string::npos);
}

// The code is in no log line, and the sysop's screen gets stars for the
// digits typed (the caller's own screen shows him what he types).
TEST_F(VoiceCode, TheCodeIsNeverLogged) {
  Keys("4711\r");
  EXPECT_EQ(t().RunUntilEnd(DialCheck), 0);
  EXPECT_FALSE(LogHoldsCode());
}

// The environment belongs to the whole process, so the variables are removed after each test and
// cannot reach the next.
class VoiceSettings : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* v : {"CALPRV_VOICE_CODE", "CALPRV_VOICE", "FOSSIL_COM3"}) unsetenv(v);
  }
};

// The rows also settle the order of the checks: the code's value, then the line, then the voice.
// "x" on a sim: line is reported as a bad value, and with no code set neither the line nor the
// voice is examined.
TEST_F(VoiceSettings, StartUpTakesTheSettingsOrEndsNamingWhatIsWrong) {
  struct Case {
    const char* code;     // nullptr: unset
    const char* voice;
    const char* binding;
    int digits;           // taken, or -1: the start-up ends
    std::string log;      // the first log line of that end
  } const cases[] = {
      {nullptr, nullptr, "sim:BUSY", 0, ""},
      {nullptr, "klingon", "sim:BUSY", 0, ""},  // no voice code: the voice is not looked at
      {"6", nullptr, "sip:door@127.0.0.1;secret=/x", 6, ""},
      {"4", "de", "sip:door@127.0.0.1;secret=/x", 4, ""},
      {"9", nullptr, "sip:door@127.0.0.1", -1, "CALPRV_VOICE_CODE must be a number of digits from 4 to 8, not \"9\""},
      {"x", nullptr, "sim:BUSY", -1, "CALPRV_VOICE_CODE must be a number of digits from 4 to 8, not \"x\""},
      {"6", nullptr, "sim:BUSY", -1, "CALPRV_VOICE_CODE needs a sip: check line (FOSSIL_COM3 is not one)"},
      {"6", nullptr, nullptr, -1, "CALPRV_VOICE_CODE needs a sip: check line (FOSSIL_COM3 is not one)"},
      {"6", "xx-none", "sip:door@127.0.0.1", -1, "CALPRV_VOICE: espeak-ng has no voice \"xx-none\""},
      {"6", "en;rm -rf", "sip:door@127.0.0.1", -1, "CALPRV_VOICE is not the name of a voice: \"en;rm -rf\" (a name is letters, digits, - + and _)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code ? c.code : "-") + " " + (c.voice ? c.voice : "-"));
    // A null must remove the variable, since setenv needs a string. It also clears what the row
    // before has set.
    auto set = [](const char* name, const char* v) { v ? setenv(name, v, 1) : unsetenv(name); };
    set("CALPRV_VOICE_CODE", c.code);
    set("CALPRV_VOICE", c.voice);
    set("FOSSIL_COM3", c.binding);
    TestRun r;
    // Ports count from 0 but the variables from 1, so port 2 is bound by FOSSIL_COM3.
    r.run.ModemPort = 2;
    // An empty result means the function returned and the run goes on; a value means it ended the
    // run.
    const std::optional<int> end = r.RunUntilEnd(ReadVoiceCodeSettings);
    if (c.digits >= 0) {
      EXPECT_EQ(end, std::nullopt);
      EXPECT_EQ(r.run.VoiceCodeDigits, c.digits);
      EXPECT_EQ(r.run.VoiceCode.size(), size_t(c.digits));
      EXPECT_TRUE(r.log.lines.empty());
    } else {
      EXPECT_NE(end, std::nullopt);
      EXPECT_EQ(r.log.lines, (Lines{c.log, "Callprover exiting to BBS..."}));
      // The settings are stored only after every check has passed, so a failed start-up leaves the
      // digits at 0.
      EXPECT_EQ(r.run.VoiceCodeDigits, 0);
    }
  }
}

TEST_F(VoiceSettings, TheCheckLineGetsTheMakerOfTheReadingWhichIsMadeOnceWhenAsked) {
  TestRun r;
  r.run.VoiceCodeDigits = 5;
  r.run.VoiceCode = "90210";
  r.run.Voice = "en";
  // Lets the fake line accept the maker. The second run below leaves this at its default and is
  // refused.
  r.modem.has_voice = true;
  EXPECT_EQ(r.RunUntilEnd(PrepareVoicePrompt), std::nullopt);
  // Nothing is spoken yet: the line has the maker, the reading is made when
  // the line first asks (the call rings), once.
  ASSERT_TRUE(r.modem.voice_maker);
  EXPECT_FALSE(r.modem.voice_prompt);
  ASSERT_TRUE(r.run.VoicePrompt);
  EXPECT_FALSE(r.run.VoicePrompt->Started());
  // Asks as the line does when the call rings. The maker holds only a weak pointer to the job, so
  // run.VoicePrompt must still be alive here to get a valid future.
  fossil::VoicePromptFuture reading = r.modem.voice_maker();
  ASSERT_TRUE(reading.valid());
  // Waits for the speech thread. The future is shared, so get() may be called again; a null
  // pointer would mean the speech failed.
  ASSERT_TRUE(reading.get());
  EXPECT_GT(reading.get()->size(), size_t(8000 * 3));  // phrase, five digits and pauses
  // Compares pointers, not samples: the second request must return the very same reading, not an
  // equal one made anew.
  EXPECT_EQ(r.modem.voice_maker().get(), reading.get());
  EXPECT_EQ(r.run.VoicePrompt->Error(), "");
  EXPECT_EQ(r.modem.voice_seconds, kVoicePromptSeconds);

  // A line that cannot speak ends the start-up, so the caller is not asked later for a code nobody
  // reads out.
  TestRun mute;
  mute.run.VoiceCodeDigits = 5;
  mute.run.VoiceCode = "90210";
  EXPECT_NE(mute.RunUntilEnd(PrepareVoicePrompt), std::nullopt);
  ASSERT_FALSE(mute.log.lines.empty());
  EXPECT_EQ(mute.log.lines[0], "CALPRV_VOICE_CODE: the check line on port 3 cannot speak");
}

}  // namespace
}  // namespace door
