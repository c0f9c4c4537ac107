// The check modem's replies: how its bytes make reply lines, and what a reply
// line says, judged against the reply texts of CALPRV.CFG. Pure functions:
// no port, no screen, no log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_record.h"

namespace door {

// The longest reply line; characters past it are dropped.
constexpr size_t kReplyLineLimit = 255;

// Takes one byte from the check modem into `line`, the reply line being read.
// A carriage return or a line feed ends the line (true, nothing added); any
// other byte is added, a to z as capitals, while the line is shorter than
// kReplyLineLimit. A reply ended by CR LF thus gives the line and then an
// empty line.
bool TakeReplyByte(std::string* line, uint8_t byte);

// Whether the reply accepts the initialisation command: it equals
// OkResponse, byte for byte (a lower-case OkResponse never does).
bool IsOkReply(std::string_view reply, const config::ConfigRecord& cfg);

// What a reply to the dial command says. Every comparison is with a whole
// configured text as stored, exact and case-sensitive.
enum class ReplyKind {
  kConnection,  // begins "CONN": a connection, hung up and counted as NoCarrierResponse
  kFailed,      // equals NoCarrierResponse or NoAnswerResponse: the caller fails
  kNoDialtone,  // equals NoDialtoneResponse: no verdict, a fault of the check modem
  kBusy,        // equals BusyResponse: the caller passes
};

// Everything `reply` says, in the order the door acts on it: kConnection
// first, then kFailed, kNoDialtone and kBusy. A reply may say several (the
// sysop may configure one text for two replies; a connection is compared as
// NoCarrierResponse); the first one that ends the door wins, and a failure
// that ends nothing (a FailureAction outside 0..2) lets the later ones act.
// Nothing at all: the door reads the next reply (echoes, OK, RING, empty
// lines, unless a configured text equals them).
std::vector<ReplyKind> ClassifyReply(std::string_view reply, const config::ConfigRecord& cfg);

}  // namespace door
