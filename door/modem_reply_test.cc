// The check modem's replies as pure functions: reply lines from raw bytes,
// the initialisation's OK, and every kind of reply to the dial command with
// the order in which the door acts on a reply that says several things.
#include "door/modem_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace door {
namespace {

using Kinds = std::vector<ReplyKind>;
constexpr ReplyKind kConnection = ReplyKind::kConnection;
constexpr ReplyKind kFailed = ReplyKind::kFailed;
constexpr ReplyKind kNoDialtone = ReplyKind::kNoDialtone;
constexpr ReplyKind kBusy = ReplyKind::kBusy;

// The lines that `bytes` end, as ReadModemLine takes them one by one.
std::vector<std::string> LinesOf(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : bytes) {
    if (TakeReplyByte(&line, uint8_t(c))) {
      lines.push_back(line);
      line.clear();
    }
  }
  return lines;
}

TEST(ReplyLines, CapitalLinesSplitAtEveryCarriageReturnOrLineFeed) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } const cases[] = {
      {"BUSY\r\n", {"BUSY", ""}},
      {"\r\nno carrier\r\n", {"", "", "NO CARRIER", ""}},
      {"Connect 2400/arq\r", {"CONNECT 2400/ARQ"}},
      {"\n\n", {"", ""}},
      {"ok{z}az@[`\r", {"OK{Z}AZ@[`"}},                  // only a to z change
      {"\xe9t\xe9\x80\r", {"\xe9T\xe9\x80"}},              // bytes above 127 as they came
      {std::string(300, 'b') + "\n", {std::string(255, 'B')}},  // the rest dropped
      {"NO ANSW", {}},                                     // not ended: no line yet
  };
  for (const Case& c : cases) EXPECT_EQ(LinesOf(c.bytes), c.lines) << c.bytes;
}

// CALPRV.CFG with the replies a new file has, one field changed by a case.
struct Replies {
  const char* ok = "OK";
  const char* no_carrier = "NO CARRIER";
  const char* no_answer = "NO ANSWER";
  const char* no_dialtone = "NO DIALTONE";
  const char* busy = "BUSY";
};

config::ConfigRecord ConfigWith(const Replies& r) {
  config::ConfigRecord cfg;
  cfg.OkResponse.assign_clean(r.ok);
  cfg.NoCarrierResponse.assign_clean(r.no_carrier);
  cfg.NoAnswerResponse.assign_clean(r.no_answer);
  cfg.NoDialtoneResponse.assign_clean(r.no_dialtone);
  cfg.BusyResponse.assign_clean(r.busy);
  return cfg;
}

TEST(ReplyLines, OkIsOkResponseByteForByte) {
  struct Case {
    const char* reply;
    Replies cfg;
    bool ok;
  } const cases[] = {
      {"OK", {}, true},
      {"OK ", {}, false},
      {"", {}, false},
      {"ATZ", {}, false},                // an echoed command uses up its attempt
      {"OK", {.ok = "ok"}, false},       // written in lower case: never
      {"", {.ok = ""}, true},            // empty: the first empty line
      {"READY", {.ok = "READY"}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsOkReply(c.reply, ConfigWith(c.cfg)), c.ok) << '"' << c.reply << '"';
}

TEST(ReplyKinds, EveryReplyAndTheOrderOfItsTests) {
  struct Case {
    const char* reply;
    Replies cfg;
    Kinds kinds;
  } const cases[] = {
      // One kind each.
      {"BUSY", {}, {kBusy}},
      {"NO CARRIER", {}, {kFailed}},
      {"NO ANSWER", {}, {kFailed}},
      {"NO DIALTONE", {}, {kNoDialtone}},
      // Waiting on: empty lines, echoes, the modem's own messages, near misses.
      {"", {}, {}},
      {"ATDT01632960731", {}, {}},
      {"OK", {}, {}},
      {"RING", {}, {}},
      {"ERROR", {}, {}},
      {"BUSY ", {}, {}},
      {"NO CARRIER X", {}, {}},
      {"BUS", {}, {}},
      // A connection counts as no carrier, whatever follows its first word.
      {"CONNECT", {}, {kConnection, kFailed}},
      {"CONNECT 33600/ARQ", {}, {kConnection, kFailed}},
      {"CONN", {}, {kConnection, kFailed}},
      {"CONNX", {}, {kConnection, kFailed}},
      {"CON", {}, {}},
      {"XCONNECT", {}, {}},
      {" CONNECT", {}, {}},
      // ... and is judged as NoCarrierResponse, not as it came.
      {"CONNECT", {.busy = "CONNECT"}, {kConnection, kFailed}},
      {"CONNECT", {.no_carrier = ""}, {kConnection, kFailed}},
      {"CONNECT", {.no_carrier = "BUSY"}, {kConnection, kFailed, kBusy}},
      {"CONNECT", {.no_dialtone = "NO CARRIER"}, {kConnection, kFailed, kNoDialtone}},
      // Case: replies are capitals, configured texts compared as stored.
      {"BUSY", {.busy = "busy"}, {}},
      {"BUSY", {.busy = "Busy"}, {}},
      {"NO CARRIER", {.no_carrier = "no carrier"}, {}},
      {"NO DIALTONE", {.no_dialtone = "No Dialtone"}, {}},
      // An empty configured reply matches the empty lines around replies.
      {"", {.no_answer = ""}, {kFailed}},
      {"", {.busy = ""}, {kBusy}},
      {"", {.no_dialtone = ""}, {kNoDialtone}},
      // Sysop's own texts.
      {"VOICE", {.busy = "VOICE"}, {kBusy}},
      {"NO ANSWER", {.no_carrier = "NO ANSWER", .no_answer = "NO ANSWER"}, {kFailed}},  // once
      // One reply equal to several texts: failure, then no dial tone, then busy.
      {"BUSY", {.no_carrier = "BUSY"}, {kFailed, kBusy}},
      {"BUSY", {.no_answer = "BUSY"}, {kFailed, kBusy}},
      {"BUSY", {.no_carrier = "BUSY", .no_dialtone = "BUSY", .busy = "NO CARRIER"}, {kFailed, kNoDialtone}},
      {"BUSY", {.no_dialtone = "BUSY"}, {kNoDialtone, kBusy}},
      {"BUSY", {.no_carrier = "BUSY", .no_dialtone = "BUSY"}, {kFailed, kNoDialtone, kBusy}},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyReply(c.reply, ConfigWith(c.cfg)), c.kinds) << '"' << c.reply << '"';
}

}  // namespace
}  // namespace door
