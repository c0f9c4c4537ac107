// The caller's terminal and the check modem's primitives, byte for byte,
// over a socket pair bound as the caller's (and the modem's) FOSSIL port.
#include "door/terminal.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "door/caller_port.h"
#include "door/exits.h"
#include "door/modem.h"
#include "door/startup.h"
#include "door/test_run.h"
#include "os/console.h"
#include "port/fossil.h"

namespace door {
namespace {

constexpr uint8_t kCaller = 3;
constexpr uint8_t kModem = 5;
const std::string E = "\x1b";

void Bind(uint8_t port, const std::string& binding) {
  std::string name = "FOSSIL_COM" + std::to_string(unsigned(port) + 1);
  setenv(name.c_str(), binding.c_str(), 1);
}

// A run of the program's own kind: the FOSSIL ports, the monotonic clock.
class ProgramRunTest : public ::testing::Test {
 protected:
  door::Run& R() { return program_->run; }
  void SetInactivityLimit(uint16_t seconds) { R().ConfigRa.SetInactivityLimit(seconds); }
  std::unique_ptr<ProgramRun> program_ = std::make_unique<ProgramRun>();
};

class CallerLine : public ProgramRunTest {
 protected:
  void SetUp() override {
    platform::Console::Init(true);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ours_ = sv[0];
    peer_ = sv[1];
    Bind(kCaller, "fd:" + std::to_string(ours_));
    R().CallerPort = kCaller;
    R().LocalMode = false;
    R().AnsiMode = true;
    R().ExitInfo.SetMinutesLeft(60);
    SetInactivityLimit(300);
    ASSERT_EQ(fossil::Initialize(kCaller), fossil::kInitOk);
    SetColour(R(), 7, 0);  // known BlinkOn / BoldOn: both off
    Sent();
  }
  void TearDown() override {
    R().CallerCharset = Charset::kCp437;
    fossil::Deinitialize(kCaller);
    close(ours_);
    close(peer_);
  }

  // Everything sent to the caller since the last call.
  std::string Sent() {
    fossil::FlushOutput(kCaller);
    std::string got;
    char buf[4096];
    pollfd p{peer_, POLLIN, 0};
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      ssize_t r = read(peer_, buf, sizeof buf);
      if (r <= 0) break;
      got.append(buf, size_t(r));
    }
    return got;
  }

  void Type(const std::string& keys) {
    ASSERT_EQ(write(peer_, keys.data(), keys.size()), ssize_t(keys.size()));
  }

  int ours_ = -1;
  int peer_ = -1;
};

TEST_F(CallerLine, SetColourSendsThePiecesWithBlinkAndBoldResets) {
  struct Step {
    int fg, bg;
    std::string want;
  } steps[] = {
      {15, 7, E + "[1;37;47m"},
      {0, 7, E + "[0;30;47m"},
      {15, 7, E + "[1;37;47m"},
      {7, 0, E + "[0;37;40m"},
      {7, 0, E + "[37;40m"},
      {143, 7, E + "[5;1;37;47m"},
      {15, 7, E + "[0;1;37;47m"},   // blink dropped: reset, bold again
      {9, 1, E + "[34;44m"},        // bold already on
      {4, 4, E + "[0;31;41m"},
      {130, 2, E + "[5;32;42m"},
      {2, 9, E + "[0;32;m"},        // no background piece outside 0..7
  };
  for (const Step& s : steps) {
    SetColour(R(), s.fg, s.bg);
    EXPECT_EQ(Sent(), s.want) << s.fg << "/" << s.bg;
  }
}

TEST_F(CallerLine, WithoutAnsiColourAndCursorSendNothingAndClearIsAFormFeed) {
  R().AnsiMode = false;
  SetColour(R(), 15, 4);
  GotoXY(R(), 14, 17);
  EXPECT_EQ(Sent(), "");
  ClearScreen(R());
  EXPECT_EQ(Sent(), "\x0c");
  Show(R(), Colour(14, 1) + "Hi");
  EXPECT_EQ(Sent(), "Hi");
}

TEST_F(CallerLine, CursorAndClearInAnsi) {
  GotoXY(R(), 14, 17);
  EXPECT_EQ(Sent(), E + "[17;14H");
  GotoXY(R(), 1, 1);
  EXPECT_EQ(Sent(), E + "[1;1H");
  ClearScreen(R());
  EXPECT_EQ(Sent(), E + "[2J" + E + "[H");
}

TEST_F(CallerLine, ShowActsOnControlsAndColourCodes) {
  Show(R(), "");
  EXPECT_EQ(Sent(), "");
  Show(R(), "a\x07" "b\rc");
  EXPECT_EQ(Sent(), "a\x07" "b\r\nc");
  Show(R(), "x\x0cy");
  EXPECT_EQ(Sent(), "x" + E + "[2J" + E + "[Hy");
  Show(R(), Colour(14, 1) + "Hi" + Colour(7, 0));
  EXPECT_EQ(Sent(), E + "[1;33;44mHi" + E + "[0;37;40m");
  Show(R(), std::string("\xDA\xC4\xBF\x08\x0a"));  // box bytes, backspace, line feed unchanged
  EXPECT_EQ(Sent(), "\xDA\xC4\xBF\x08\x0a");
}

TEST_F(CallerLine, BrokenColourCodesAreShownAsTheyStand) {
  const std::string cases[] = {
      "ab\xAA",          // lead byte last
      "ab\xAA" "0",      // one byte short
      "\xAA" "@0",       // foreground byte out of range (64)
      "\xAA" "08",       // background byte out of range (56)
      "\xAA\xC0" "0",    // 192: past the blinking range
      "\xAA\xAA\xAA",
  };
  for (const std::string& text : cases) {
    Show(R(), text);
    EXPECT_EQ(Sent(), text);
  }
  ShowPlain(R(), Colour(14, 1) + "\r\x0c");
  EXPECT_EQ(Sent(), Colour(14, 1) + "^M^L");  // controls from outside as the log shows them
}

TEST_F(CallerLine, ReadLineTakesPrintableBytesUpToTheMaximumWithBackspace) {
  struct Case {
    uint8_t max;
    std::string keys, echo, line;
  } cases[] = {
      {25, "Hello World\r", "Hello World", "Hello World"},
      {5, "abcdefg\r", "abcde", "abcde"},
      {5, "abcdef\x08x\r", "abcde\b \bx", "abcdx"},
      {25, "\x08\x08" "a\r", "a", "a"},                       // backspace on empty: nothing
      {25, "{|}~\x7f\x01\x1b\x09\x0a z\r", " z", " z"},       // 123..127 and below 32 dropped
      {25, "\xAA" "0" "7" "\xFF\r", "07", "07"},              // 170 is never a colour code
      {70, std::string(80, 'x') + "\r", std::string(70, 'x'), std::string(70, 'x')},
      {0, "abc\r", "", ""},
  };
  for (const Case& c : cases) {
    Type(c.keys);
    EXPECT_EQ(ReadLine(R(), c.max), c.line);
    EXPECT_EQ(Sent(), c.echo);
  }
}

TEST_F(CallerLine, KeyAlreadyWaitingSkipsTheLimitChecks) {
  R().ExitInfo.SetMinutesLeft(0);
  SetInactivityLimit(0);
  Type("q");
  uint64_t deadline = 0;
  while (!InputReady(R()) && ++deadline < 2000) fossil::WaitForInput(kCaller, -1, 5);
  EXPECT_TRUE(InputReady(R()));
  EXPECT_TRUE(InputReady(R()));  // consumes nothing
  EXPECT_EQ(GetKey(R()), 'q');
  EXPECT_FALSE(InputReady(R()));
}

// The caller on a UTF-8 terminal: glyphs leave as UTF-8 with the colour,
// cursor and line controls unchanged; his keys come back as code page 437
// bytes, a character split across reads too, bytes that name none dropped.
TEST_F(CallerLine, Utf8CallerGetsGlyphsAndTypesCharacters) {
  R().CallerCharset = Charset::kUtf8;
  Show(R(), std::string("\xDA\xC4") + Colour(15, 7) + "\xF0 \xFE\r");
  EXPECT_EQ(Sent(), "┌─" + E + "[1;37;47m≡ ■\r\n");
  ClearScreen(R());
  GotoXY(R(), 3, 4);
  EXPECT_EQ(Sent(), E + "[2J" + E + "[H" + E + "[4;3H");

  Type("é\x80" "1€\r");
  EXPECT_EQ(GetKey(R()), 0x82);
  EXPECT_EQ(GetKey(R()), '1');
  EXPECT_EQ(GetKey(R()), '\r');
  Type("\xE2\x89");
  for (int i = 0; i < 2000 && fossil::PeekAhead(kCaller) == fossil::kPeekNone; ++i) fossil::WaitForInput(kCaller, -1, 5);
  EXPECT_FALSE(InputReady(R()));  // half a character is no key
  Type("\xA1");
  EXPECT_EQ(GetKey(R()), 0xF0);
  EXPECT_EQ(Sent(), "");  // keys are not echoed by GetKey
}

TEST_F(CallerLine, LocalModeSendsNothing) {
  R().LocalMode = true;
  SendRemote(R(), "abc");
  Show(R(), "abc\r");
  ClearScreen(R());
  EXPECT_EQ(Sent(), "");
}

TEST_F(ProgramRunTest, TimerTickCountsSecondsAndMinutesAndStopsAtZero) {
  R().ExitInfo.SetMinutesLeft(2);
  // The rate fossil reports: 18 a second, 1080 a minute (OpenCallerPort
  // sets these; without it the defaults are the same).
  ResetIdleSeconds(R());
  for (int i = 0; i < 17; ++i) TimerTick(R());
  EXPECT_EQ(IdleSeconds(R()), 0);
  TimerTick(R());
  EXPECT_EQ(IdleSeconds(R()), 1);
  for (int i = 18; i < 1080; ++i) TimerTick(R());
  EXPECT_EQ(IdleSeconds(R()), 60);
  EXPECT_EQ(MinutesLeft(R()), 1);
  for (int i = 0; i < 3 * 1080; ++i) TimerTick(R());
  EXPECT_EQ(MinutesLeft(R()), 0);  // never wraps to 65535
  ResetIdleSeconds(R());
  EXPECT_EQ(IdleSeconds(R()), 0);
}

class ModemLine : public ProgramRunTest {
 protected:
  void SetUp() override {
    platform::Console::Init(true);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ours_ = sv[0];
    modem_ = sv[1];
    Bind(kModem, "fd:" + std::to_string(ours_));
    R().ModemPort = kModem;
    R().LocalMode = true;  // the caller's carrier is not watched here
    ASSERT_EQ(fossil::Initialize(kModem), fossil::kInitOk);
  }
  void TearDown() override {
    fossil::Deinitialize(kModem);
    close(ours_);
    close(modem_);
  }
  void Reply(const std::string& s) {
    ASSERT_EQ(write(modem_, s.data(), s.size()), ssize_t(s.size()));
  }
  int ours_ = -1;
  int modem_ = -1;
};

TEST_F(ModemLine, RepliesAreCapitalLinesSplitAtEveryCrOrLf) {
  Reply("\r\nok\r\nNo Carrier\r" + std::string(300, 'b') + "\n");
  EXPECT_EQ(ReadModemLine(R()), "");
  EXPECT_EQ(ReadModemLine(R()), "");
  EXPECT_EQ(ReadModemLine(R()), "OK");
  EXPECT_EQ(ReadModemLine(R()), "");
  EXPECT_EQ(ReadModemLine(R()), "NO CARRIER");
  EXPECT_EQ(ReadModemLine(R()), std::string(255, 'B'));
}

TEST_F(ModemLine, SendModemSendsBytesUnchanged) {
  SendModem(R(), "ATZ\r");
  SendModem(R(), "");
  fossil::FlushOutput(kModem);
  char buf[16];
  pollfd p{modem_, POLLIN, 0};
  ASSERT_GT(poll(&p, 1, 2000), 0);
  EXPECT_EQ(std::string(buf, size_t(read(modem_, buf, sizeof buf))), "ATZ\r");
}

// The key wait's limits on the fake clock: the caller's minutes counted by
// the tick, the idle seconds since the wait began.
TEST(KeyWait, LimitsEndTheRunWithTheirScreens) {
  // The tick's "second" is 18 ticks (990 ms of 55 ms ticks here), its
  // minute 1080; the screen is followed by Disconnect's second.
  constexpr uint64_t kSecond = 18 * MemoryLine::kTickMs, kMinute = 60 * kSecond;
  struct Case {
    uint16_t minutes, idle_limit;
    uint64_t key_at;  // ms; 0 for none
    const char* log;  // "" when the key comes first
    uint64_t ended_at;
  } const cases[] = {
      {60, 300, 0, "User inactivity time-out", 300 * kSecond + 1000},
      {60, 300, 300 * kSecond - 1, "", 0},  // a key just in time
      {60, 20, 0, "User inactivity time-out", 20 * kSecond + 1000},
      {1, 300, 0, "User ran out of session time", kMinute + 1000},  // the minute runs out first
      {0, 300, 0, "User ran out of session time", 1000},            // none left: at once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.minutes) + " min, " + std::to_string(c.idle_limit) + " s");
    TestRun t;
    t.run.ExitInfo.SetMinutesLeft(c.minutes);
    t.run.ConfigRa.SetInactivityLimit(c.idle_limit);
    if (c.key_at) t.caller.Arrive("k", c.key_at);
    const uint64_t start = t.clock.NowMs();
    uint8_t key = 0;
    const std::optional<int> end = t.RunUntilEnd([&](door::Run& run) { key = GetKey(run); });
    if (*c.log == 0) {
      EXPECT_EQ(end, std::nullopt);
      EXPECT_EQ(key, 'k');
      EXPECT_TRUE(t.log.lines.empty());
      continue;
    }
    EXPECT_EQ(end, 0);
    EXPECT_EQ(t.log.lines, (std::vector<std::string>{c.log, "Disconnecting Test Caller..."}));
    EXPECT_EQ(t.clock.NowMs() - start, c.ended_at);
    EXPECT_FALSE(t.caller.dtr);
  }
}

TEST(KeyWait, EachKeyStartsTheIdleCountAgain) {
  TestRun t;
  t.run.ConfigRa.SetInactivityLimit(10);
  for (int i = 1; i <= 5; ++i) t.caller.Arrive("a", uint64_t(i) * 8000);  // 8 s apart: never idle 10 s
  const std::optional<int> end = t.RunUntilEnd([](door::Run& run) {
    for (int i = 0; i < 5; ++i) GetKey(run);
  });
  EXPECT_EQ(end, std::nullopt);
  EXPECT_EQ(t.RunUntilEnd([](door::Run& run) { GetKey(run); }), 0);
  EXPECT_EQ(t.log.lines.at(0), "User inactivity time-out");
}

TEST(KeyWait, LostCarrierEndsTheWait) {
  TestRun t;
  t.caller.HangUp(5000);
  EXPECT_EQ(t.RunUntilEnd([](door::Run& run) { GetKey(run); }), 0);
  EXPECT_EQ(t.log.lines, std::vector<std::string>{"Lost carrier!"});
}

// The check modem's reply bounds, on the fake clock.
TEST(ModemBounds, SilentModemGivesWhatCameAfterTheBound) {
  TestRun t;
  const uint64_t start = t.clock.NowMs();
  EXPECT_EQ(ReadModemLine(t.run, 300), "");
  EXPECT_GE(t.clock.NowMs() - start, 300u);
  EXPECT_LT(t.clock.NowMs() - start, 400u);
  t.modem.Arrive("BUS");
  EXPECT_EQ(ReadModemLine(t.run, 300), "BUS");  // what came before the silence
}

TEST(ModemBounds, BabblingModemWithoutLineEndsIsBounded) {
  TestRun t;
  for (int i = 0; i < 100; ++i) t.modem.Arrive("x", uint64_t(i) * 50);
  const uint64_t start = t.clock.NowMs();
  const std::string line = ReadModemLine(t.run, 300);
  EXPECT_EQ(t.clock.NowMs() - start, 3000u);  // ten silence bounds after the first byte
  EXPECT_EQ(line, std::string(60, 'X'));
}

TEST(ModemBounds, InitialisationTriesTenTimesHalfASecondApart) {
  TestRun t;
  t.modem.command_reply = "ERROR";
  const uint64_t start = t.clock.NowMs();
  EXPECT_EQ(t.RunUntilEnd(OpenCheckModem), 0);
  EXPECT_EQ(t.modem.commands.size(), 10u);
  EXPECT_GE(t.clock.NowMs() - start, 10 * 500u);  // half a second before each reply is read
  EXPECT_EQ(t.log.lines.back(), std::string(1, kBullet) + " Callprover exiting to BBS...");
  TestRun ok;
  EXPECT_EQ(ok.RunUntilEnd(OpenCheckModem), std::nullopt);
  EXPECT_EQ(ok.modem.commands, std::vector<std::string>{"ATM0V1X4E0&D2&C1S0=0"});
}

}  // namespace
}  // namespace door
