// The note a failed caller may leave the sysop: four lines typed on the
// caller's terminal, stored as one private, local message in the JAM or
// Hudson base that CALPRV.CFG names.
#include "door/sysop_message.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>

#include "door/colours.h"
#include "door/introduction.h"
#include "door/log.h"
#include "door/screen_box.h"
#include "door/run.h"
#include "door/terminal.h"
#include "msgbase/hudson_base.h"
#include "msgbase/jam_base.h"

namespace door {

namespace {

// ReadLine ignores further characters once a line is this long; they are not wrapped onto the next
// line.
constexpr uint8_t kLineLimit = 70;

// A whole number as the board field holds it: leading spaces, an optional
// sign, then decimal digits up to the end of the text.
std::optional<long> BoardNumber(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  // One sign at most, directly before the digits: "-5" gives -5, while "+ 5" and "--5" give no
  // number. Trailing spaces are refused too.
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // An empty field, spaces alone or a bare sign must count as no number, not as board 0.
  if (text.empty()) return std::nullopt;
  long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return negative ? -n : n;
}

// 7 gives "007", 42 "042", 150 "150".
std::string BoardText(long n) {
  std::string s = std::to_string(n);
  // Both tests look at the number and not at the text, so a single digit passes through both and
  // gains two zeros.
  if (n < 100) s = "0" + s;
  if (n < 10) s = "0" + s;
  return s;
}

// 65280 gives "65,280".
std::string Grouped(uint32_t n) {
  std::string s = std::to_string(n);
  for (size_t at = s.size(); at > 3; at -= 3) s.insert(at - 3, ",");
  return s;
}

// A board within 5% of its limit is named at each note, so that the sysop
// makes room before notes are refused.
void WarnOfFullness(Run& run, uint32_t blocks) {
  if (uint64_t(blocks) * 100 < uint64_t(msgbase::kMaxTextBlocks) * 95) return;
  const uint64_t percent = std::min<uint64_t>(100, uint64_t(blocks) * 100 / msgbase::kMaxTextBlocks);
  LogEvent(run, "Hudson message base " + std::to_string(percent) + "% full: " + Grouped(blocks) + " of " +
                    Grouped(msgbase::kMaxTextBlocks) + " text blocks");
}

// A note the full board refused: why, in the log, and the caller told.
void ReportFullBoard(Run& run, uint32_t blocks) {
  if (blocks > msgbase::kMaxTextBlocks) {
    LogEvent(run, "Hudson message base full: " + Grouped(blocks) + " text blocks, the limit is " +
                      Grouped(msgbase::kMaxTextBlocks) + "; the note was not stored");
  } else {
    LogEvent(run, "Hudson message base full: message number " + Grouped(msgbase::kHudsonDeletedNumber - 1) +
                      " given out; the note was not stored");
  }
  Show(run, Colour(kLightRed, kBlack) + "Sorry, the message base is full: your message could not be stored." +
                Colour(kLightGrey, kBlack) + LineEnds(2));
}

}  // namespace

// Returns to its caller whether the note is saved or refused. The names go through ShowPlain so
// that control bytes in them are not acted on; the labels need Show for their colour codes.
void WriteSysopMessage(Run& run) {
  Show(run, Colour(kMagenta, kBlack) + "To: " + Colour(kCyan, kBlack));
  ShowPlain(run, SysopName(run));
  Show(run, "  " + Colour(kMagenta, kBlack) + "From: " + Colour(kCyan, kBlack));
  ShowPlain(run, UserName(run));
  Show(run, "  " + Colour(kMagenta, kBlack) + "Re: " + Colour(kCyan, kBlack) + "Callprover failure");
  SetColour(run, kLightGrey, kBlack);
  Show(run, LineEnds(2));

  std::array<std::string, 4> lines;
  for (int n = 1; n <= 4; ++n) {
    Show(run, std::to_string(n) + "/4 > ");
    // The key wait inside ReadLine can itself end the run, on a time limit for example. Nothing
    // has been stored by then, so a half-typed note is lost.
    lines[size_t(n - 1)] = ReadLine(run, kLineLimit);
    Show(run, LineEnds(1));
  }

  const std::string question = LineEnds(1) + Colour(kYellow, kBlack) + "Save this message?  " + Colour(kWhite, kBlack);
  // Only 'N' drops the note; any other answer saves it.
  if (AskYesNo(run, question, true) == 'N') {
    LogEvent(run, "User declined to leave message");
    Show(run, "No" + LineEnds(2));
    return;
  }
  // Logged before posting, so a trouble line from PostMessage follows it and this line alone does
  // not prove that the note was stored.
  LogEvent(run, "User left message to sysop");
  Show(run, "Yes" + LineEnds(2));
  PostMessage(run, lines);
}

void PostMessage(Run& run, const std::array<std::string, 4>& lines) {
  PostNote(run, UserName(run), "Callprover failure!", {lines.begin(), lines.end()});
}

void PostNote(Run& run, std::string_view from, std::string_view subject, const std::vector<std::string>& lines) {
  const config::ConfigRecord& cfg = run.Config;
  const bool jam = cfg.MessageBaseKind == 0;
  const std::string kind = jam ? "JAM" : "Hudson";

  std::unique_ptr<msgbase::MessageBase> base;
  msgbase::HudsonMessageBase* hudson = nullptr;
  std::string path;
  if (jam) {
    base = msgbase::JamMessageBase::New();
    if (!base) return;  // no memory for it: nothing can be stored
    path = cfg.JamBaseName.str();
  } else {
    std::optional<long> board = BoardNumber(cfg.HudsonBoard.str());
    if (!board) {
      LogEvent(run, "Illegal Hudson message base no.");
      return;
    }
    path = BoardText(*board) + cfg.HudsonPath.str();
    auto made = msgbase::HudsonMessageBase::New();
    if (!made) return;
    hudson = made.get();
    base = std::move(made);
  }

  base->SetPath(path);
  if (base->OpenBase() != 0) {
    LogEvent(run, "Could not open " + kind + " message base");
    return;
  }
  base->StartMessage();
  base->SetFrom(std::string(from));
  base->SetTo(SysopName(run));
  base->SetSubject(std::string(subject));
  base->SetCost(0);
  base->SetReplyTo(0);
  base->SetReplyNext(0);
  base->SetLocal(true);
  base->SetPrivate(true);
  for (const std::string& line : lines) base->AddLine(line);
  if (const msgbase::Status status = base->WriteMessage(); status != 0) {
    LogEvent(run, "Could not write to " + kind + " message base");
    if (hudson && status == msgbase::kHudsonFull) ReportFullBoard(run, hudson->TextBlocks());
    return;
  }
  if (hudson) WarnOfFullness(run, hudson->TextBlocks());
  if (base->CloseBase() != 0) {
    LogEvent(run, "Could not close " + kind + " message base");
    return;
  }
  base->Destroy();
}

}  // namespace door
