// What one dial through the SIP device comes to, apart from the SIP stack:
// the stack's reports on the INVITE go in, the steps for the stack to take
// (answer a challenge, CANCEL, BYE, drop the handle) and the Hayes result
// line for the door come out. Nothing here touches the stack, so the rules
// are tested and fuzzed on their own.
//
// Results, as a check modem gives them:
//   BUSY         486, 600, or any final refusal whose Reason carries
//                Q.850 cause 17 (user busy)
//   NO ANSWER    a provisional response (ringing, or 100 Trying from the
//                provider) and no final one within the no-answer time
//                (counted from the dial); the call is cancelled. Also a
//                ring that the network ends: 480, 408 or 487 after a
//                180/183, or a refusal whose Reason carries Q.850 cause 18
//                (no user responding) or 19 (no answer from the user)
//   CONNECT      a 2xx: the stack has acknowledged it; BYE at once, or,
//                while a voice prompt is played into the call, BYE when
//                the door hangs up
//   NO CARRIER   404, 480, 484, 603 and every other final refusal; every
//                3xx too: a redirect is a refusal and is never followed
//   NO DIALTONE  no response at all within kNoResponseMs, 503, a response
//                the stack made itself (no route, transport error), or a
//                challenge the credentials cannot or may not answer
// A tone heard in the early media before any final response decides too,
// and the call is cancelled: busy tone BUSY, congestion tone NO DIALTONE,
// special information tone NO CARRIER.
// A call kept up for its prompt that the callee ends (his BYE) gives
// NO CARRIER, as a modem's line that drops.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "media/call_progress.h"

namespace fossil::sip {

enum class Result { kNone, kBusy, kNoAnswer, kConnect, kNoCarrier, kNoDialtone };

// The line the device sends for `r` ("" for kNone).
std::string_view ResultText(Result r);

// Steps for the stack glue, as bits of CallStep::actions, taken in this
// order: kAuthenticate, kCancel, kBye, kDestroy.
enum Action : unsigned {
  // Answer the challenge just reported (realm in CallStep): the refused
  // INVITE's handle is dropped and the INVITE sent again with the answer.
  kAuthenticate = 1,
  kCancel = 2,
  kBye = 4,
  kDestroy = 8,  // the handle is finished with: destroy it
};

struct ReasonValue {
  std::string_view protocol;  // "Q.850", "SIP", ...
  std::string_view cause;     // the cause parameter as it stands
};

// One response to the INVITE as the stack reports it.
struct Response {
  int status = 0;           // SIP status; the stack's own codes (9xx) too
  bool from_peer = false;   // a response message arrived (not one the stack made)
  std::vector<ReasonValue> reasons;
  // For 401 and 407: the challenge is Digest and names this realm.
  bool digest = false;
  std::string_view realm;
  // For a 2xx: the call stays up (a prompt is being played into it) until
  // the door hangs up or the callee ends it.
  bool keep_answered = false;
};

struct CallStep {
  Result result = Result::kNone;
  unsigned actions = 0;
  std::string realm;  // for kAuthenticate
  // With a result the early media decided: the line that says so, for the
  // door's log ("" otherwise).
  std::string_view note;
};

// The note a tone that decides the call gives ("" for kNone).
std::string_view EarlyMediaNote(Tone t);

// The realm that the account's credentials answer: the first one the
// provider challenged in (at registration or at a dial), for as long as the
// device is open. A challenge in any other realm comes from someone else
// and is never answered.
class RealmPin {
 public:
  // True when a challenge in `realm` may be answered; the first call pins it.
  bool Answerable(std::string_view realm);
  bool Pinned() const { return pinned_; }

 private:
  bool pinned_ = false;
  std::string realm_;
};

class DialCall {
 public:
  static constexpr int64_t kNoResponseMs = 8000;
  // How long a cancelled or hung-up call may take to end before its handle
  // is dropped regardless.
  static constexpr int64_t kEndingMs = 8000;

  // The INVITE went out at `now_ms`. `credentials` is the device's realm
  // pin, nullptr without credentials (every challenge is then unanswerable).
  DialCall(int64_t now_ms, int64_t noanswer_ms, RealmPin* credentials);

  CallStep OnResponse(int64_t now_ms, const Response& r);
  // The stack could not send the INVITE at all.
  CallStep OnFailure();
  // The BYE's transaction ended (any status).
  CallStep OnByeDone();
  // The early media's detector recognised `tone`.
  CallStep OnTone(int64_t now_ms, Tone tone);
  // The callee ended the answered call (his BYE, which the stack answers).
  CallStep OnPeerBye();
  // The door hung up (DTR low, ATH, deinitialise): no result line.
  CallStep OnHangUp(int64_t now_ms);
  // Due whenever now_ms reaches Deadline().
  CallStep OnTimer(int64_t now_ms);

  // The next time OnTimer has something to do; INT64_MAX when none.
  int64_t Deadline() const;
  // The handle has been dropped: nothing more will happen.
  bool Over() const { return state_ == State::kOver; }
  // A result line has been given.
  bool Decided() const { return decided_; }
  // Answered and kept up.
  bool Connected() const { return state_ == State::kConnected; }

 private:
  enum class State { kCalling, kEarly, kConnected, kEnding, kOver };

  CallStep Decide(Result r, unsigned actions);
  CallStep Finish(unsigned actions);

  State state_ = State::kCalling;
  RealmPin* credentials_;
  bool challenge_answered_ = false;  // one answer a call: a second challenge means a wrong password
  bool rang_ = false;                // a 180/183 came
  bool decided_ = false;
  bool bye_sent_ = false;
  int64_t no_response_deadline_;
  int64_t noanswer_deadline_;
  int64_t ending_deadline_ = 0;
};

// The verdict a final (>= 300, not a challenge) response gives; `rang`:
// the line rang (180/183) before it.
Result ClassifyFinal(const Response& r, bool rang = false);

// True when the Reason values carry Q.850 cause `cause` (17: user busy).
bool HasQ850Cause(const std::vector<ReasonValue>& reasons, int cause);
inline bool UserBusyCause(const std::vector<ReasonValue>& reasons) { return HasQ850Cause(reasons, 17); }

// A Hayes command line (without its CR) as the device takes it.
struct HayesCommand {
  enum Kind { kOther, kDial, kHangUp } kind = kOther;
  // For kDial: the number as it goes into the request URI (digits, '*',
  // '+', and '#' written %23); dial modifiers and punctuation are dropped.
  std::string number;
};
HayesCommand ParseHayes(std::string_view line);

}  // namespace fossil::sip
