/*
 * Turns the check modem's bytes into capital reply lines and sorts each finished line by comparing
 * it with the configured texts. The line buffer belongs to the reader, which must start each line
 * with an empty one.
 */
#include "door/modem_reply.h"

namespace door {

bool TakeReplyByte(std::string* line, uint8_t byte) {
  if (byte == '\r' || byte == '\n') return true;
  if (byte >= 'a' && byte <= 'z') byte = uint8_t(byte - 'a' + 'A');
  // A full line still waits for its line end, so the surplus never becomes a second reply.
  if (line->size() < kReplyLineLimit) line->push_back(char(byte));
  return false;
}

bool IsOkReply(std::string_view reply, const config::ConfigRecord& cfg) { return reply == cfg.OkResponse.str(); }

std::vector<ReplyKind> ClassifyReply(std::string_view reply, const config::ConfigRecord& cfg) {
  std::vector<ReplyKind> kinds;
  const std::string no_carrier = cfg.NoCarrierResponse.str();
  // A connection is judged from here on as if the modem had said no carrier.
  if (reply.substr(0, 4) == "CONN") {
    kinds.push_back(ReplyKind::kConnection);
    // With NoCarrierResponse "BUSY", "CONNECT" gives kConnection, kFailed and kBusy.
    reply = no_carrier;
  }
  if (reply == no_carrier || reply == cfg.NoAnswerResponse.str()) kinds.push_back(ReplyKind::kFailed);
  if (reply == cfg.NoDialtoneResponse.str()) kinds.push_back(ReplyKind::kNoDialtone);
  if (reply == cfg.BusyResponse.str()) kinds.push_back(ReplyKind::kBusy);
  return kinds;
}

}  // namespace door
