/*
 * Feeds hand-made SIP responses, tones and clock times to the call rules and checks the result
 * line, the steps for the stack and the log note that come back. Times are plain millisecond
 * numbers passed in by each test, so deadlines are hit exactly and nothing waits. A DialCall
 * remembers what it has seen, so the order of calls inside a test is the scenario, and table rows
 * each start a fresh call. ClassifyFinal and ParseHayes keep no such state and are checked
 * straight from tables.
 */
#include "sip/sip_call.h"

#include <gtest/gtest.h>

namespace {

using fossil::sip::CallStep;
using fossil::sip::DialCall;
using fossil::sip::HayesCommand;
using fossil::sip::ReasonValue;
using fossil::sip::Response;
using fossil::sip::Result;
namespace sip = fossil::sip;

// Kept well below kNoResponseMs (8000), so that a silent call passes this time first and shows
// that it does not apply without a provisional response. Tests that must stay clear of it use
// 45000.
constexpr int64_t kNoAnswerMs = 2000;

// Response and ReasonValue hold string views, so text given to them must outlive the response; the
// tests pass string literals.
Response Peer(int status, std::vector<ReasonValue> reasons = {}) {
  Response r;
  r.status = status;
  r.from_peer = true;
  r.reasons = std::move(reasons);
  return r;
}

// A response the stack made itself.
Response Local(int status) {
  // from_peer keeps its default of false, and that alone changes the verdict: a 408 from the peer
  // is NO CARRIER, while the stack's own 408 is NO DIALTONE.
  Response r;
  r.status = status;
  return r;
}

// The realm is given with its quotes, in the form the header parameter has. No nonce is set and
// stale stays false, so a second such challenge in one call counts as a wrong password.
Response Challenge(int status, std::string_view realm, bool digest = true) {
  Response r = Peer(status);
  r.digest = digest;
  r.realm = realm;
  return r;
}

// Rows with both a status and a Reason fix the precedence: a redirect beats cause 17, 486 beats
// cause 19, and cause 17 or 18 beats 503. The cause is compared as a number ("017" is 17), the
// protocol without regard to case, and a Q.850 value is found behind a SIP one.
TEST(SipClassifyFinal, StatusesAndReasons) {
  const struct {
    Response r;
    Result want;
  } cases[] = {
      {Peer(486), Result::kBusy},
      {Peer(600), Result::kBusy},
      {Peer(480, {{"Q.850", "17"}}), Result::kBusy},
      {Peer(503, {{"SIP", "503"}, {"q.850", "017"}}), Result::kBusy},
      {Peer(480, {{"Q.850", "16"}}), Result::kNoCarrier},
      {Peer(480, {{"SIP", "17"}}), Result::kNoCarrier},
      {Peer(480), Result::kNoCarrier},
      {Peer(404), Result::kNoCarrier},
      {Peer(484), Result::kNoCarrier},
      {Peer(603), Result::kNoCarrier},
      {Peer(302), Result::kNoCarrier},
      {Peer(301), Result::kNoCarrier},
      {Peer(305), Result::kNoCarrier},
      {Peer(380), Result::kNoCarrier},
      {Peer(302, {{"Q.850", "17"}}), Result::kNoCarrier},  // a redirect is never a verdict on the callee
      {Peer(480, {{"Q.850", "18"}}), Result::kNoAnswer},
      {Peer(480, {{"Q.850", "019"}}), Result::kNoAnswer},
      {Peer(603, {{"SIP", "603"}, {"Q.850", "19"}}), Result::kNoAnswer},
      {Peer(503, {{"Q.850", "18"}}), Result::kNoAnswer},
      {Peer(480, {{"SIP", "19"}}), Result::kNoCarrier},
      {Peer(486, {{"Q.850", "19"}}), Result::kBusy},
      {Peer(408), Result::kNoCarrier},  // a ring the network ends needs the ring first
      {Peer(487), Result::kNoCarrier},
      {Peer(500), Result::kNoCarrier},
      {Peer(503), Result::kNoDialtone},
      {Local(503), Result::kNoDialtone},  // the stack's own: no route
      {Local(408), Result::kNoDialtone},
      {Local(904), Result::kNoDialtone},
  };
  // `rang` is left at false here, which is why 480, 408 and 487 without a cause come out as NO
  // CARRIER.
  for (const auto& c : cases)
    EXPECT_EQ(sip::ClassifyFinal(c.r), c.want) << c.r.status << (c.r.from_peer ? " peer" : " local");
}

TEST(SipClassifyFinal, RingEndedByTheNetworkIsNoAnswer) {
  for (int status : {480, 408, 487}) EXPECT_EQ(sip::ClassifyFinal(Peer(status), true), Result::kNoAnswer) << status;
  // An explicit user-busy cause outranks the ring: 480 after ringing would otherwise be NO ANSWER.
  EXPECT_EQ(sip::ClassifyFinal(Peer(480, {{"Q.850", "17"}}), true), Result::kBusy);
  // Compared with the verdict without a ring instead of a fixed value: for these statuses the ring
  // must make no difference.
  for (int status : {404, 486, 503, 603, 302})
    EXPECT_EQ(sip::ClassifyFinal(Peer(status), true), sip::ClassifyFinal(Peer(status), false)) << status;
}

// Here DialCall itself has to remember whether the line rang. A 100 is provisional but no ring, so
// 100 then 480 is NO CARRIER where 180 then 480 is NO ANSWER.
TEST(SipDialCall, RingThenNetworkRefusalIsNoAnswerButTryingThenRefusalIsNot) {
  sip::RealmPin pin;
  const struct {
    int provisional;
    int final_status;
    Result want;
  } cases[] = {
      {180, 480, Result::kNoAnswer}, {183, 487, Result::kNoAnswer}, {180, 408, Result::kNoAnswer},
      {100, 480, Result::kNoCarrier}, {180, 404, Result::kNoCarrier}, {183, 486, Result::kBusy},
  };
  for (const auto& c : cases) {
    // 45000 keeps the final response at 20000 inside the no-answer time, so the response decides
    // and not the timer.
    DialCall call(0, 45000, &pin);
    call.OnResponse(10, Peer(c.provisional));
    CallStep s = call.OnResponse(20000, Peer(c.final_status));
    EXPECT_EQ(s.result, c.want) << c.provisional << " then " << c.final_status;
    // Compared for equality, not tested for one bit, so that a stray CANCEL or BYE on an INVITE
    // already refused would fail too.
    EXPECT_EQ(s.actions, unsigned(sip::kDestroy));
  }
}

TEST(SipDialCall, FinalResponseGivesOneResultAndDropsTheHandle) {
  sip::RealmPin pin;
  DialCall call(0, kNoAnswerMs, &pin);
  EXPECT_EQ(call.OnResponse(10, Peer(180)).result, Result::kNone);
  CallStep s = call.OnResponse(20, Peer(486));
  EXPECT_EQ(s.result, Result::kBusy);
  EXPECT_EQ(s.actions, unsigned(sip::kDestroy));
  EXPECT_TRUE(call.Over());
  // Once over, a call has no handle left to act on, so neither a late 200 nor a timer far past
  // every deadline may ask for a step.
  EXPECT_EQ(call.OnResponse(30, Peer(200)).actions, 0u);
  EXPECT_EQ(call.OnTimer(99999).actions, 0u);
}

TEST(SipDialCall, RingingPastNoAnswerIsCancelledThenNoAnswer) {
  sip::RealmPin pin;
  DialCall call(1000, kNoAnswerMs, &pin);
  call.OnResponse(1100, Peer(180));
  // The dial at 1000 plus 2000 gives 3000. Counting from the 180 at 1100 would give 3100, which
  // the start at a time other than zero brings to light.
  EXPECT_EQ(call.Deadline(), 3000);
  EXPECT_EQ(call.OnTimer(2999).result, Result::kNone);
  CallStep s = call.OnTimer(3000);
  EXPECT_EQ(s.result, Result::kNoAnswer);
  EXPECT_EQ(s.actions, unsigned(sip::kCancel));
  // The 487 is the INVITE's own end after the CANCEL. The result line has already gone out, so
  // only the handle is dropped.
  s = call.OnResponse(3050, Peer(487));
  EXPECT_EQ(s.result, Result::kNone);
  EXPECT_EQ(s.actions, unsigned(sip::kDestroy));
  EXPECT_TRUE(call.Over());
}

TEST(SipDialCall, AnswerCrossingTheCancelIsEndedWithoutASecondLine) {
  sip::RealmPin pin;
  DialCall call(0, kNoAnswerMs, &pin);
  call.OnResponse(10, Peer(183));
  EXPECT_EQ(call.OnTimer(kNoAnswerMs).result, Result::kNoAnswer);
  // A CANCEL cannot undo an answer already on its way, so this call is really up and needs a BYE;
  // without it the callee would stay connected.
  CallStep s = call.OnResponse(kNoAnswerMs + 5, Peer(200));
  EXPECT_EQ(s.result, Result::kNone);
  EXPECT_EQ(s.actions, unsigned(sip::kBye));
  EXPECT_EQ(call.OnByeDone().actions, unsigned(sip::kDestroy));
}

TEST(SipDialCall, AnswerIsConnectWithByeAndAStuckByeStillEnds) {
  sip::RealmPin pin;
  DialCall call(0, kNoAnswerMs, &pin);
  CallStep s = call.OnResponse(50, Peer(200));
  EXPECT_EQ(s.result, Result::kConnect);
  EXPECT_EQ(s.actions, unsigned(sip::kBye));
  EXPECT_EQ(call.OnResponse(60, Peer(200)).actions, 0u) << "a retransmitted 200 is no new BYE";
  // Counted from the first 200: 50 + 8000 = 8050. The retransmission at 60 does not push it back,
  // and no OnByeDone ever comes, so the timer has to drop the handle.
  EXPECT_EQ(call.Deadline(), 50 + DialCall::kEndingMs);
  EXPECT_EQ(call.OnTimer(50 + DialCall::kEndingMs).actions, unsigned(sip::kDestroy));
}

// The 200 as SipModem::Answered marks it once a prompt has started to play.
Response KeptAnswer() {
  Response r = Peer(200);
  r.keep_answered = true;
  return r;
}

TEST(SipDialCall, AnswerKeptForAPromptEndsWhenTheDoorHangsUp) {
  // Without a challenge in the scenario no realm pin is needed, so nullptr does.
  DialCall call(0, kNoAnswerMs, nullptr);
  call.OnResponse(10, Peer(183));
  CallStep s = call.OnResponse(50, KeptAnswer());
  EXPECT_EQ(s.result, Result::kConnect);
  EXPECT_EQ(s.actions, 0u) << "no BYE while the prompt plays";
  EXPECT_TRUE(call.Connected());
  EXPECT_EQ(call.Deadline(), INT64_MAX) << "the door's own time decides, not the no-answer time";
  EXPECT_EQ(call.OnTimer(kNoAnswerMs + 1).result, Result::kNone);
  EXPECT_EQ(call.OnResponse(60, KeptAnswer()).actions, 0u) << "a retransmitted 200 changes nothing";
  // No result line, because SipModem::Write answers ATH with its own OK.
  s = call.OnHangUp(90'000);
  EXPECT_EQ(s.result, Result::kNone);
  EXPECT_EQ(s.actions, unsigned(sip::kBye));
  // Our BYE is already out, so the handle must stay until that transaction ends; the callee's BYE
  // asks for no step.
  EXPECT_EQ(call.OnPeerBye().actions, 0u) << "crossing BYEs give no line";
  EXPECT_EQ(call.OnByeDone().actions, unsigned(sip::kDestroy));
  EXPECT_TRUE(call.Over());
}

TEST(SipDialCall, CalleeEndingTheKeptCallIsNoCarrier) {
  DialCall call(0, kNoAnswerMs, nullptr);
  call.OnResponse(10, KeptAnswer());
  // No BYE of ours is asked for: the stack answers the callee's, and only the handle is left to
  // drop.
  CallStep s = call.OnPeerBye();
  EXPECT_EQ(s.result, Result::kNoCarrier);
  EXPECT_EQ(s.actions, unsigned(sip::kDestroy));
  EXPECT_TRUE(call.Over());
  EXPECT_EQ(call.OnHangUp(100).actions, 0u);
  // Not kept: the BYE is ours at once, and a BYE of the callee's is nothing.
  DialCall plain(0, kNoAnswerMs, nullptr);
  EXPECT_EQ(plain.OnResponse(10, Peer(200)).actions, unsigned(sip::kBye));
  EXPECT_EQ(plain.OnPeerBye().result, Result::kNone);
  // An answer after the door hung up is ended, kept or not.
  DialCall late(0, kNoAnswerMs, nullptr);
  late.OnResponse(10, Peer(180));
  EXPECT_EQ(late.OnHangUp(20).actions, unsigned(sip::kCancel));
  // keep_answered is set on purpose: a door that has hung up outweighs a prompt that could still
  // play.
  s = late.OnResponse(30, KeptAnswer());
  EXPECT_EQ(s.actions, unsigned(sip::kBye));
  EXPECT_EQ(s.result, Result::kNone);
}

TEST(SipDialCall, SilenceIsNoDialtoneAtEightSecondsWhateverNoAnswerSays) {
  sip::RealmPin pin;
  DialCall call(0, kNoAnswerMs, &pin);
  // The no-answer time passes at 2000 without effect, since no provisional response has come. The
  // last quiet moment is 7999, and 8000 decides.
  EXPECT_EQ(call.OnTimer(kNoAnswerMs).result, Result::kNone);
  EXPECT_EQ(call.OnTimer(DialCall::kNoResponseMs - 1).result, Result::kNone);
  CallStep s = call.OnTimer(DialCall::kNoResponseMs);
  EXPECT_EQ(s.result, Result::kNoDialtone);
  EXPECT_EQ(s.actions, unsigned(sip::kDestroy));
}

TEST(SipDialCall, OneAnswerACallAndOnlyInTheFirstRealm) {
  // Shared by all the calls below, and the order counts: the first block pins the realm "proxy",
  // and the later ones rely on it.
  sip::RealmPin pin;
  {
    DialCall call(0, 45000, &pin);
    CallStep s = call.OnResponse(10, Challenge(407, "\"proxy\""));
    EXPECT_EQ(s.actions, unsigned(sip::kAuthenticate));
    EXPECT_EQ(s.realm, "\"proxy\"");
    // The answered INVITE starts its own wait for a response: 10 + 8000 = 8010, not 8000 from the
    // dial.
    EXPECT_EQ(call.Deadline(), 10 + DialCall::kNoResponseMs) << "the answered INVITE's own bound";
    s = call.OnResponse(30, Challenge(407, "\"proxy\""));
    EXPECT_EQ(s.result, Result::kNoDialtone) << "challenged again: the password is wrong";
    EXPECT_EQ(s.actions, unsigned(sip::kDestroy));
  }
  {
    // The next call: the same realm is answered again, a stranger's never.
    DialCall call(0, 45000, &pin);
    // Answers are counted per call while the pin lasts, so the answer spent in the block above
    // does not use up this one.
    EXPECT_EQ(call.OnResponse(10, Challenge(401, "\"proxy\"")).actions, unsigned(sip::kAuthenticate));
    CallStep s = call.OnResponse(20, Challenge(401, "\"callee\""));
    EXPECT_EQ(s.result, Result::kNoDialtone);
  }
  // Realms must match exactly: another case or a trailing blank makes a stranger. Each gets a new
  // call, so that the realm alone is the ground for refusal and not an earlier answer.
  for (const char* stranger : {"\"stranger.example\"", "\"Proxy\"", "\"proxy \"", ""}) {
    DialCall call(0, 45000, &pin);
    CallStep s = call.OnResponse(10, Challenge(407, stranger));
    EXPECT_EQ(s.result, Result::kNoDialtone) << stranger;
    EXPECT_EQ(s.actions, unsigned(sip::kDestroy)) << stranger;
  }
}

TEST(SipDialCall, UnanswerableChallengesAreNoDialtone) {
  for (bool creds : {false, true}) {
    sip::RealmPin pin;
    DialCall call(0, 45000, creds ? &pin : nullptr);
    // Each round lacks exactly one thing: without credentials the challenge is Digest, with them
    // it is not.
    CallStep s = call.OnResponse(10, Challenge(401, "\"r\"", /*digest=*/creds ? false : true));
    EXPECT_EQ(s.result, Result::kNoDialtone) << creds;
    EXPECT_EQ(s.actions, unsigned(sip::kDestroy));
  }
}

TEST(SipDialCall, ForbiddenAfterOurAnswerIsTheWrongPasswordUnlessTheRequestWasTakenOn) {
  const struct {
    const char* name;
    std::vector<int> before;  // provisional responses to the answered INVITE
    Result want;
    std::string_view note;
  } cases[] = {
      {"refused at once", {}, Result::kNoDialtone,
       "SIP: 403 Forbidden after our credentials: check the secret file"},
      {"after 100 Trying: the callee's refusal", {100}, Result::kNoCarrier, "SIP: 403 Forbidden"},
      {"after ringing", {180}, Result::kNoCarrier, "SIP: 403 Forbidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sip::RealmPin pin;
    DialCall call(0, 45000, &pin);
    EXPECT_EQ(call.OnResponse(10, Challenge(401, "\"pbx\"")).actions, unsigned(sip::kAuthenticate));
    // These come after our answer, which is what counts: a request taken on shows that the
    // credentials were accepted, so the later 403 is the callee's.
    for (int status : c.before) call.OnResponse(20, Peer(status));
    Response r = Peer(403);
    r.phrase = "Forbidden";
    CallStep s = call.OnResponse(30, r);
    EXPECT_EQ(s.result, c.want);
    EXPECT_EQ(s.note, c.note);
  }
  // Without a challenge before it, a 403 is a refusal like any other.
  DialCall call(0, 45000, nullptr);
  EXPECT_EQ(call.OnResponse(10, Peer(403)).result, Result::kNoCarrier);
}

TEST(SipDialCall, FailuresComeWithTheirSipCause) {
  auto with_phrase = [](Response r, std::string_view phrase) {
    r.phrase = phrase;
    return r;
  };
  // Left with from_peer false. The two stack-made failures read differently in the log: 408 as no
  // answer, other codes as a peer that cannot be reached.
  Response stack_timeout;
  stack_timeout.status = 408;
  stack_timeout.phrase = "Request Timeout";
  Response stack_refused;
  stack_refused.status = 503;
  stack_refused.phrase = "Transport error";
  const struct {
    Response r;
    Result want;
    std::string_view note;
  } cases[] = {
      {with_phrase(Peer(404), "Not Found"), Result::kNoCarrier, "SIP: 404 Not Found"},
      {with_phrase(Peer(503), "Service Unavailable"), Result::kNoDialtone, "SIP: 503 Service Unavailable"},
      {with_phrase(Peer(302), "Moved"), Result::kNoCarrier, "SIP: 302 Moved, a redirect: not followed"},
      {stack_timeout, Result::kNoDialtone, "SIP: no answer from 127.0.0.1:5099"},
      {stack_refused, Result::kNoDialtone, "SIP: cannot reach 127.0.0.1:5099: 503 Transport error"},
      // A peer's phrase goes to the log as printable text only, bounded.
      {with_phrase(Peer(480), "Gone\r\nInjected: line\x1b[2J"), Result::kNoCarrier,
       "SIP: 480 GoneInjected: line[2J"},
      {with_phrase(Peer(486), "Busy Here"), Result::kBusy, ""},
      {with_phrase(Peer(480, {{"Q.850", "19"}}), "No answer"), Result::kNoAnswer, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.r.status);
    DialCall call(0, 45000, nullptr);
    call.SetPeerName("127.0.0.1:5099");
    CallStep s = call.OnResponse(10, c.r);
    EXPECT_EQ(s.result, c.want);
    // BUSY and NO ANSWER carry no note. In the row with control characters CR, LF and ESC vanish
    // while the printable rest stays, so a peer's phrase cannot start a log line of its own.
    EXPECT_EQ(s.note, c.note);
  }
  DialCall silent(0, 45000, nullptr);
  silent.SetPeerName("127.0.0.1:5099");
  // Silence ended by our own timer reads the same as the stack's 408 above.
  EXPECT_EQ(silent.OnTimer(DialCall::kNoResponseMs).note, "SIP: no answer from 127.0.0.1:5099");
  EXPECT_EQ(sip::LogSafe(std::string(500, 'x')).size(), 80u);
}

TEST(SipDialCall, HangUpWhileRingingCancelsWithoutALine) {
  sip::RealmPin pin;
  DialCall call(0, kNoAnswerMs, &pin);
  call.OnResponse(10, Peer(180));
  CallStep s = call.OnHangUp(500);
  EXPECT_EQ(s.result, Result::kNone);
  EXPECT_EQ(s.actions, unsigned(sip::kCancel));
  // The no-answer time still passes after the hang-up, but a door that has left must not be sent
  // NO ANSWER.
  EXPECT_EQ(call.OnTimer(kNoAnswerMs).result, Result::kNone);
  s = call.OnResponse(600, Peer(487));
  EXPECT_EQ(s.result, Result::kNone);
  EXPECT_EQ(s.actions, unsigned(sip::kDestroy));
  EXPECT_EQ(call.OnHangUp(700).actions, 0u);
}

TEST(SipDialCall, ToneInEarlyMediaDecidesAndCancels) {
  const struct {
    sip::Tone tone;
    Result want;
    std::string_view note;
  } cases[] = {
      {sip::Tone::kBusy, Result::kBusy, "Busy tone heard in early media"},
      {sip::Tone::kCongestion, Result::kNoDialtone, "Congestion tone heard in early media"},
      {sip::Tone::kSit, Result::kNoCarrier, "Special information tone heard in early media"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    DialCall call(0, kNoAnswerMs, nullptr);
    call.OnResponse(10, Peer(183));
    // A detector that has recognised nothing must leave the call running.
    EXPECT_EQ(call.OnTone(20, sip::Tone::kNone).actions, 0u);
    CallStep s = call.OnTone(1500, c.tone);
    EXPECT_EQ(s.result, c.want);
    EXPECT_EQ(s.actions, unsigned(sip::kCancel));
    EXPECT_EQ(s.note, c.note);
    // The no-answer time no longer applies; the call's end is bounded.
    EXPECT_EQ(call.Deadline(), 1500 + DialCall::kEndingMs);
    // The tone goes on sounding after the decision; hearing it again must not bring a second
    // CANCEL.
    EXPECT_EQ(call.OnTone(1600, c.tone).actions, 0u);
    s = call.OnResponse(1550, Peer(487));
    EXPECT_EQ(s.result, Result::kNone);
    EXPECT_EQ(s.actions, unsigned(sip::kDestroy));
    EXPECT_TRUE(call.Over());
  }
}

TEST(SipDialCall, ToneAgainstFinalResponsesAndHangUps) {
  {  // A final response that comes first decides; the tone after it is nothing.
    DialCall call(0, kNoAnswerMs, nullptr);
    call.OnResponse(10, Peer(183));
    EXPECT_EQ(call.OnResponse(20, Peer(404)).result, Result::kNoCarrier);
    EXPECT_EQ(call.OnTone(30, sip::Tone::kBusy).actions, 0u);
  }
  {  // A late 486 after the busy tone gives no second line.
    DialCall call(0, kNoAnswerMs, nullptr);
    call.OnResponse(10, Peer(183));
    EXPECT_EQ(call.OnTone(1500, sip::Tone::kBusy).result, Result::kBusy);
    CallStep s = call.OnResponse(1600, Peer(486));
    EXPECT_EQ(s.result, Result::kNone);
    EXPECT_EQ(s.actions, unsigned(sip::kDestroy));
  }
  {  // An answer crossing the CANCEL is hung up without a line.
    DialCall call(0, kNoAnswerMs, nullptr);
    call.OnResponse(10, Peer(183));
    call.OnTone(1500, sip::Tone::kSit);
    CallStep s = call.OnResponse(1510, Peer(200));
    EXPECT_EQ(s.result, Result::kNone);
    EXPECT_EQ(s.actions, unsigned(sip::kBye));
  }
  {  // A CANCEL nobody answers: the handle is dropped at the ending bound.
    DialCall call(0, kNoAnswerMs, nullptr);
    call.OnResponse(10, Peer(183));
    call.OnTone(1500, sip::Tone::kCongestion);
    // 1500 + 8000 = 9500, counted from the tone that cancelled the call.
    EXPECT_EQ(call.OnTimer(1500 + DialCall::kEndingMs).actions, unsigned(sip::kDestroy));
  }
  {  // A tone after the door hung up, or after no answer, gives nothing.
    DialCall call(0, kNoAnswerMs, nullptr);
    call.OnResponse(10, Peer(183));
    call.OnHangUp(100);
    EXPECT_EQ(call.OnTone(200, sip::Tone::kBusy).result, Result::kNone);
    DialCall late(0, kNoAnswerMs, nullptr);
    late.OnResponse(10, Peer(180));
    EXPECT_EQ(late.OnTimer(kNoAnswerMs).result, Result::kNoAnswer);
    CallStep s = late.OnTone(kNoAnswerMs + 10, sip::Tone::kBusy);
    EXPECT_EQ(s.result, Result::kNone);
    EXPECT_EQ(s.actions, 0u);
  }
}

// The D in &D2 is no dial command, and S7=45 must be stepped over to reach the DT behind it. A ';'
// or '@' ends the number, so dial text cannot add a host or a parameter to the request URI.
TEST(SipHayes, CommandLines) {
  const struct {
    const char* line;
    HayesCommand::Kind kind;
    const char* number;
  } cases[] = {
      {"ATZ", HayesCommand::kOther, ""},
      {"ATM0V1X4E0&D2&C1S0=0", HayesCommand::kOther, ""},
      {"AT\\N3%C1+CGMI;S7=45", HayesCommand::kOther, ""},
      {"AT&D2S7=45DT123", HayesCommand::kDial, "123"},
      {"AT&F E0 V1", HayesCommand::kOther, ""},
      {"hello", HayesCommand::kOther, ""},
      {"ATDT5551234", HayesCommand::kDial, "5551234"},
      {"atdp 555-12 34", HayesCommand::kDial, "5551234"},
      {"ATD+44(20)7946,0000", HayesCommand::kDial, "+442079460000"},
      {"ATX4DT*31#123", HayesCommand::kDial, "*31%23123"},
      {"ATDT12;H", HayesCommand::kDial, "12"},
      {"ATDT1@evil.example;transport=tcp", HayesCommand::kDial, "1"},
      {"ATH", HayesCommand::kHangUp, ""},
      {"ATH0", HayesCommand::kHangUp, ""},
  };
  for (const auto& c : cases) {
    HayesCommand cmd = sip::ParseHayes(c.line);
    EXPECT_EQ(cmd.kind, c.kind) << c.line;
    EXPECT_EQ(cmd.number, c.number) << c.line;
  }
  // A number is cut at 40 characters, not refused: 100 digits go in and 40 come out.
  EXPECT_EQ(sip::ParseHayes("ATDT" + std::string(100, '7')).number.size(), 40u);
}

}  // namespace
