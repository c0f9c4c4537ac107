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
// A challenge (401, 407) is answered in the same dialog: once, and again
// only when the next one says stale=true with a new nonce; any other
// challenge after our answer, or a 403 to the answered request before any
// provisional response to it (PBXs refuse a wrong digest so; a 403 after
// the request was taken on is the callee's refusal), means the password is
// wrong: NO DIALTONE.
// With NO CARRIER and NO DIALTONE comes a note for the door's log that
// names the SIP cause ("SIP: 404 Not Found", "SIP: no answer from HOST").
// A tone heard in the early media before any final response decides too,
// and the call is cancelled: busy tone BUSY, congestion tone NO DIALTONE,
// special information tone NO CARRIER.
// A call kept up for its prompt that the callee ends (his BYE) gives
// NO CARRIER, as a modem's line that drops. Inside it, the responses to our
// own session refreshes (re-INVITEs) count only when they end the dialog:
// 481 (it is gone) and 408 (no answer: BYE) give NO CARRIER too; any other
// refusal leaves the call as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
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
  // For 401 and 407: the challenge is Digest and names this realm and
  // nonce; stale: it says stale=true (our answer was sound, its nonce old).
  bool digest = false;
  std::string_view realm;
  std::string_view nonce;
  bool stale = false;
  // For a 2xx: the call stays up (a prompt is being played into it) until
  // the door hangs up or the callee ends it.
  bool keep_answered = false;
  std::string_view phrase;  // its reason phrase
};

struct CallStep {
  Result result = Result::kNone;
  unsigned actions = 0;
  std::string realm;  // for kAuthenticate
  // The line for the door's log that says why (a tone in the early media,
  // the SIP cause of a failure); "" otherwise.
  std::string note;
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

// The answers one request (an INVITE, a REGISTER) gives to its challenges.
class ChallengeAnswers {
 public:
  enum Verdict {
    kAnswer,         // answer it now
    kWrongPassword,  // challenged again after our answer
    kNoCredentials,  // no secret file, or not a Digest challenge
    kStranger,       // another realm than the provider's
  };
  // `credentials` as for DialCall.
  Verdict Take(const Response& r, RealmPin* credentials);
  // Our credentials have gone with the request.
  bool Answered() const { return answers_ > 0; }

 private:
  static constexpr int kMaxAnswers = 3;  // a first answer and two stale nonces
  int answers_ = 0;
  std::string nonce_;
};

// "401 Unauthorized after our credentials: check the secret file" and the
// like: what a challenge that is not answered says.
std::string ChallengeCause(ChallengeAnswers::Verdict v, const Response& r);

// "404 Not Found": a final response as the log names it (a peer's phrase,
// printable ASCII only and bounded, never more of the message).
std::string StatusCause(const Response& r);

// Text from a peer as it may go into the log: printable ASCII, at most
// `max` characters.
std::string LogSafe(std::string_view text, size_t max = 80);

class DialCall {
 public:
  static constexpr int64_t kNoResponseMs = 8000;
  // How long a cancelled or hung-up call may take to end before its handle
  // is dropped regardless.
  static constexpr int64_t kEndingMs = 8000;

  // The INVITE went out at `now_ms`. `credentials` is the device's realm
  // pin, nullptr without credentials (every challenge is then unanswerable).
  DialCall(int64_t now_ms, int64_t noanswer_ms, RealmPin* credentials);

  // Who the requests go to, as the log names it ("127.0.0.1:5060").
  void SetPeerName(std::string name) { peer_ = std::move(name); }

  CallStep OnResponse(int64_t now_ms, const Response& r);
  // The call could not be placed at all; `cause` for the log ("" none).
  CallStep OnFailure(std::string_view cause = {});
  // The BYE's transaction ended (any status).
  CallStep OnByeDone();
  // The early media's detector recognised `tone`.
  CallStep OnTone(int64_t now_ms, Tone tone);
  // The callee ended the answered call (his BYE, which the stack answers),
  // or the stack ended it (the session expired without a refresh).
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
  ChallengeAnswers challenges_;
  std::string peer_ = "the proxy";
  bool rang_ = false;                // a 180/183 came
  bool taken_on_ = false;            // a provisional response since our last answer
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
