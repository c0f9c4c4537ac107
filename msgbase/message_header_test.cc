// The setters' one header value: the same calls through MessageBase give
// each format what its record holds, before the write and read back after
// it, and a rewrite stores a changed flag.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "msgbase/hudson_base.h"
#include "msgbase/jam_base.h"
#include "msgbase/test_support.h"

namespace msgbase {
namespace {

using testing::ScratchDir;

struct Format {
  const char* name;
  size_t name_capacity, subject_capacity;
  uint32_t reply_to;  // of 70000 as stored
  int16_t zone;       // of 300 as stored
  bool receipt;       // whether the format stores SetIsReceipt
  std::unique_ptr<MessageBase> (*open)(const ScratchDir& dir);
};

std::unique_ptr<MessageBase> OpenHudson(const ScratchDir& dir) {
  auto b = HudsonMessageBase::New();
  b->SetPath("001" + dir.path());
  EXPECT_EQ(b->OpenBase(), 0);
  return b;
}

std::unique_ptr<MessageBase> OpenJam(const ScratchDir& dir) {
  auto b = JamMessageBase::New();
  b->SetPath(dir / "area");
  EXPECT_EQ(b->CreateBase(0, 0), 0);
  EXPECT_EQ(b->OpenBase(), 0);
  return b;
}

const Format kFormats[] = {
    {"Hudson", 35, 72, 70000 & 0xFFFF, 300 & 0xFF, true, OpenHudson},
    {"JAM", 65, 100, 70000, 300, false, OpenJam},
};

void ExpectHeader(MessageBase& b, const Format& f) {
  EXPECT_EQ(b.GetFrom(), std::string(f.name_capacity, 'f'));
  EXPECT_EQ(b.GetTo(), std::string(f.name_capacity, 't'));
  EXPECT_EQ(b.GetSubject(), std::string(f.subject_capacity, 's'));
  EXPECT_EQ(b.GetCost(), 7);
  EXPECT_EQ(b.GetReplyTo(), f.reply_to);
  EXPECT_EQ(b.GetReplyNext(), 3u);
  EXPECT_EQ(b.GetDate(), "12-20-26");
  EXPECT_EQ(b.GetTime(), "09:07");
  EXPECT_EQ(b.GetDestAddress().zone, f.zone);
  EXPECT_EQ(b.GetDestAddress().net, 280);
  EXPECT_EQ(b.GetOrigAddress().node, 5);
  EXPECT_TRUE(b.IsLocal());
  EXPECT_TRUE(b.IsPrivate());
  EXPECT_TRUE(b.IsCrash());
  EXPECT_TRUE(b.IsFileAttach());
  EXPECT_TRUE(b.IsAuditRequest());
  EXPECT_EQ(b.IsReceipt(), f.receipt);
  EXPECT_FALSE(b.IsReceived());
  EXPECT_FALSE(b.IsSent());
  EXPECT_FALSE(b.IsKillSent());
}

TEST(MessageHeader, SettersGiveEachFormatWhatItsRecordHolds) {
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    ScratchDir dir;
    testing::SetClock("2026-12-20 09:07:04");
    auto b = f.open(dir);
    b->StartMessage();
    b->SetFrom(std::string(200, 'f'));
    b->SetTo(std::string(200, 't'));
    b->SetSubject(std::string(200, 's'));
    b->SetCost(7);
    b->SetReplyTo(70000);
    b->SetReplyNext(3);
    b->SetDate("12-20-26 and more");
    b->SetTime("09:07:04");
    b->SetDestAddress({300, 280, 1, 0});
    b->SetOrigAddress({2, 280, 5, 0});
    for (auto set : {&MessageBase::SetLocal, &MessageBase::SetPrivate, &MessageBase::SetCrash,
                     &MessageBase::SetFileAttach, &MessageBase::SetAuditRequest, &MessageBase::SetIsReceipt,
                     &MessageBase::SetSent})
      (b.get()->*set)(true);
    b->SetSent(false);
    ExpectHeader(*b, f);
    b->AddLine("text");
    ASSERT_EQ(b->WriteMessage(), 0);

    b->SeekFrom(0);
    ASSERT_TRUE(b->SeekFound());
    b->ReadHeader();
    // JAM keeps the zone in the address text: 300 comes back.
    ExpectHeader(*b, f);

    // A changed flag on the header read goes back with RewriteHeader.
    b->SetReceived(true);
    ASSERT_EQ(b->RewriteHeader(), 0);
    b->SetReceived(false);
    b->ReadHeader();
    EXPECT_TRUE(b->IsReceived());
    EXPECT_TRUE(b->IsLocal());
    b->CloseBase();
    unsetenv("CALPRV_TEST_CLOCK");
  }
}

}  // namespace
}  // namespace msgbase
