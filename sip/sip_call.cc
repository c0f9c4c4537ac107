/*
 * Decides how one dialled SIP call goes on and which modem result it gives, and parses the Hayes
 * command lines that start or end a call. DialCall does no I/O: each event, be it a response,
 * tone, hang-up, BYE or timer, returns a CallStep with the result, the actions to carry out and a
 * note for the log. The state runs from calling through early to connected or ending, and then to
 * over, with shortcuts. Times are passed in, and Deadline names the moment at which OnTimer has
 * something to do.
 */
#include "sip/sip_call.h"

#include <climits>

namespace fossil::sip {
namespace {

// Counts dialled characters, not the length of the URI text: each '#' grows to three.
constexpr size_t kMaxDigits = 40;

// ASCII only, so the result does not depend on the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Strips blanks and double quotes in any mix from both ends, since a Reason parameter may arrive
// quoted.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '"')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '"')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string_view ResultText(Result r) {
  switch (r) {
    case Result::kBusy: return "BUSY";
    case Result::kNoAnswer: return "NO ANSWER";
    case Result::kConnect: return "CONNECT";
    case Result::kNoCarrier: return "NO CARRIER";
    case Result::kNoDialtone: return "NO DIALTONE";
    case Result::kNone: break;
  }
  // No result, so no line for the caller.
  return "";
}

// Looks through every Reason value, as a response may carry several for different protocols. The
// cause is compared as text after leading zeros are dropped: "016" matches 16, and a lone "0" is
// kept.
bool HasQ850Cause(const std::vector<ReasonValue>& reasons, int cause) {
  const std::string want = std::to_string(cause);
  for (const ReasonValue& v : reasons) {
    if (!SameText(Trim(v.protocol), "Q.850")) continue;
    std::string_view c = Trim(v.cause);
    while (c.size() > 1 && c.front() == '0') c.remove_prefix(1);
    if (c == want) return true;
  }
  return false;
}

// The order decides when signs conflict: a Q.850 cause is more exact than the status, so a 503
// with cause 19 is NO ANSWER, not NO DIALTONE. A 480 means NO ANSWER only after ringing; without
// it the call ends as NO CARRIER. A response that is not from the peer says nothing about the
// number, hence NO DIALTONE.
Result ClassifyFinal(const Response& r, bool rang) {
  if (!r.from_peer) return Result::kNoDialtone;
  // A redirect names another host: it is not followed, so the number was
  // not reached.
  if (r.status >= 300 && r.status < 400) return Result::kNoCarrier;
  if (UserBusyCause(r.reasons)) return Result::kBusy;
  if (r.status == 486 || r.status == 600) return Result::kBusy;
  // The network ended a ring, or says that nobody answered.
  if (HasQ850Cause(r.reasons, 18) || HasQ850Cause(r.reasons, 19)) return Result::kNoAnswer;
  if (rang && (r.status == 480 || r.status == 408 || r.status == 487)) return Result::kNoAnswer;
  if (r.status == 503) return Result::kNoDialtone;
  return Result::kNoCarrier;
}

// Keeps printable ASCII and drops the rest, so line breaks or control codes in a peer's text
// cannot reach the log. `max` counts the characters kept, not those read.
std::string LogSafe(std::string_view text, size_t max) {
  std::string out;
  for (char c : text) {
    if (out.size() >= max) break;
    if (c >= 0x20 && c < 0x7f) out.push_back(c);
  }
  return out;
}

std::string StatusCause(const Response& r) {
  std::string out = std::to_string(r.status);
  const std::string phrase = LogSafe(r.phrase);
  if (!phrase.empty()) out += " " + phrase;
  return out;
}

// The first challenge in the pinned realm is answered. A second one normally means that the
// password was wrong; it is answered again only if the server calls the nonce stale and sends a
// different one, and only up to kMaxAnswers, so a server cannot keep the exchange going for ever.
ChallengeAnswers::Verdict ChallengeAnswers::Take(const Response& r, RealmPin* credentials) {
  if (!credentials || !r.digest) return kNoCredentials;
  // Only in the provider's realm: a challenge in any other realm would have
  // our digest attacked offline.
  if (!credentials->Answerable(r.realm)) return kStranger;
  if (answers_ == 0 || (r.stale && r.nonce != nonce_ && answers_ < kMaxAnswers)) {
    ++answers_;
    nonce_ = std::string(r.nonce);
    return kAnswer;
  }
  return kWrongPassword;
}

std::string ChallengeCause(ChallengeAnswers::Verdict v, const Response& r) {
  switch (v) {
    case ChallengeAnswers::kWrongPassword:
      return StatusCause(r) + " after our credentials: check the secret file";
    case ChallengeAnswers::kNoCredentials:
      // kNoCredentials covers two cases, told apart here: a Digest challenge without a secret
      // file, and a challenge of another scheme.
      return StatusCause(r) + (r.digest ? ": no secret file to answer it" : ": not a Digest challenge");
    case ChallengeAnswers::kStranger:
      return StatusCause(r) + " in realm " + LogSafe(r.realm, 64) + ", not the provider's: not answered";
    case ChallengeAnswers::kAnswer:
      break;
  }
  return StatusCause(r);
}

// The first realm asked about is pinned and accepted, so asking changes the state. Later realms
// must match it exactly, including case. The pin lives in this object and not in DialCall, so it
// holds across calls that are given the same one.
bool RealmPin::Answerable(std::string_view realm) {
  if (!pinned_) {
    pinned_ = true;
    realm_ = std::string(realm);
    return true;
  }
  return realm == realm_;
}

// `credentials` may be null for none; otherwise it must outlive the call. Both limits start now.
// The no-answer time is counted from the dial, not from the first ring, and is not restarted after
// a challenge.
DialCall::DialCall(int64_t now_ms, int64_t noanswer_ms, RealmPin* credentials)
    : credentials_(credentials),
      no_response_deadline_(now_ms + kNoResponseMs),
      noanswer_deadline_(now_ms + noanswer_ms) {}

// Lets a result through once per call; later decisions still return their actions but no second
// result.
CallStep DialCall::Decide(Result r, unsigned actions) {
  CallStep step;
  if (!decided_) step.result = r;
  decided_ = true;
  step.actions = actions;
  return step;
}

// Marks the call over and adds kDestroy. Callers that also have a result call Decide first and
// take only the actions from here.
CallStep DialCall::Finish(unsigned actions) {
  state_ = State::kOver;
  CallStep step;
  step.actions = actions | kDestroy;
  return step;
}

CallStep DialCall::OnResponse(int64_t now_ms, const Response& r) {
  // Late events for a finished call are ignored, so kDestroy is not asked for twice.
  if (state_ == State::kOver) return {};
  const int status = r.status;
  if (state_ == State::kConnected) {
    // A response to a refresh of the answered call.
    if (status == 481) {
      // 481 says that the peer no longer knows the call, so there is nothing to send a BYE to. The
      // result is set directly because Decide, having given CONNECT, would drop it.
      state_ = State::kOver;
      return CallStep{Result::kNoCarrier, kDestroy, {}, "SIP: " + StatusCause(r) + " to our session refresh"};
    }
    if (status == 408) {
      // A refresh that timed out does not prove that the peer dropped the call, so it still gets a
      // BYE, and the ending deadline bounds the wait.
      bye_sent_ = true;
      state_ = State::kEnding;
      ending_deadline_ = now_ms + kEndingMs;
      return CallStep{Result::kNoCarrier, kBye, {}, "SIP: " + StatusCause(r) + " to our session refresh"};
    }
    return {};
  }
  if (status >= 100 && status < 200) {
    // Only a sign from the peer itself may stop the silence limit.
    if (!r.from_peer) return {};
    // Remembered for the 403 check below: once the peer has taken the request on, a 403 is no
    // longer read as a wrong password.
    taken_on_ = true;
    if (status == 180 || status == 183) rang_ = true;
    // Any 1xx, even a plain 100, moves on to the no-answer limit; only 180 and 183 count as
    // ringing.
    if (state_ == State::kCalling) state_ = State::kEarly;
    return {};
  }
  if (status >= 200 && status < 300 && r.from_peer) {
    // Answered: the stack has sent the ACK; end the call at once. An answer
    // that crosses our CANCEL is ended the same way, without a second line.
    if (bye_sent_ || state_ == State::kConnected) return {};
    if (r.keep_answered && state_ != State::kEnding) {
      state_ = State::kConnected;
      return Decide(Result::kConnect, 0);
    }
    // After a CANCEL the state is already ending, so the deadline set then is kept, and Decide
    // returns the BYE without a CONNECT.
    bye_sent_ = true;
    if (state_ != State::kEnding) {
      state_ = State::kEnding;
      ending_deadline_ = now_ms + kEndingMs;
    }
    return Decide(Result::kConnect, kBye);
  }
  // A final response to the cancelled INVITE, such as 487, completes the ending. The result was
  // settled when the ending began.
  if (state_ == State::kEnding) return Finish(0);

  if ((status == 401 || status == 407) && r.from_peer) {
    const ChallengeAnswers::Verdict v = challenges_.Take(r, credentials_);
    if (v == ChallengeAnswers::kAnswer) {
      // The answered INVITE is a new transaction with its own silence bound.
      state_ = State::kCalling;
      no_response_deadline_ = now_ms + kNoResponseMs;
      taken_on_ = false;
      CallStep step;
      step.actions = kAuthenticate;
      step.realm = std::string(r.realm);
      return step;
    }
    // Read before Decide, which sets decided_; the note goes out only together with the result.
    const bool first = !decided_;
    CallStep step = Decide(Result::kNoDialtone, 0);
    step.actions = Finish(0).actions;
    if (first) step.note = "SIP: " + ChallengeCause(v, r);
    return step;
  }
  // Some servers answer bad credentials with 403 instead of a new challenge. 401, our answer, then
  // 403 blames the secret file; with a 180 before the 403 it is an ordinary refusal and gives NO
  // CARRIER.
  if (status == 403 && r.from_peer && challenges_.Answered() && !taken_on_) {
    const bool first = !decided_;
    CallStep step = Decide(Result::kNoDialtone, 0);
    step.actions = Finish(0).actions;
    if (first) step.note = "SIP: " + ChallengeCause(ChallengeAnswers::kWrongPassword, r);
    return step;
  }
  const bool first = !decided_;
  const Result result = ClassifyFinal(r, rang_);
  CallStep step = Decide(result, 0);
  step.actions = Finish(0).actions;
  // BUSY and NO ANSWER explain themselves; the other failures get a note with the cause.
  if (first && (result == Result::kNoCarrier || result == Result::kNoDialtone)) {
    if (!r.from_peer && r.status == 408) step.note = "SIP: no answer from " + peer_;
    else if (!r.from_peer) step.note = "SIP: cannot reach " + peer_ + ": " + StatusCause(r);
    else if (r.status >= 300 && r.status < 400) step.note = "SIP: " + StatusCause(r) + ", a redirect: not followed";
    else step.note = "SIP: " + StatusCause(r);
  }
  return step;
}

CallStep DialCall::OnFailure(std::string_view cause) {
  if (state_ == State::kOver) return {};
  const bool first = !decided_;
  CallStep step = Decide(Result::kNoDialtone, 0);
  step.actions = Finish(0).actions;
  if (first && !cause.empty()) step.note = "SIP: " + std::string(cause);
  return step;
}

CallStep DialCall::OnByeDone() {
  // Without a BYE of ours there is nothing to complete.
  if (state_ == State::kOver || !bye_sent_) return {};
  return Finish(0);
}

std::string_view EarlyMediaNote(Tone t) {
  switch (t) {
    case Tone::kBusy: return "Busy tone heard in early media";
    case Tone::kCongestion: return "Congestion tone heard in early media";
    case Tone::kSit: return "Special information tone heard in early media";
    case Tone::kNone: break;
  }
  return "";
}

// Ends an unanswered call on a tone heard before the answer, since the peer may play one without
// sending a final response. A special information tone keeps the starting value, NO CARRIER. The
// call is cancelled but not yet destroyed: the response to the INVITE is still to come.
CallStep DialCall::OnTone(int64_t now_ms, Tone tone) {
  if (tone == Tone::kNone || decided_) return {};
  if (state_ != State::kCalling && state_ != State::kEarly) return {};
  Result r = Result::kNoCarrier;
  if (tone == Tone::kBusy) r = Result::kBusy;
  if (tone == Tone::kCongestion) r = Result::kNoDialtone;
  state_ = State::kEnding;
  ending_deadline_ = now_ms + kEndingMs;
  CallStep step = Decide(r, kCancel);
  step.note = EarlyMediaNote(tone);
  return step;
}

CallStep DialCall::OnPeerBye() {
  // While ending, our own BYE or CANCEL completes the call instead.
  if (state_ != State::kConnected) return {};
  state_ = State::kOver;
  CallStep step;
  step.result = Result::kNoCarrier;
  step.actions = kDestroy;
  return step;
}

// An answered call needs a BYE, an unanswered one a CANCEL. If the answer crosses that CANCEL,
// OnResponse sends the BYE, and decided_ keeps CONNECT from being reported to a caller who has
// hung up.
CallStep DialCall::OnHangUp(int64_t now_ms) {
  switch (state_) {
    case State::kConnected: {
      bye_sent_ = true;
      state_ = State::kEnding;
      ending_deadline_ = now_ms + kEndingMs;
      CallStep step;
      step.actions = kBye;
      return step;
    }
    case State::kCalling:
    case State::kEarly:
      decided_ = true;  // a hung-up call gives no line
      state_ = State::kEnding;
      ending_deadline_ = now_ms + kEndingMs;
      return CallStep{Result::kNone, kCancel, {}, {}};
    case State::kEnding:
    case State::kOver:
      break;
  }
  return {};
}

// Each state watches one deadline, the same one that Deadline returns. The test is >=, so a timer
// that fires exactly on time is not wasted.
CallStep DialCall::OnTimer(int64_t now_ms) {
  switch (state_) {
    case State::kCalling:
      if (now_ms >= no_response_deadline_) {
        const bool first = !decided_;
        CallStep step = Decide(Result::kNoDialtone, 0);
        step.actions = Finish(0).actions;
        if (first) step.note = "SIP: no answer from " + peer_;
        return step;
      }
      break;
    case State::kEarly:
      if (now_ms >= noanswer_deadline_) {
        // The INVITE is cancelled and the result given at once; the call itself stays until the
        // cancel is settled or the ending deadline passes.
        state_ = State::kEnding;
        ending_deadline_ = now_ms + kEndingMs;
        return Decide(Result::kNoAnswer, kCancel);
      }
      break;
    case State::kEnding:
      // Clears the call away when the peer never completes the CANCEL or BYE.
      if (now_ms >= ending_deadline_) return Finish(0);
      break;
    case State::kConnected:
    case State::kOver:
      break;
  }
  return {};
}

int64_t DialCall::Deadline() const {
  switch (state_) {
    case State::kCalling: return no_response_deadline_;
    case State::kEarly: return noanswer_deadline_;
    case State::kEnding: return ending_deadline_;
    case State::kConnected:
    case State::kOver: break;
  }
  // No timer is needed: a connected call ends by an event, and a finished one not at all.
  return INT64_MAX;
}

// "ATX4&D2S7=45DT555-1234" skips X4, &D2 and S7=45 and then dials "5551234". A line that does not
// start with AT, in either case, returns the command as it was constructed.
HayesCommand ParseHayes(std::string_view line) {
  HayesCommand cmd;
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  // `i` is at most line.size(), so the subtraction cannot wrap; the length test comes first to
  // guard both reads.
  if (line.size() - i < 2 || Lower(line[i]) != 'a' || Lower(line[i + 1]) != 't') return cmd;
  i += 2;
  auto skip_digits = [&] {
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  };
  // Commands before the dial (ATX4&D2S7=45DT...) are taken and ignored; the
  // dial string runs to the end of the line.
  while (i < line.size()) {
    char c = Lower(line[i++]);
    switch (c) {
      case ' ':
        break;
      // The letter has to be skipped along with its prefix, or the D of &D2 would be taken as a
      // dial command.
      case '&':
      case '\\':
      case '%':
        // An extended command: its letter and number.
        if (i < line.size()) ++i;
        skip_digits();
        break;
      case '+':
        // AT+NAME=... runs to the next ';'.
        while (i < line.size() && line[i] != ';') ++i;
        if (i < line.size()) ++i;
        break;
      case 's':
        // Sn=value, Sn?
        skip_digits();
        if (i < line.size() && (line[i] == '=' || line[i] == '?')) ++i;
        skip_digits();
        break;
      case 'h':
        cmd.kind = HayesCommand::kHangUp;
        skip_digits();
        break;
      case 'd': {
        cmd.kind = HayesCommand::kDial;
        cmd.number.clear();
        size_t taken = 0;
        // Other characters, such as the T of DT, blanks, commas and dashes, are passed over
        // without counting, so "DT9,555" gives "9555". '#' is escaped because a SIP URI does not
        // allow it bare in the user part. Once 40 characters are taken, the rest of the line is
        // dropped.
        for (; i < line.size() && taken < kMaxDigits; ++i) {
          char d = line[i];
          if ((d >= '0' && d <= '9') || d == '*' || d == '+') cmd.number.push_back(d);
          else if (d == '#') cmd.number += "%23";
          else if (d == ';') break;  // back to command mode: nothing follows
          else continue;
          ++taken;
        }
        return cmd;
      }
      default:
        skip_digits();
        break;
    }
  }
  return cmd;
}

}  // namespace fossil::sip
