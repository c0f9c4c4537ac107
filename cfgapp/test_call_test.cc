// The test call on an in-memory Hayes modem and a fake clock: the door's
// steps, each reply's verdict, a silent line running into the bound, the
// sysop hanging up; and the Check line dialog's fields to and from a binding.
#include "cfgapp/test_call.h"

#include <gtest/gtest.h>

#include "cfgapp/tools.h"
#include "door/test_run.h"

namespace cfgapp {
namespace {

config::ConfigRecord Defaults() {
  // The record starts as zero bytes and then takes the defaults, so the tests rely on the default
  // reply texts and the default dial command, ATDT.
  config::ConfigRecord cfg =
      config::ConfigRecord::FromBytes(std::vector<uint8_t>(config::kConfigRecordSize, 0).data());
  config::SetDefaults(&cfg, "/tmp/");
  return cfg;
}

struct Outcome {
  std::string result, verdict;
  bool busy;
  std::vector<TestCallEvent> events;
};

// Runs a whole call to its end and gathers its events. The voice code is off, so an answered call
// is expected to read as rejected.
Outcome Call(door::MemoryModem& modem, platform::FakeClock& clock, uint64_t bound_ms = 120000) {
  const config::ConfigRecord cfg = Defaults();
  TestCall call(cfg, modem, clock, "5551234", bound_ms, false);
  Outcome o;
  // The count of steps is a stop for a state machine that never gets to its end: the test then
  // fails on an empty result and does not hang.
  for (int i = 0; i < 100000 && !call.Done(); ++i) {
    call.Step(100);
    for (TestCallEvent& e : call.TakeEvents()) o.events.push_back(std::move(e));
  }
  for (TestCallEvent& e : call.TakeEvents()) o.events.push_back(std::move(e));
  // Copied out because Result and Verdict return references into the call, which is gone when this
  // function returns.
  o.result = call.Result();
  o.verdict = call.Verdict();
  o.busy = call.Busy();
  return o;
}

TEST(TestCall, EachReplyGivesTheDoorsVerdict) {
  struct Case {
    const char* reply;
    const char* result;
    const char* verdict;
    bool busy;
  } cases[] = {
      {"BUSY", "BUSY", "BUSY: a caller on this number would be accepted", true},
      {"NO CARRIER", "NO CARRIER", "NO CARRIER: a caller on this number would be rejected", false},
      {"NO ANSWER", "NO ANSWER", "NO ANSWER: a caller on this number would be rejected", false},
      {"CONNECT 9600", "CONNECT 9600", "CONNECT 9600: answered; a caller on this number would be rejected", false},
      {"NO DIALTONE", "NO DIALTONE", "NO DIALTONE: the check modem cannot dial out", false},
  };
  for (const Case& c : cases) {
    platform::FakeClock clock;
    door::MemoryModem modem(clock);
    // The reply comes 4 s after the dial, which the event's time is checked against below.
    modem.OnDial(c.reply, 4000);
    const Outcome o = Call(modem, clock);
    EXPECT_EQ(o.result, c.result);
    // Finding the text at position 0 means "starts with", so a case may give just the beginning of
    // a long verdict, as NO DIALTONE does.
    EXPECT_EQ(o.verdict.rfind(c.verdict, 0), 0u) << o.verdict;
    EXPECT_EQ(o.busy, c.busy);
    // The door's commands, the reply with its second after the dial, the call hung up.
    ASSERT_GE(modem.commands.size(), 2u);
    // The dial must be the last command: hanging up is done by DTR, not by a command to the modem.
    EXPECT_EQ(modem.commands.back(), "ATDT5551234");
    EXPECT_FALSE(modem.dtr);
    bool reply_seen = false;
    for (const TestCallEvent& e : o.events)
      if (e.kind == TestCallEvent::Kind::kReply && e.text == c.reply) {
        reply_seen = true;
        // Compared in whole seconds, so 4000 to 4999 ms pass and the slices of the reading do not
        // matter.
        EXPECT_EQ(e.ms_since_dial / 1000, 4);
      }
    EXPECT_TRUE(reply_seen) << c.reply;
  }
}

TEST(TestCall, ASilentLineRunsIntoTheBoundAndASilentModemIsNeverInitialised) {
  platform::FakeClock clock;
  door::MemoryModem modem(clock);
  modem.OnDial("");  // no reply at all
  Outcome o = Call(modem, clock, 30000);
  EXPECT_EQ(o.result, "no response");
  // The initialisation's half second is on the clock too: 500 + 30000 ms is 30500, still 30 in
  // whole seconds. An initialisation that took a second or more would fail this.
  EXPECT_EQ(clock.NowMs() / 1000, 30u + 0u) << "ended at the bound";

  platform::FakeClock clock2;
  door::MemoryModem mute(clock2);
  // With no answer to any command, each try lasts the half second before the read and then three
  // seconds of silence.
  mute.command_reply = "";
  o = Call(mute, clock2);
  EXPECT_EQ(o.result, "modem not initialised");
  // A dial would show up as an eleventh command.
  EXPECT_EQ(mute.commands.size(), 10u);  // the door's ten tries, no dial
}

TEST(TestCall, HangingUpEndsTheCallAtOnce) {
  platform::FakeClock clock;
  door::MemoryModem modem(clock);
  // The reply is set a minute away, so the call is surely still waiting when it is hung up.
  modem.OnDial("BUSY", 60000);
  const config::ConfigRecord cfg = Defaults();
  TestCall call(cfg, modem, clock, "5551234", 120000, false);
  while (!call.Dialled()) call.Step(100);
  call.Step(100);
  // Little fake time has passed since the dial, so nearly all of the 120 s must be left.
  EXPECT_GT(call.SecondsLeft(), 100);
  call.HangUp();
  EXPECT_TRUE(call.Done());
  EXPECT_EQ(call.Result(), "hung up");
  EXPECT_FALSE(modem.dtr);
  // Lowering DTR is not enough; the port must be given back as well.
  EXPECT_TRUE(modem.closed);
}

// Takes each binding apart, puts it together and takes it apart again. The fields are compared and
// not the strings, because options may come back in another order: "register" is written ahead of
// the options kept in the last row.
TEST(CheckLineFields, BindingsRoundTripAndUnknownOptionsAreKept) {
  const char* bindings[] = {
      "sip:check@127.0.0.1:5070;transport=tcp;secret=/etc/pw;rtp=20000-20010;noanswer=30;register",
      "sip:check@[::1]:5060",
      "sip:check@pbx.example;symmetric;ca=/etc/ca.pem",
      "sim:NO CARRIER",
      "/dev/ttyUSB0",
      "telnet:5",
  };
  for (const char* b : bindings) {
    const LineFields f = FieldsOfBinding(b);
    std::string error;
    const std::string back = BindingOfFields(f, &error);
    EXPECT_EQ(error, "") << b;
    // The same options, in the dialog's order.
    EXPECT_EQ(FieldsOfBinding(back).sip, f.sip) << b << " -> " << back;
    EXPECT_EQ(FieldsOfBinding(back).device, f.device) << b;
  }
  // Options without a row of their own share the last one, joined by semicolons in the order they
  // came.
  EXPECT_EQ(FieldsOfBinding("sip:check@pbx.example;symmetric;ca=/etc/ca.pem").sip.back(), "symmetric;ca=/etc/ca.pem");
}

// Builds the fields a sysop could have typed; sip holds its values in the order of kSipFields.
LineFields Fields(int kind, std::string device, std::vector<std::string> sip = {}, int digits = 0,
                  std::string voice = "") {
  LineFields f;
  f.kind = kind;
  f.device = std::move(device);
  f.sip = std::move(sip);
  f.voice_digits = digits;
  f.voice = std::move(voice);
  return f;
}

// The refusals come from different places: BindingOfFields for a device without a path or an empty
// sim: reply, the check of the finished setting for a bad transport or a missing user, and
// SettingsOfFields itself for a voice code on a line that is not sip:.
TEST(CheckLineFields, RefusedWithTheDoorsReasons) {
  struct Case {
    LineFields f;
    const char* reason;
  } cases[] = {
      {Fields(0, "ttyS1"), "A modem device is its path"},
      {Fields(2, ""), "sim: needs the reply"},
      {Fields(1, "", {"check", "127.0.0.1", "", "sctp", "", "", "", ""}),
       "FOSSIL_COM2: SIP device binding refused: transport must be udp, tcp or tls"},
      {Fields(1, "", {"", "127.0.0.1", "", "", "", "", "", ""}), "FOSSIL_COM2: SIP device binding refused: no USER@HOST"},
      {Fields(2, "BUSY", {}, 6), "CALPRV_VOICE_CODE needs a sip: check line (FOSSIL_COM2 is not one)"},
      {Fields(1, "", {"c", "h", "", "", "", "", "", ""}, 6, "no voice!"), "CALPRV_VOICE is not the name of a voice"},
      {Fields(2, "BUSY"), ""},
  };
  for (const Case& c : cases) {
    std::vector<settings::LineSetting> out;
    const std::string why = SettingsOfFields(c.f, "FOSSIL_COM2", &out);
    // An empty reason means the fields must be accepted. It needs its own branch, since every
    // string starts with "" and the prefix test would pass whatever was returned.
    if (*c.reason == '\0')
      EXPECT_EQ(why, "");
    else
      EXPECT_EQ(why.rfind(c.reason, 0), 0u) << why;
  }
}

}  // namespace
}  // namespace cfgapp
