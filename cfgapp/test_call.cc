/*
 * Drives one call on the check modem as a state machine: open the port, send the initialisation
 * string, pause, read the answer, dial, then wait for a reply that decides. The caller repeats
 * Step until Done and fetches what happened with TakeEvents, so waits are cut into short pieces.
 * Each way to an end goes through Finish, which hangs up, closes the line and queues the verdict
 * as the last event. A half-read reply and the times of its bytes stay in members, so a line may
 * arrive over several steps.
 */
#include "cfgapp/test_call.h"

#include <algorithm>
#include <utility>

#include "door/modem_reply.h"
#include "port/fossil.h"

namespace cfgapp {
namespace {

// As the door: ten tries at the initialisation, half a second before the
// reply is read, a reply line ended by three seconds of silence.
constexpr int kInitAttempts = 10;
constexpr uint64_t kInitDelayMs = 500;
constexpr uint64_t kSilenceMs = 3000;
// The longest single wait for a byte, so that time limits are looked at about ten times a second.
constexpr int kSliceMs = 100;

}  // namespace

std::string VerdictOfReply(const std::string& reply, const config::ConfigRecord& cfg, bool voice_code,
                           bool* busy) {
  *busy = false;
  // Just the first kind found counts. A reply with no kind gives "", which Judge takes as "keep
  // waiting".
  const std::vector<door::ReplyKind> kinds = door::ClassifyReply(reply, cfg);
  if (kinds.empty()) return "";
  switch (kinds.front()) {
    case door::ReplyKind::kConnection:
      return reply + (voice_code ? ": answered; the caller would be asked for the voice code"
                                 : ": answered; a caller on this number would be rejected");
    case door::ReplyKind::kFailed: return reply + ": a caller on this number would be rejected";
    case door::ReplyKind::kNoDialtone:
      return reply + ": the check modem cannot dial out; a caller would go back to the BBS unverified";
    case door::ReplyKind::kBusy: *busy = true; return reply + ": a caller on this number would be accepted";
  }
  return "";
}

TestCall::TestCall(const config::ConfigRecord& cfg, door::Line& line, platform::Clock& clock, std::string number,
                   uint64_t bound_ms, bool voice_code)
    : cfg_(cfg), line_(line), clock_(clock), number_(std::move(number)), bound_ms_(bound_ms), voice_code_(voice_code) {}

TestCall::~TestCall() {
  // A call dropped half-way still lowers DTR and closes the line, so the line and the clock must
  // outlive this object.
  if (state_ != State::kDone) HangUp();
}

void TestCall::Emit(TestCallEvent::Kind kind, std::string text) {
  // Zero in dialled_at_ stands for "not dialled". The clock cannot read 0 at the dial, as at least
  // kInitDelayMs has passed by then.
  events_.push_back({kind, dialled_at_ ? int64_t(clock_.NowMs() - dialled_at_) : -1, std::move(text)});
}

void TestCall::Notes() {
  for (std::string& n : line_.TakeNotes()) Emit(TestCallEvent::Kind::kNote, std::move(n));
}

std::vector<TestCallEvent> TestCall::TakeEvents() { return std::exchange(events_, {}); }

int TestCall::SecondsSinceDial() const {
  return dialled_at_ ? int((clock_.NowMs() - dialled_at_) / 1000) : 0;
}

int TestCall::SecondsLeft() const {
  // Rounded up, so that 1 ms left still shows as 1 s and 0 means the bound is reached.
  if (!dialled_at_) return int((bound_ms_ + 999) / 1000);
  const uint64_t used = clock_.NowMs() - dialled_at_;
  // The comparison comes first because the subtraction is unsigned and would wrap once the bound
  // is passed.
  return used >= bound_ms_ ? 0 : int((bound_ms_ - used + 999) / 1000);
}

// The line is touched just when Open succeeded. Notes are taken after DTR drops and before the
// close, so what the line says of the hang-up stands ahead of the verdict.
void TestCall::Finish(std::string result, std::string verdict, bool busy) {
  if (opened_) {
    line_.SetDtr(false);  // the call hung up
    Notes();
    line_.Close();
    opened_ = false;
  }
  result_ = std::move(result);
  verdict_ = std::move(verdict);
  busy_ = busy;
  state_ = State::kDone;
  Emit(TestCallEvent::Kind::kVerdict, verdict_);
}

void TestCall::HangUp() {
  // A call already decided keeps its verdict and result.
  if (state_ == State::kDone) return;
  Finish("hung up", "Hung up by the sysop: no verdict");
}

bool TestCall::ReadLine(int wait_ms, uint64_t silence_ms) {
  // A wait of zero or less becomes 1 ms, so each call tries the line at least once.
  const uint64_t until = clock_.NowMs() + uint64_t(std::max(wait_ms, 1));
  for (;;) {
    uint8_t c = 0;
    const uint64_t now = clock_.NowMs();
    const int slice = int(std::min<uint64_t>(kSliceMs, until > now ? until - now : 1));
    if (!line_.ReceiveTimed(&c, slice)) {
      const uint64_t later = clock_.NowMs();
      // Silence is measured from last_byte_, which the caller sets before the first read. The
      // reply may be empty or lack its line end here.
      if (later - last_byte_ >= silence_ms) return true;  // a modem gone quiet gives what it sent
      // A receive that fails in under 10 ms did not wait its slice, so the slice is slept instead.
      if (later - now < 10 && later < until) clock_.SleepMs(unsigned(slice));  // no spinning on a dead port
      // On false the partial text stays in reply_ and the next step goes on with it.
      if (clock_.NowMs() >= until) return false;
      continue;
    }
    const uint64_t at = clock_.NowMs();
    last_byte_ = at;
    if (!any_byte_) {
      any_byte_ = true;
      first_byte_ = at;
    }
    // A line that keeps sending without a line end is cut off after ten silences, 30 s with
    // kSilenceMs, since its bytes would keep putting off the silence test.
    if (at - first_byte_ >= silence_ms * 10) return true;
    if (door::TakeReplyByte(&reply_, c)) return true;
    if (at >= until) return false;
  }
}

void TestCall::Judge(const std::string& reply) {
  bool busy = false;
  std::string verdict = VerdictOfReply(reply, cfg_, voice_code_, &busy);
  // An undecided reply leaves the state at kWait, so the next line is read under the same bound.
  if (!verdict.empty()) Finish(reply, std::move(verdict), busy);
}

void TestCall::Step(int wait_ms) {
  switch (state_) {
    case State::kOpen: {
      const std::string port = cfg_.ComPort.str();
      if (!line_.Open()) {
        const std::string why = line_.OpenFailure();
        Finish("could not open the line",
               "Could not activate Callprover FOSSIL on port " + port + (why.empty() ? "" : ": " + why));
        return;
      }
      opened_ = true;
      line_.PurgeOutput();
      line_.PurgeInput();
      state_ = State::kInitSend;
      return;
    }
    case State::kInitSend: {
      const std::string init = cfg_.ModemInit.str() + "\r";
      Emit(TestCallEvent::Kind::kCommand, cfg_.ModemInit.str());
      for (char c : init) {
        // A send time-out ends the call at once; it is not one of the ten tries.
        if (line_.Send(uint8_t(c)) & fossil::kStatusTimeout) {
          Finish("time-out", "Time-out on Callprover modem!");
          return;
        }
      }
      since_ = clock_.NowMs();
      state_ = State::kInitDelay;
      return;
    }
    case State::kInitDelay: {
      const uint64_t waited = clock_.NowMs() - since_;
      if (waited < kInitDelayMs) {
        // Sleeps no longer than the caller allows; later steps sleep off the rest of the half
        // second.
        clock_.SleepMs(unsigned(std::min<uint64_t>(kInitDelayMs - waited, uint64_t(std::max(wait_ms, 1)))));
        return;
      }
      reply_.clear();
      any_byte_ = false;
      // Silence counts from now. With the time of an earlier try's last byte, the first empty
      // receive could end the read at once.
      last_byte_ = clock_.NowMs();
      state_ = State::kInitRead;
      return;
    }
    case State::kInitRead: {
      if (!ReadLine(wait_ms, kSilenceMs)) return;
      Notes();
      if (!reply_.empty()) Emit(TestCallEvent::Kind::kReply, reply_);
      if (door::IsOkReply(reply_, cfg_)) {
        state_ = State::kDial;
      } else if (++attempt_ >= kInitAttempts) {
        Finish("modem not initialised", "Could not initialise Callprover modem on port " + cfg_.ComPort.str());
      } else {
        state_ = State::kInitSend;
      }
      return;
    }
    case State::kDial: {
      line_.PurgeOutput();
      // Bytes left over from the initialisation would otherwise be read as the answer to the dial.
      line_.PurgeInput();
      const std::string dial = cfg_.DialCommand.str() + number_;
      for (char c : dial + "\r") {
        if (line_.Send(uint8_t(c)) & fossil::kStatusTimeout) {
          Finish("time-out", "Time-out on Callprover modem!");
          return;
        }
      }
      // Set before the command's event, which so carries 0 ms and not the -1 of events before the
      // dial.
      dialled_at_ = clock_.NowMs();
      Emit(TestCallEvent::Kind::kCommand, dial);
      reply_.clear();
      any_byte_ = false;
      last_byte_ = clock_.NowMs();
      state_ = State::kWait;
      return;
    }
    case State::kWait: {
      const uint64_t now = clock_.NowMs();
      // Checked between lines and while one is coming in, so a reply begun just before the bound
      // can still be cut off.
      if (now - dialled_at_ >= bound_ms_) {
        Notes();
        Finish("no response", "No response from Callprover modem: no verdict; a caller would go back to the BBS unverified");
        return;
      }
      Notes();
      // The line's bytes wait until one comes; a reply line once begun ends
      // by its line end or by silence.
      if (reply_.empty() && !any_byte_) {
        if (!line_.ByteWaiting()) {
          // The wait is the shortest of the caller's time, one slice and what is left of the
          // bound.
          line_.WaitForInput(-1, int(std::min<uint64_t>({uint64_t(std::max(wait_ms, 1)), uint64_t(kSliceMs),
                                                          dialled_at_ + bound_ms_ - now})));
          if (!line_.ByteWaiting()) return;
        }
        last_byte_ = clock_.NowMs();
      }
      if (!ReadLine(wait_ms, kSilenceMs)) return;
      // Emptying reply_ and clearing any_byte_ makes the next step wait for a new line's first
      // byte.
      const std::string reply = std::exchange(reply_, {});
      any_byte_ = false;
      if (reply.empty()) return;
      // What the line says of the reply comes with it, ahead of it.
      Notes();
      Emit(TestCallEvent::Kind::kReply, reply);
      Judge(reply);
      return;
    }
    case State::kDone: return;
  }
}

}  // namespace cfgapp
