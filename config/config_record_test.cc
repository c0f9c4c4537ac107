#include "config/config_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace config {
namespace {

// The image of a record built from (offset, bytes) pieces over zeros.
struct Piece {
  size_t offset;
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> Counted(const std::string& s) {
  std::vector<uint8_t> v(s.size() + 1);
  v[0] = uint8_t(s.size());
  std::copy(s.begin(), s.end(), v.begin() + 1);
  return v;
}
std::vector<uint8_t> Word(uint16_t w) { return {uint8_t(w), uint8_t(w >> 8)}; }

std::array<uint8_t, kConfigRecordSize> Image(const std::vector<Piece>& pieces) {
  std::array<uint8_t, kConfigRecordSize> img{};
  for (const auto& p : pieces) std::copy(p.bytes.begin(), p.bytes.end(), img.begin() + long(p.offset));
  return img;
}

// The table of a new file's values, as bytes at their offsets. Everything
// not listed (words 0, reserved bytes, bytes past each text) is zero.
std::vector<Piece> DefaultPieces(const std::string& log) {
  return {
      {0, Counted("ATM0V1X4E0&D2&C1S0=0")},
      {81, Counted("ATDT")},
      {162, Counted("OK")},
      {179, Counted("NO CARRIER")},
      {196, Counted("NO ANSWER")},
      {213, Counted("NO DIALTONE")},
      {230, Counted("BUSY")},
      {247, Counted("3")},
      {249, Word(0)},
      {251, Counted("010-")},
      {258, Counted("the United Kingdom")},
      {299, Word(0)},
      {301, Counted("5")},
      {307, Counted("10")},
      {313, Word(0)},
      {315, Word(1)},
      {317, Counted("C:\\RA\\MAIL\\LOCAL")},
      {398, Counted("C:\\RA\\MAIL")},
      {479, Counted("1")},
      {483, Word(2)},
      {513, Word(0)},
      {515, Counted(log)},
  };
}

void ExpectSameBytes(const std::array<uint8_t, kConfigRecordSize>& got,
                     const std::array<uint8_t, kConfigRecordSize>& want) {
  for (size_t i = 0; i < kConfigRecordSize; ++i) EXPECT_EQ(int(got[i]), int(want[i])) << "offset " << i;
}

TEST(SetDefaults, EveryByteOfANewFile) {
  ConfigRecord r;
  // Leftovers in the record before must not survive.
  r.Reserved.fill(0xEE);
  r.ModemInit.set(std::string(80, 'z'));
  SetDefaults(&r, "/opt/bbs/door/");
  ExpectSameBytes(r.ToBytes(), Image(DefaultPieces("/opt/bbs/door/CALPRV.LOG")));
}

TEST(SetDefaults, LogFileNameCutToItsCapacity) {
  ConfigRecord r;
  std::string home(75, 'd');
  home += '/';
  SetDefaults(&r, home);
  EXPECT_EQ(r.LogFileName.str(), (home + "CALPRV.LOG").substr(0, 80));
  ConfigRecord empty_home;
  SetDefaults(&empty_home, "");
  EXPECT_EQ(empty_home.LogFileName.str(), "CALPRV.LOG");
}

std::array<uint8_t, kConfigRecordV1Size> V1Image(uint16_t warn) {
  std::array<uint8_t, kConfigRecordV1Size> v{};
  auto put = [&](size_t off, const std::vector<uint8_t>& b) { std::copy(b.begin(), b.end(), v.begin() + long(off)); };
  put(0, Counted("ATZ"));
  put(81, Counted("ATDP"));
  put(162, Counted("READY"));
  put(179, Counted("NO CARRIER!"));
  put(196, Counted("ENGAGED"));
  put(213, Counted("NO TONE"));
  put(230, Word(warn));
  put(232, Counted("C:\\CALPRV\\OLD.LOG"));
  put(313, Counted("2"));
  // Stray bytes past the lengths are not carried into the new record.
  v[0 + 1 + 3] = 'X';
  v[196 + 1 + 7] = 'Y';
  return v;
}

TEST(ConvertConfigV1, EveryRowOfTheTable) {
  struct {
    uint16_t warn;
    uint16_t action;
  } cases[] = {{0, 2}, {1, 1}, {0x8000, 1}, {0xFFFF, 1}};
  for (const auto& c : cases) {
    auto img = V1Image(c.warn);
    ConfigRecordV1 old;
    old.Read(img.data());
    ConfigRecord r;
    r.Reserved.fill(0x55);
    ConvertConfigV1(old, &r);
    std::vector<Piece> want = {
        {0, Counted("ATZ")},
        {81, Counted("ATDP")},
        {162, Counted("READY")},
        {179, Counted("NO CARRIER!")},
        {196, Counted("NO ANSWER")},  // whatever the old file held there
        {213, Counted("NO TONE")},
        {230, Counted("ENGAGED")},  // the old busy reply moves from 196 to 230
        {247, Counted("2")},
        {251, Counted("010-")},
        {258, Counted("the United Kingdom")},
        {301, Counted("5")},
        {307, Counted("10")},
        {315, Word(1)},
        {317, Counted("C:\\RA\\MAIL\\LOCAL")},
        {398, Counted("C:\\RA\\MAIL")},
        {479, Counted("1")},
        {483, Word(c.action)},
        {515, Counted("C:\\CALPRV\\OLD.LOG")},
    };
    SCOPED_TRACE(c.warn);
    ExpectSameBytes(r.ToBytes(), Image(want));
  }
}

TEST(ConfigRecordV1, ReadsItsOwnOffsets) {
  auto img = V1Image(7);
  ConfigRecordV1 old;
  old.Read(img.data());
  EXPECT_EQ(old.BusyResponse.str(), "ENGAGED");
  EXPECT_EQ(old.WarnOnFailure, 7);
  EXPECT_EQ(old.LogFileName.str(), "C:\\CALPRV\\OLD.LOG");
  EXPECT_EQ(old.ComPort.str(), "2");
  std::array<uint8_t, kConfigRecordV1Size> back{};
  old.Write(back.data());
  EXPECT_EQ(back, img);
}

TEST(ConfigRecord, ReadModifyWriteKeepsReservedAndStrayBytes) {
  std::array<uint8_t, kConfigRecordSize> img;
  for (size_t i = 0; i < img.size(); ++i) img[i] = uint8_t(i * 7 + 3);
  // Lengths within capacity, so the bytes past them are stray leftovers.
  img[0] = 5;
  img[247] = 1;
  img[515] = 10;
  ConfigRecord r = ConfigRecord::FromBytes(img.data());
  EXPECT_EQ(r.ToBytes(), img);  // untouched: byte for byte

  r.DialCommand.set("ATDP");
  r.FailureAction = 0;
  auto out = r.ToBytes();
  for (size_t i = 0; i < kConfigRecordSize; ++i) {
    if (i >= 81 && i < 86) continue;  // the new text and its length
    if (i == 483 || i == 484) continue;
    EXPECT_EQ(out[i], img[i]) << "offset " << i;
  }
  EXPECT_EQ(out[81], 4);
  EXPECT_EQ(out[483], 0);
  EXPECT_EQ(out[484], 0);
  for (size_t i = 485; i < 513; ++i) EXPECT_EQ(out[i], img[i]);
}

TEST(ConfigRecord, StrayBytesAndOverlongLengthsReadSafely) {
  std::array<uint8_t, kConfigRecordSize> clean = Image(DefaultPieces("CALPRV.LOG"));
  std::array<uint8_t, kConfigRecordSize> dirty = clean;
  dirty[162 + 1 + 2] = 'Q';  // past "OK"
  dirty[247 + 1 + 1] = 0;    // ComPort has no byte past its one character
  ConfigRecord a = ConfigRecord::FromBytes(clean.data());
  ConfigRecord b = ConfigRecord::FromBytes(dirty.data());
  EXPECT_EQ(a.OkResponse.str(), b.OkResponse.str());
  // A length byte above the capacity is read as the capacity.
  dirty[247] = 200;
  EXPECT_EQ(ConfigRecord::FromBytes(dirty.data()).ComPort.str().size(), 1u);
  dirty[515] = 255;
  EXPECT_EQ(ConfigRecord::FromBytes(dirty.data()).LogFileName.str().size(), 80u);
}

}  // namespace
}  // namespace config
