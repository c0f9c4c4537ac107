// The voice code end to end: the real door with its check line on the sip:
// device, kamailio as the provider and a baresip line that answers and
// records what it hears. The test learns the code only from that recording,
// by ear (voice_heard.h), and types it as the caller.
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "door/host_files.h"
#include "os/bytes.h"
#include "media/g711.h"
#include "media/speech.h"
#include "tests/sip/dial_limits_off.h"
#include "tests/sip/voice_heard.h"
#include "tests/verify/door_run.h"
#include "tests/verify/screens.h"
#include "tools/sippeers/rtp_spray.h"
#include "tools/sippeers/scripted_callee.h"
#include "tools/sippeers/sip_peers.h"
#include "tools/sippeers/test_ca.h"

namespace {

using Lines = std::vector<std::string>;
using sippeers::Duration;
using sippeers::Line;
using sippeers::Provider;
using verify_test::DoorRun;
using verify_test::ExpectedScreen;
using voice_test::Listener;

// ToDialling types this number with a space after the fifth digit, while the log and the number
// file are expected to hold it without one, as written here.
const std::string kNumber = "01632960731";
constexpr const char* kPassword = "door-Pa55word";
// Goes to the door through CALPRV_VOICE_CODE, tells the ear how many digits to collect and sets
// the width of the field in VoiceCodeScreen, so the three cannot drift apart.
constexpr size_t kDigits = 6;

// Joins pieces of an expected log. It has to be declared in this namespace, because
// argument-dependent lookup for a vector of strings searches only std.
Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Lines Startup() { return {"Callprover activated", "Modem response = OK", "Callprovering John Caller"}; }
// The last line belongs to a voice code run: without the variable the log goes from CONNECT
// straight to the failure, so that test spells out its own lines.
Lines Answered() { return {"Dialling " + kNumber, "Modem response = CONNECT", "Voice code read to " + kNumber}; }

// Patches the two bytes of the level in a copy of the record. Comparing the result with the record
// after the run shows that the level changed and that no other byte did.
std::string WithLevel(std::string record, uint16_t level) {
  bytes::PutU16(reinterpret_cast<uint8_t*>(record.data()) + door::ExitInfoRecord::kSecurityLevel, level);
  return record;
}

::testing::AssertionResult ShowsCaller(const DoorRun& run, const ExpectedScreen& want,
                                       rig::Duration timeout = rig::DefaultTimeout()) {
  std::string why;
  if (run.WaitCaller(
          [&](const rig::ScreenShot& s) {
            // Each poll overwrites the reason, so after a timeout the failure message tells how
            // the last screen seen differed, not the first.
            why = want.Compare(s, 1, 25);
            return why.empty();
          },
          timeout))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << why;
}

// The ear itself, on speech made here: every code comes back whole, in each
// voice through either law.
class VoiceHeard : public ::testing::TestWithParam<std::tuple<std::string, bool>> {};

TEST_P(VoiceHeard, NamesEveryDigitOfReadingsThroughEitherLaw) {
  const auto& [voice, ulaw] = GetParam();
  Listener ear(voice, ulaw);
  for (const std::string code : {"4711", "90210368", "555000", "13579"}) {
    SCOPED_TRACE(code);
    std::vector<int16_t> pcm = platform::RenderCodeSpeech(voice, code).pcm;
    std::vector<int16_t> twice = pcm;
    twice.insert(twice.end(), pcm.begin(), pcm.end());
    std::vector<uint8_t> coded(twice.size());
    const auto law = ulaw ? fossil::sip::Law::kMu : fossil::sip::Law::kA;
    fossil::sip::G711Encode(law, twice.data(), twice.size(), coded.data());
    fossil::sip::G711Decode(law, coded.data(), coded.size(), twice.data());
    EXPECT_EQ(ear.FirstCode(twice, code.size()), code);
  }
}

INSTANTIATE_TEST_SUITE_P(Voices, VoiceHeard, ::testing::Combine(::testing::Values("en", "de"), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<std::string, bool>>& i) {
                           return std::get<0>(i.param) + (std::get<1>(i.param) ? "_mu_law" : "_a_law");
                         });

class SipVoice : public ::testing::Test {
 protected:
  void SetUp() override {
    provider_ = std::make_unique<Provider>(peers_dir_.path(), kPassword);
    secret_ = peers_dir_.File("secret");
    rig::WriteFile(secret_, std::string(kPassword) + "\n");
    chmod(secret_.c_str(), 0600);
    run.setup.env.push_back({"FOSSIL_COM3", "sip:door@127.0.0.1:" + std::to_string(provider_->port()) +
                                                ";secret=" + secret_ + ";noanswer=10"});
    run.setup.env.push_back({"CALPRV_VOICE_CODE", std::to_string(kDigits)});
    // The drama range, dialled by test after test.
    for (const auto& v : sip_test::DialLimitsOff()) run.setup.env.push_back(v);
    run.setup.config.FailureAction = 1;
    run.setup.config.LevelChanges = 3;
    run.setup.config.PassLevel.assign_clean("77");
    run.setup.config.FailLevel.assign_clean("3");
  }
  // The provider again, with `options`, and `extra` on the door's binding.
  void UseProvider(const sippeers::ProviderOptions& options, const std::string& extra) {
    provider_ = std::make_unique<Provider>(peers_dir_.path(), kPassword, options);
    run.setup.env[0].second = "sip:door@127.0.0.1:" + std::to_string(provider_->port()) + ";secret=" + secret_ +
                              ";noanswer=10" + extra;
  }
  // The line that answers and records, with `params` on its account.
  void AnsweringLine(const std::string& params = "") {
    line_ = std::make_unique<Line>(peers_dir_.path(), kNumber, Line::Mode::kAnswerAndRecord, provider_->port(), "",
                                   params);
  }
  void ToDialling() { sip_test::DialDramaNumber(run); }
  // Waits for the code's first whole reading in the line's recording.
  std::string HearCode(const std::string& voice, bool ulaw) {
    Listener ear(voice, ulaw);
    const auto deadline = std::chrono::steady_clock::now() + sippeers::Scaled(Duration(30000));
    while (std::chrono::steady_clock::now() < deadline) {
      const auto files = line_->Recordings();
      voice_test::Wav w;
      if (!files.empty() && voice_test::ReadWav(files.back(), &w) && w.rate == 8000) {
        const std::string code = ear.FirstCode(w.samples, kDigits);
        if (!code.empty()) return code;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return {};
  }
  // Dials, hears the code and checks the screen that asks for it.
  std::string AnsweredAndHeard(const std::string& voice = "en", bool ulaw = true) {
    ToDialling();
    EXPECT_TRUE(run.WaitCallerText("Please type the code you hear:", rig::Scaled(rig::Duration(20000))))
        << run.CallerScreen().Dump() << run.LogText();
    const std::string code = HearCode(voice, ulaw);
    EXPECT_EQ(code.size(), kDigits) << "heard nothing";
    return code;
  }
  void TypeCode(const std::string& code) {
    ASSERT_TRUE(verify_test::TypeKeys(run.caller(), code));
    ASSERT_TRUE(run.caller().Send("\r"));
  }
  void ExpectAccepted() {
    EXPECT_TRUE(ShowsCaller(run, verify_test::ThankYouScreen()));
    EXPECT_TRUE(run.WaitExit()) << run.door().Screen().Dump();
    EXPECT_EQ(run.LogLines(), (Startup() + Answered() +
                               Lines{"Voice code entered correctly", "User John Caller has been accepted",
                                     "Callprover exiting..."}));
    EXPECT_TRUE(run.ExitInfoNow() == WithLevel(run.ExitInfoBefore(), 77));
    EXPECT_FALSE(run.NumFileExists());
  }
  // Rejected as an answered call is without the code: the warning, the
  // failed number kept, the failure level.
  void ExpectRejected(const std::string& why) {
    EXPECT_TRUE(ShowsCaller(run, verify_test::WarningScreen()));
    EXPECT_TRUE(run.WaitExit()) << run.door().Screen().Dump();
    EXPECT_EQ(run.LogLines(), (Startup() + Answered() +
                               Lines{why, kNumber + " FAILED!", "User John Caller has been rejected",
                                     "Callprover exiting..."}));
    EXPECT_EQ(run.NumFile(), kNumber + "\r\n");
    EXPECT_TRUE(run.ExitInfoNow() == WithLevel(run.ExitInfoBefore(), 3));
  }
  void ExpectNotIn(const std::string& code) {
    ASSERT_FALSE(code.empty());
    EXPECT_EQ(run.LogText().find(code), std::string::npos) << "the code in the log";
    // Everything the door drew on the sysop's screen, the entry's echo too.
    EXPECT_EQ(run.door().Raw().find(code), std::string::npos) << "the code on the sysop's screen";
  }
  void ExpectHungUp() { EXPECT_TRUE(line_->WaitForRequest("BYE", Duration(10000))) << line_->process().Output(); }

  // Members are destroyed in reverse order: the door's run goes first, then the line and the
  // provider, and last the directory their files are in.
  rig::TempDir peers_dir_{"sip-voice"};
  std::unique_ptr<Provider> provider_;
  std::unique_ptr<Line> line_;
  std::string secret_;
  DoorRun run;
};

TEST_F(SipVoice, CodeHeardOnTheTelephoneAndTypedAcceptsTheCaller) {
  AnsweringLine();
  const std::string code = AnsweredAndHeard();
  TypeCode(code);
  ExpectHungUp();
  ExpectAccepted();
  ExpectNotIn(code);
}

TEST_F(SipVoice, UnderASprayOnlyTheTelephoneHearsTheCode) {
  const int lo = sippeers::FreePort(4);
  UseProvider({}, ";rtp=" + std::to_string(lo) + "-" + std::to_string(lo + 3));
  AnsweringLine();
  // A stranger who knows the door's address and range, from the dial on.
  sippeers::RtpSpray spray(lo, lo + 3);
  const std::string code = AnsweredAndHeard();
  TypeCode(code);
  ExpectHungUp();
  ExpectAccepted();
  ExpectNotIn(code);
  EXPECT_GT(spray.Sent(), 4u * 100);
  EXPECT_EQ(spray.Received(), 0u) << "not one packet of the reading to the sprayer";
}

// The telephone behind a NAT: the provider's copy of the door's offer names
// the NAT's inside port, so the line's audio reaches the door from the
// NAT's outside port, not from the port its SDP names. A stranger sprays
// the door's range meanwhile, copying the line's SSRC once it talks.
class SipVoiceNat : public SipVoice {
 protected:
  void CallBehindNat(bool symmetric) {
    const int port = sippeers::FreePort(2);
    sippeers::UdpNat nat(port);
    sippeers::ProviderOptions o;
    o.invite_body_from = "m=audio " + std::to_string(port) + " ";
    o.invite_body_to = "m=audio " + std::to_string(nat.Inside()) + " ";
    UseProvider(o, ";rtp=" + std::to_string(port) + "-" + std::to_string(port + 1) + (symmetric ? ";symmetric" : ""));
    AnsweringLine();
    sippeers::RtpSpray spray(port, port + 1);
    ToDialling();
    ASSERT_TRUE(run.WaitCallerText("Please type the code you hear:", rig::Scaled(rig::Duration(20000))))
        << run.CallerScreen().Dump() << run.LogText();
    const auto until = std::chrono::steady_clock::now() + sippeers::Scaled(Duration(5000));
    while (nat.CalleeSsrc() == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(nat.CalleeSsrc(), 0u) << "the line's audio went through the NAT";
    spray.CopySsrc(nat.CalleeSsrc());
    const std::string silent = "Voice code read once only: the callee sent no audio";
    if (symmetric) {
      const std::string code = HearCode("en", true);
      ASSERT_EQ(code.size(), kDigits) << "heard nothing";
      TypeCode(code);
      ExpectHungUp();
      ExpectAccepted();
      ExpectNotIn(code);
      EXPECT_GT(nat.ToCallee(), 0u) << "the door sent to the NAT's outside port";
    } else {
      // The door sends where the SDP said, which the NAT does not pass on,
      // and hears nothing from there: one reading, and the log says so.
      EXPECT_TRUE(line_->WaitForRequest("BYE", sippeers::Scaled(Duration(40000))));
      EXPECT_TRUE(ShowsCaller(run, verify_test::WarningScreen()));
      EXPECT_TRUE(run.WaitExit()) << run.door().Screen().Dump();
      EXPECT_EQ(run.LogLines(), (Startup() + Answered() +
                                 Lines{silent, "Voice code not entered", kNumber + " FAILED!",
                                       "User John Caller has been rejected", "Callprover exiting..."}));
      EXPECT_EQ(nat.ToCallee(), 0u);
    }
    EXPECT_GT(spray.Sent(), 100u);
    EXPECT_EQ(spray.Received(), 0u) << "not one packet of the reading to the sprayer";
  }
};

TEST_F(SipVoiceNat, WithSymmetricTheTelephoneHearsTheReadingAndTheSprayNothing) { CallBehindNat(true); }

// SRTP to a line that takes it: what crosses the wire (captured at the
// NAT, which sees the door's packets once ;symmetric has learnt it) holds
// no code the test's own ear can hear, while the line's recording does. A
// line that answers in the clear to ;srtp=optional shows the ear hears the
// code on the wire when it is there.
class SipVoiceSrtp : public SipVoice, public ::testing::WithParamInterface<const char*> {};

TEST_P(SipVoiceSrtp, TheCodeIsHeardByTheLineAndNotOnTheWire) {
  const std::string mode = GetParam();
  const bool clear = mode == "optionalClearLine", tls = mode == "requiredOverTls";
  const bool required = mode == "required" || tls;
  // SDES keys want TLS; the other cases' signalling does without it.
  if (!tls) run.setup.env.push_back({"CALPRV_TEST_SRTP_CLEAR_SIGNALLING", "1"});
  const int port = sippeers::FreePort(2);
  sippeers::UdpNat nat(port);
  sippeers::ProviderOptions o;
  o.invite_body_from = "m=audio " + std::to_string(port) + " ";
  o.invite_body_to = "m=audio " + std::to_string(nat.Inside()) + " ";
  sippeers::TestCa ca(peers_dir_.path(), "voice");
  if (tls) {
    const sippeers::Issued cert = ca.Issue("127.0.0.1");
    o.tls_cert = cert.cert;
    o.tls_key = cert.key;
  }
  UseProvider(o, ";rtp=" + std::to_string(port) + "-" + std::to_string(port + 1) + ";symmetric;srtp=" +
                     (required ? "required" : "optional"));
  if (tls) {
    run.setup.env[0].second = "sip:door@127.0.0.1:" + std::to_string(provider_->tls_port()) +
                              ";transport=tls;ca=" + ca.cert() + ";secret=" + secret_ + ";noanswer=10;rtp=" +
                              std::to_string(port) + "-" + std::to_string(port + 1) + ";symmetric;srtp=required";
  }
  AnsweringLine(required ? ";mediaenc=srtp-mand" : clear ? "" : ";mediaenc=srtp");
  const std::string code = AnsweredAndHeard();
  TypeCode(code);
  ExpectHungUp();
  ExpectAccepted();
  ExpectNotIn(code);
  const std::vector<std::string> wire = nat.FromDoor();
  ASSERT_GT(wire.size(), 100u) << "the reading went through the NAT";
  std::vector<int16_t> heard;
  for (const std::string& d : wire) {
    ASSERT_EQ(d.size(), 12u + 160u + (clear ? 0u : 10u)) << "an 80-bit authentication tag";
    std::vector<int16_t> pcm(160);
    fossil::sip::G711Decode(fossil::sip::Law::kMu, reinterpret_cast<const uint8_t*>(d.data()) + 12, 160, pcm.data());
    heard.insert(heard.end(), pcm.begin(), pcm.end());
  }
  EXPECT_EQ(Listener("en", true).FirstCode(heard, kDigits), clear ? code : "") << "the code on the wire";
}

INSTANTIATE_TEST_SUITE_P(Modes, SipVoiceSrtp, ::testing::Values("optional", "required", "optionalClearLine", "requiredOverTls"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

TEST_F(SipVoiceNat, WithoutSymmetricOneReadingGoesWhereTheSdpSaidAndTheLogSaysWhy) {
  run.setup.env.push_back({"CALPRV_TEST_VOICE_ENTRY_MS", "15000"});
  CallBehindNat(false);
}

// An answer the reading cannot go to: the call ends at once, the caller
// fails as an answered call, and the log says why instead of the reading.
class SipVoiceNoReading : public SipVoice {
 protected:
  void AnswerEndsAtOnce(const std::string& binding, const std::string& media, const std::string& why) {
    sippeers::ScriptedCallee callee;
    run.setup.env[0].second = callee.Binding(binding);
    run.setup.env.push_back({"CALPRV_TEST_SRTP_CLEAR_SIGNALLING", "1"});
    ToDialling();
    ASSERT_FALSE(callee.NextInvite().empty()) << run.LogText();
    callee.Answer("200 OK", media);
    EXPECT_FALSE(callee.Next("BYE").empty()) << "ended at once";
    EXPECT_TRUE(ShowsCaller(run, verify_test::WarningScreen()));
    EXPECT_TRUE(run.WaitExit()) << run.door().Screen().Dump();
    EXPECT_EQ(run.LogLines(), (Startup() + Lines{"Dialling " + kNumber, "Modem response = CONNECT",
                                                 "Voice code not sent: " + why, kNumber + " FAILED!",
                                                 "User John Caller has been rejected", "Callprover exiting..."}));
    EXPECT_EQ(run.CallerScreen().Dump().find("Please type the code"), std::string::npos);
    EXPECT_EQ(run.NumFile(), kNumber + "\r\n");
  }
};

TEST_F(SipVoiceNoReading, AnAnswerNamingNoUsableAudioAddress) {
  AnswerEndsAtOnce("", "m=audio 4000 RTP/AVP 0\r\nc=IN IP4 0.0.0.0\r\n", "the answer names no usable audio address");
}

TEST_F(SipVoiceNoReading, AClearAnswerWithSrtpRequired) {
  AnswerEndsAtOnce(";srtp=required", "m=audio 4000 RTP/AVP 0\r\n", "the answer refused SRTP");
}

TEST_F(SipVoice, WrongCodeThreeTimesRejectsAsAnAnsweredCall) {
  AnsweringLine();
  const std::string code = AnsweredAndHeard();
  ASSERT_FALSE(code.empty());
  for (int i = 1; i <= 3; ++i) {
    std::string wrong = code;
    // Adds 1, 2 or 3 to one digit, wrapping at ten, so the result always differs from the code: a
    // 9 at index 1 becomes (9 + 1) % 10 = 0. The indexes 1 to 3 lie within the six digits.
    wrong[size_t(i)] = char('0' + (wrong[size_t(i)] - '0' + i) % 10);
    TypeCode(wrong);
    // After the third wrong entry no tries are left to announce, so the test goes straight on to
    // the hang-up and the warning.
    if (i < 3) {
      ASSERT_TRUE(run.WaitCallerText(i == 1 ? "2 tries left." : "1 try left.")) << run.CallerScreen().Dump();
    }
  }
  ExpectHungUp();
  ExpectRejected("Wrong voice code entered 3 times");
  ExpectNotIn(code);
}

TEST_F(SipVoice, TelephoneHungUpAfterTheReadingTheCodeStillCounts) {
  AnsweringLine();
  const std::string code = AnsweredAndHeard();
  // The reading is complete by now, since HearCode returns only once a further word has followed
  // the last digit. With the line gone there is no BYE to wait for.
  line_.reset();  // baresip ends, its call with it
  TypeCode(code);
  ExpectAccepted();
  ExpectNotIn(code);
}

TEST_F(SipVoice, NothingTypedInTheTimeRejects) {
  // Must be set before AnsweredAndHeard, which starts the door.
  run.setup.env.push_back({"CALPRV_TEST_VOICE_ENTRY_MS", "12000"});
  AnsweringLine();
  // The code is heard but never typed; it serves only to show that it stays out of the log and off
  // the sysop's screen.
  const std::string code = AnsweredAndHeard();
  ExpectHungUp();
  ExpectRejected("Voice code not entered");
  ExpectNotIn(code);
}

TEST_F(SipVoice, ALineThatTakesALawOnly) {
  AnsweringLine(";audio_codecs=PCMA");
  // The ear's templates must go through A-law too, or they would carry a different coding noise
  // from the recording.
  const std::string code = AnsweredAndHeard("en", false);
  TypeCode(code);
  ExpectHungUp();
  ExpectAccepted();
  ExpectNotIn(code);
  EXPECT_NE(line_->process().Output().find("PCMA"), std::string::npos);
}

TEST_F(SipVoice, GermanVoice) {
  run.setup.env.push_back({"CALPRV_VOICE", "de"});
  AnsweringLine();
  // The ear has to use the door's voice, because its templates are that voice's own words.
  const std::string code = AnsweredAndHeard("de", true);
  TypeCode(code);
  ExpectHungUp();
  ExpectAccepted();
  ExpectNotIn(code);
}

TEST_F(SipVoice, BusyLineStillAcceptsWithoutACode) {
  line_ = std::make_unique<Line>(peers_dir_.path(), kNumber, Line::Mode::kBusyWhenInCall, provider_->port());
  Line holder(peers_dir_.path(), "209", Line::Mode::kRing, 0, line_->DirectUri());
  // The holder's call must be up before the door dials. Until then the line is not in a call and
  // would have no reason to answer busy.
  ASSERT_TRUE(line_->process().WaitFor("Call established", Duration(10000)));
  ToDialling();
  EXPECT_TRUE(ShowsCaller(run, verify_test::ThankYouScreen()));
  EXPECT_TRUE(run.WaitExit()) << run.door().Screen().Dump();
  // The log has neither CONNECT nor a reading, so Answered() is left out: a busy line is accepted
  // without a code being asked for.
  EXPECT_EQ(run.LogLines(), (Startup() + Lines{"Dialling " + kNumber, "Modem response = BUSY",
                                              "User John Caller has been accepted", "Callprover exiting..."}));
}

TEST_F(SipVoice, WithoutTheVariableTheAnsweredCallFailsAsBefore) {
  run.setup.env.erase(run.setup.env.begin() + 1);  // CALPRV_VOICE_CODE
  AnsweringLine();
  ToDialling();
  EXPECT_TRUE(ShowsCaller(run, verify_test::WarningScreen()));
  EXPECT_TRUE(run.WaitExit()) << run.door().Screen().Dump();
  EXPECT_EQ(run.LogLines(), (Startup() + Lines{"Dialling " + kNumber, "Modem response = CONNECT",
                                              kNumber + " FAILED!", "User John Caller has been rejected",
                                              "Callprover exiting..."}));
  EXPECT_EQ(run.NumFile(), kNumber + "\r\n");
  EXPECT_TRUE(run.ExitInfoNow() == WithLevel(run.ExitInfoBefore(), 3));
  EXPECT_EQ(run.CallerScreen().Dump().find("Please type the code"), std::string::npos);
}

TEST_F(SipVoice, BadSettingsEndTheStartUp) {
  struct Case {
    std::string variable, value, log;
  } const cases[] = {
      {"CALPRV_VOICE_CODE", "12", "CALPRV_VOICE_CODE must be a number of digits from 4 to 8, not \"12\""},
      {"CALPRV_VOICE", "xx-nosuch", "CALPRV_VOICE: espeak-ng has no voice \"xx-nosuch\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    DoorRun bad;
    bad.setup.env = run.setup.env;
    for (auto& [name, value] : bad.setup.env)
      if (name == c.variable) value = c.value;
    if (c.variable == "CALPRV_VOICE") bad.setup.env.push_back({c.variable, c.value});
    bad.Start();
    EXPECT_TRUE(bad.WaitExit()) << bad.door().Screen().Dump();
    EXPECT_EQ(bad.LogLines(), (Lines{"Callprover activated", c.log, "Callprover exiting to BBS...",
                                     "Callprover exiting..."}));
    EXPECT_NE(bad.door().Raw().find(c.log), std::string::npos) << "the status line";
  }
}

// ---------------------------------------------------------------------------
// The voice code's screen cell by cell: on the ANSI-BBS terminal, on an
// xterm in code page 437 and in UTF-8, and as plain text.

struct Terminal {
  // Also becomes the suffix of the test's name, so it must be unique and made of letters, digits
  // and underscores.
  const char* name;
  rig::Encoding encoding;
  const char* charset;  // CALPRV_CHARSET, "" for none
  bool ansi;
};

// GoogleTest finds this by argument-dependent lookup and prints the name; without it a failing
// parameter would appear as raw bytes.
void PrintTo(const Terminal& t, std::ostream* os) { *os << t.name; }

// The box from row 5, the prompt on row 15 with its field at column 52
// (one cell more than the code's digits), a note on row 17 (plain text: the
// note, then the prompt again two rows below).
ExpectedScreen VoiceCodeScreen(bool ansi, const std::string& typed, const std::string& note = "",
                               const std::string& tried = "") {
  constexpr int kBlack = 0, kBlue = 1, kCyan = 3, kGrey = 7, kDark = 8, kLightRed = 12, kYellow = 14,
                kWhite = 15;
  // Plain text has no colours, so every foreground becomes grey and every background black, and
  // one layout serves both kinds of terminal.
  auto fg = [&](int colour) { return ansi ? colour : kGrey; };
  auto bg = [&](int colour) { return ansi ? colour : kBlack; };
  ExpectedScreen s(kGrey, kBlack);
  s.RaisedBox(15, 5, 50, 8, bg(kCyan), fg(kWhite), fg(kDark));
  s.Text(24, 7, "Your telephone is being answered.", fg(kBlue), bg(kCyan));
  s.Text(20, 9, "A voice on the telephone reads you a code.", fg(kBlue), bg(kCyan));
  s.Text(23, 10, "Listen to it, then type it in here.", fg(kBlue), bg(kCyan));
  const int prompt_row = !ansi && !note.empty() ? 19 : 15;
  // The prompt is 30 characters and two spaces follow, so the old entry starts at column 20 + 32 =
  // 52, where the field was. With ANSI the prompt is reused in place and the old entry disappears.
  if (!ansi && !note.empty()) s.Text(20, 15, "Please type the code you hear:  " + tried, kGrey, kBlack);
  s.Text(20, prompt_row, "Please type the code you hear:", fg(kYellow), kBlack);
  // Seven cells, columns 52 to 58. They are laid down before the typed text, which then covers the
  // first of them.
  s.Spaces(52, prompt_row, int(kDigits) + 1, fg(kBlue), bg(kGrey));
  s.Text(52, prompt_row, typed, fg(kBlue), bg(kGrey));
  if (!note.empty()) s.Text(20, 17, note, fg(kLightRed), kBlack);
  return s;
}

// SipVoice is already a Test, so the parameter comes from WithParamInterface; TestWithParam would
// bring in a second Test base.
class VoiceScreens : public SipVoice, public ::testing::WithParamInterface<Terminal> {};

TEST_P(VoiceScreens, TheBoxThePromptTheEchoAndAWrongCode) {
  const Terminal& t = GetParam();
  run.setup.caller_terminal = t.encoding;
  run.setup.ansi = t.ansi;
  if (*t.charset) run.setup.env.push_back({"CALPRV_CHARSET", t.charset});
  AnsweringLine();
  ToDialling();
  EXPECT_TRUE(ShowsCaller(run, VoiceCodeScreen(t.ansi, ""), rig::Scaled(rig::Duration(20000))));
  ASSERT_TRUE(verify_test::TypeKeys(run.caller(), "12"));
  EXPECT_TRUE(ShowsCaller(run, VoiceCodeScreen(t.ansi, "12")));
  ASSERT_TRUE(run.caller().Send("\r"));
  EXPECT_TRUE(ShowsCaller(run, VoiceCodeScreen(t.ansi, "", "That is not the code: 2 tries left.", "12")));
  ASSERT_TRUE(run.caller().Send("1\r"));
  ASSERT_TRUE(run.WaitCallerText("1 try left.")) << run.CallerScreen().Dump();
  // The shorter note clears the longer one's cells.
  if (t.ansi) {
    EXPECT_TRUE(ShowsCaller(run, VoiceCodeScreen(t.ansi, "", "That is not the code: 1 try left.  ", "1")));
  }
  ASSERT_TRUE(run.caller().Send("1\r"));
  if (t.ansi) {
    EXPECT_TRUE(ShowsCaller(run, verify_test::WarningScreen()));
  } else {
    EXPECT_TRUE(run.WaitCallerText("the Callprover procedure.")) << run.CallerScreen().Dump();
  }
  EXPECT_TRUE(run.WaitExit());
}

// AnsiBbs and PlainText share an encoding and differ only in the ansi flag, so a failure in just
// one of them points at the colour or layout handling.
INSTANTIATE_TEST_SUITE_P(Terminals, VoiceScreens,
                         ::testing::Values(Terminal{"AnsiBbs", rig::Encoding::BbsCp437, "", true},
                                           Terminal{"XtermCp437", rig::Encoding::Cp437, "", true},
                                           Terminal{"XtermUtf8", rig::Encoding::Utf8, "utf-8", true},
                                           Terminal{"PlainText", rig::Encoding::BbsCp437, "", false}),
                         [](const ::testing::TestParamInfo<Terminal>& info) { return std::string(info.param.name); });

}  // namespace
