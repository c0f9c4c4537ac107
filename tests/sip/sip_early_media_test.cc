// The sip: device hearing the network's tones in a call's early media: a
// scripted callee registered at the real kamailio answers 183 with SDP and
// plays a recording made here (each cadence of the detector's table, ring-
// back then busy, the special information tone then silence, speech), with
// or without a late final response.
#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "port/fossil.h"
#include "tests/sip/sip_modem.h"
#include "tools/rig/temp_dir.h"
#include "tools/sippeers/early_media_callee.h"
#include "tools/sippeers/sip_peers.h"
#include "tools/sippeers/tone_audio.h"

namespace {

using sippeers::CalleeScript;
using sippeers::Duration;
using sippeers::EarlyMediaCallee;
using sippeers::Pcm;
using sippeers::Provider;
using Clock = std::chrono::steady_clock;

using siptest::kPort;
constexpr const char* kPassword = "tone-Pa55";
// Loud enough for the detector in each test here, so a missed tone points to its cadence or
// frequencies and not to its level.
constexpr double kLevel = -20;  // dBm0

using siptest::Modem;

class SipEarlyMedia : public ::testing::Test {
 protected:
  // Writes the secret file anew for each binding, with mode 0600 because the device refuses one
  // that group or others may read. The password is the one provider_ was built with.
  std::string Binding(int noanswer_s) {
    const std::string secret = dir_.File("secret");
    rig::WriteFile(secret, std::string(kPassword) + "\n");
    chmod(secret.c_str(), 0600);
    return "sip:door@127.0.0.1:" + std::to_string(provider_.port()) + ";secret=" + secret +
           ";noanswer=" + std::to_string(noanswer_s);
  }
  // What one call gave. The seconds cover the dialling alone, since the clock starts after the
  // callee and the modem are set up.
  struct Outcome {
    std::string result;
    std::vector<std::string> notes;
    double seconds = 0;
  };
  // One call to a callee playing `script`, on a modem of its own.
  Outcome Call(const std::string& user, CalleeScript script, int noanswer_s, EarlyMediaCallee** keep = nullptr) {
    // The callee is made before the dialling so that the provider can reach it, and the fixture
    // keeps it so that a test can still look for the CANCEL after Call returns.
    callee_ = std::make_unique<EarlyMediaCallee>(user, provider_.port(), std::move(script));
    // A borrowed pointer: it is good until the next Call replaces the callee or the fixture ends.
    if (keep) *keep = callee_.get();
    Modem modem(Binding(noanswer_s));
    EXPECT_TRUE(modem.ok()) << fossil::InitializeFailure();
    auto start = Clock::now();
    Outcome o;
    // Waits longer than the 20 s or 6 s of noanswer the tests pass, so the device's own limit ends
    // a silent call first.
    o.result = modem.Dial(user, Duration(30000));
    o.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Taken while the modem is still open; it closes when this function returns.
    o.notes = fossil::TakeLineNotes(kPort);
    return o;
  }

  // The order matters: provider_ is built from this directory's path, and members are destroyed in
  // reverse, so the callee goes first, then the provider, then the directory.
  rig::TempDir dir_{"sipem"};
  Provider provider_{dir_.path(), kPassword};
  std::unique_ptr<EarlyMediaCallee> callee_;
};

struct ToneCase {
  const char* tone;  // the table's name
  bool late_486;
};
// GoogleTest finds this by argument-dependent lookup and prints the case in words instead of raw
// bytes.
void PrintTo(const ToneCase& c, std::ostream* os) { *os << c.tone << (c.late_486 ? ", then a late 486" : ""); }

// Congestion says nothing about the number itself, so it gives NO DIALTONE, the result on which
// the door passes no verdict. kNone gives an empty string, which equals none of the three results.
std::string ResultFor(fossil::sip::Tone t) {
  switch (t) {
    case fossil::sip::Tone::kBusy: return "BUSY";
    case fossil::sip::Tone::kCongestion: return "NO DIALTONE";
    case fossil::sip::Tone::kSit: return "NO CARRIER";
    case fossil::sip::Tone::kNone: break;
  }
  return "";
}

std::string NoteFor(fossil::sip::Tone t) {
  switch (t) {
    case fossil::sip::Tone::kBusy: return "Busy tone heard in early media";
    case fossil::sip::Tone::kCongestion: return "Congestion tone heard in early media";
    case fossil::sip::Tone::kSit: return "Special information tone heard in early media";
    case fossil::sip::Tone::kNone: break;
  }
  return "";
}

class SipEarlyMediaTone : public SipEarlyMedia, public ::testing::WithParamInterface<ToneCase> {};

TEST_P(SipEarlyMediaTone, DecidesBeforeAnyFinalResponseAndCancels) {
  const auto& c = sippeers::TableTone(GetParam().tone);
  CalleeScript script;
  // Plays two cycles more than the table's count for this tone, which leaves a margin if the start
  // of the audio is missed.
  script.audio = sippeers::Cadence(c, c.cycles + 2, kLevel);
  sippeers::Append(&script.audio, sippeers::Silence(3000));
  if (GetParam().late_486) {
    script.final_status = 486;
    // The 486 comes at 9 s and the test demands a result within 8 s, so a BUSY that came from the
    // response instead of the tone would fail.
    script.final_after_ms = 9000;
  }
  EarlyMediaCallee* callee = nullptr;
  Outcome o = Call("7001", std::move(script), 20, &callee);
  EXPECT_EQ(o.result, ResultFor(c.tone));
  // Exactly one note: the tone is named once, and no SIP response is named beside it.
  EXPECT_EQ(o.notes, std::vector<std::string>{NoteFor(c.tone)});
  EXPECT_LT(o.seconds, 8.0);
  EXPECT_TRUE(callee->WaitForRequest("CANCEL", Duration(5000)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SipEarlyMediaTone,
    ::testing::Values(ToneCase{"UK busy", false}, ToneCase{"UK busy", true}, ToneCase{"UK congestion", false},
                      ToneCase{"UK congestion", true}, ToneCase{"North American busy", false},
                      ToneCase{"North American busy", true}, ToneCase{"North American reorder", false},
                      ToneCase{"North American reorder", true}, ToneCase{"ITU-T E.180 busy", false},
                      ToneCase{"ITU-T E.180 busy", true}, ToneCase{"ITU-T E.180 congestion", false},
                      ToneCase{"ITU-T E.180 congestion", true}, ToneCase{"special information tone", false},
                      ToneCase{"special information tone", true},
                      ToneCase{"special information tone, with gaps", false}),
    [](const ::testing::TestParamInfo<ToneCase>& i) {
      // Test names may hold only letters and digits and must differ, so spaces and commas are
      // dropped and the late case gets a suffix: "UK busy" with a late 486 becomes
      // UKbusyThenLate486.
      std::string n;
      for (const char* p = i.param.tone; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) n.push_back(*p);
      return n + (i.param.late_486 ? "ThenLate486" : "");
    });

TEST_F(SipEarlyMedia, RingBackThenBusyIsBusy) {
  CalleeScript script;
  // UK ring-back repeats every 3 s, so two rounds take about 6 s, the lower bound checked below.
  script.audio = sippeers::RingBack("uk", 2, kLevel);
  sippeers::Append(&script.audio, sippeers::Cadence(sippeers::TableTone("UK busy"), 4, kLevel));
  Outcome o = Call("7002", std::move(script), 20);
  EXPECT_EQ(o.result, "BUSY");
  EXPECT_EQ(o.notes, std::vector<std::string>{"Busy tone heard in early media"});
  EXPECT_GT(o.seconds, 6.0) << "the ring-back itself is no busy tone";
}

TEST_F(SipEarlyMedia, SpecialInformationToneThenSilenceIsNoCarrier) {
  CalleeScript script;
  script.audio = sippeers::Cadence(sippeers::TableTone("special information tone"), 1, kLevel);
  // The tone is not repeated, so one round must be enough. If it were missed, the silence would
  // run on to NO ANSWER.
  sippeers::Append(&script.audio, sippeers::Silence(10000));
  Outcome o = Call("7003", std::move(script), 20);
  EXPECT_EQ(o.result, "NO CARRIER");
  EXPECT_EQ(o.notes, std::vector<std::string>{"Special information tone heard in early media"});
}

TEST_F(SipEarlyMedia, AnnouncementIsNoToneAndRingsOut) {
  CalleeScript script;
  script.audio = sippeers::Speech(
      "The person you are calling is not available. Please try again later. "
      "The person you are calling is not available.");
  EarlyMediaCallee* callee = nullptr;
  Outcome o = Call("7004", std::move(script), 6, &callee);
  EXPECT_EQ(o.result, "NO ANSWER");
  EXPECT_TRUE(o.notes.empty());
  // Keeps the test from passing merely because no audio was sent: at the usual 20 ms a packet, 100
  // packets are 2 s of speech.
  EXPECT_GT(callee->PacketsSent(), 100u) << "the announcement was played";
  EXPECT_TRUE(callee->WaitForRequest("CANCEL", Duration(5000)));
}

TEST_F(SipEarlyMedia, FinalResponseBeforeTheToneIsHeardStillDecides) {
  CalleeScript script;
  script.audio = sippeers::Cadence(sippeers::TableTone("North American busy"), 4, kLevel);
  script.final_status = 404;
  // The tone is 0.5 s on and 0.5 s off, so at 600 ms not even one full cycle has been heard and
  // the 404 must decide.
  script.final_after_ms = 600;
  Outcome o = Call("7005", std::move(script), 20);
  EXPECT_EQ(o.result, "NO CARRIER");
  // No tone is named: only the response's own cause.
  EXPECT_EQ(o.notes, std::vector<std::string>{"SIP: 404 Refused"});
}

// Counting /proc/self/fd includes the descriptor opendir itself holds. Every count includes it, so
// comparisons stay fair.
int EntriesIn(const char* dir) {
  int n = 0;
  DIR* d = opendir(dir);
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  // Without this each count would leave a descriptor open and spoil the next one.
  closedir(d);
  return n;
}

// Waits until `dir` holds at most `want` entries; what it then holds.
int SettlesTo(const char* dir, int want) {
  auto end = Clock::now() + sippeers::Scaled(Duration(5000));
  while (EntriesIn(dir) > want && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Counts afresh after the wait, so on a timeout the caller's check fails with the real number.
  return EntriesIn(dir);
}

TEST_F(SipEarlyMedia, CallsDecidedByAToneLeaveNoSocketsOrThreads) {
  CalleeScript script;
  script.audio = sippeers::Cadence(sippeers::TableTone("ITU-T E.180 busy"), 4, kLevel);
  // Made here and not through Call, which opens a new modem each time: one modem has to make all
  // four calls for leftovers to add up.
  EarlyMediaCallee callee("7006", provider_.port(), std::move(script));
  Modem modem(Binding(20));
  ASSERT_TRUE(modem.ok()) << fossil::InitializeFailure();
  // The baseline is taken with the callee and modem already running, so only what the calls add
  // can raise it.
  const int fds = EntriesIn("/proc/self/fd"), threads = EntriesIn("/proc/self/task");
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(modem.Dial("7006", Duration(30000)), "BUSY") << "call " << i;
    // Taking the notes also removes them, so each call must show its own single note.
    EXPECT_EQ(fossil::TakeLineNotes(kPort), std::vector<std::string>{"Busy tone heard in early media"});
    auto end = Clock::now() + sippeers::Scaled(Duration(5000));
    // The CANCEL reaches the callee some time after Dial returns. Waiting for it also keeps the
    // next call from meeting one that is still ending.
    while (callee.Requests("CANCEL") < i && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(callee.Requests("CANCEL"), i) << "call " << i << " was cancelled";
  }
  // Closing may lag behind the last result, hence the wait. A socket left by each call would show
  // as four entries too many.
  EXPECT_LE(SettlesTo("/proc/self/fd", fds), fds) << "the calls' RTP sockets are closed";
  EXPECT_LE(SettlesTo("/proc/self/task", threads), threads) << "the calls' media threads are joined";
}

}  // namespace
