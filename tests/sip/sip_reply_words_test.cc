// The SIP device's result lines as the door reads them with the default
// reply texts of CALPRV.CFG: each means what the device means by it.
#include <gtest/gtest.h>

#include "config/config_record.h"
#include "door/modem_reply.h"
#include "sip/sip_call.h"

namespace {

using door::ReplyKind;
using fossil::sip::Result;

TEST(SipReplyWords, DefaultReplyTextsReadTheDeviceAsMeant) {
  config::ConfigRecord cfg;
  config::SetDefaults(&cfg, "/bbs");
  const struct {
    Result result;
    std::vector<ReplyKind> kinds;
  } cases[] = {
      {Result::kBusy, {ReplyKind::kBusy}},
      {Result::kNoAnswer, {ReplyKind::kFailed}},
      {Result::kNoCarrier, {ReplyKind::kFailed}},
      {Result::kConnect, {ReplyKind::kConnection, ReplyKind::kFailed}},
      {Result::kNoDialtone, {ReplyKind::kNoDialtone}},
  };
  for (const auto& c : cases) {
    std::string_view text = fossil::sip::ResultText(c.result);
    EXPECT_EQ(door::ClassifyReply(text, cfg), c.kinds) << text;
  }
  EXPECT_TRUE(door::IsOkReply("OK", cfg));
}

}  // namespace
