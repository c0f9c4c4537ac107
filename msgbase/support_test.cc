/*
 * Checks the small helpers under the message bases: name CRCs, date, number and address texts, and
 * the shared file routines. Expected values are either constants or come from a second
 * calculation, such as a bitwise CRC or the C library's timegm. The file tests each work in a
 * ScratchDir of their own. The clock and the lock wait bound apply to the whole process, so the
 * tests that change them put them back at their end.
 */
#include <ctime>

#include <gtest/gtest.h>

#include "msgbase/datetime.h"
#include "msgbase/shared_file.h"
#include "msgbase/test_support.h"
#include "msgbase/text_routines.h"

namespace msgbase {
namespace {

using testing::ScratchDir;

// Independent of the table-driven NameCrc: bit by bit, then inverted the
// way JAM keeps it.
uint32_t ReferenceJamCrc(std::string text) {
  uint32_t crc = 0xFFFFFFFFu;
  for (char ch : text) {
    if (ch >= 'A' && ch <= 'Z') ch = char(ch + 32);
    crc ^= uint8_t(ch);
    // 0u - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // applied only when a 1 is shifted out.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  // The register is returned without the final inversion of the usual CRC-32. For "abc" the usual
  // value is 352441C2, and its complement CADBBE3D is the one expected below.
  return crc;
}

TEST(NameCrc, KnownValuesAndCaseOfAsciiLettersOnly) {
  EXPECT_EQ(NameCrc(""), 0xFFFFFFFFu);
  EXPECT_EQ(NameCrc("abc"), 0xCADBBE3Du);
  EXPECT_EQ(NameCrc("ABC"), 0xCADBBE3Du);
  for (std::string name : {"Sysop Name", "J. Random Caller", "\x8E\x99 not lowered", "a"})
    EXPECT_EQ(NameCrc(name), ReferenceJamCrc(name)) << name;
  // Bytes above 127 are taken as they are: no code page lowering.
  EXPECT_NE(NameCrc("\x8E"), NameCrc("\x84"));
}

TEST(DateTime, SecondsSince1970AgreesWithTheCalendar) {
  EXPECT_EQ(SecondsSince1970({2000, 1, 1, 0, 0, 0}), 946684800u);
  EXPECT_EQ(SecondsSince1970({1970, 1, 1, 0, 0, 0}), 0u);
  struct Case {
    // The cases take in leap days, 2038-01-19 03:14:08, which is exactly 2^31 seconds and no
    // longer fits a signed 32-bit count, and March 2100, which follows a February without a leap
    // day.
    DateTimeRecord t;
  } cases[] = {{{1980, 2, 29, 23, 59, 58}}, {{1999, 12, 31, 12, 0, 1}}, {{2024, 2, 29, 6, 7, 8}},
               {{2079, 1, 1, 0, 0, 0}},     {{2038, 1, 19, 3, 14, 8}},  {{2100, 3, 1, 0, 0, 0}}};
  for (const Case& c : cases) {
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0.
    tm.tm_year = c.t.year - 1900;
    tm.tm_mon = c.t.month - 1;
    tm.tm_mday = c.t.day;
    tm.tm_hour = c.t.hour;
    tm.tm_min = c.t.minute;
    tm.tm_sec = c.t.second;
    // timegm reads the fields as UTC, so the result does not depend on the machine's time zone.
    // The latest case, in 2100, gives 4107542400, which still fits in 32 unsigned bits.
    uint32_t want = uint32_t(timegm(&tm));
    EXPECT_EQ(SecondsSince1970(c.t), want) << c.t.year << "-" << c.t.month << "-" << c.t.day;
    DateTimeRecord back = DateTimeFromSeconds(want);
    EXPECT_EQ(back.year, c.t.year);
    EXPECT_EQ(back.month, c.t.month);
    EXPECT_EQ(back.day, c.t.day);
    EXPECT_EQ(back.hour, c.t.hour);
    EXPECT_EQ(back.minute, c.t.minute);
    EXPECT_EQ(back.second, c.t.second);
  }
}

TEST(DateTime, TextsArePaddedWithZeros) {
  PackedDateTime p = PackDateTime({1996, 3, 5, 9, 7, 4});
  EXPECT_EQ(DateText(p), "03-05-96");
  EXPECT_EQ(TimeText(p), "09:07:04");
  EXPECT_EQ(TimeText(p).substr(0, 5), "09:07");
  // Packed seconds are in units of two.
  EXPECT_EQ(TimeText(PackDateTime({2026, 12, 20, 23, 59, 59})), "23:59:58");
  EXPECT_EQ(FormatDateTime({2026, 1, 2, 3, 4, 5}, "DD NNN YYYY HH:II:SS"), "02 Jan 2026 03:04:05");
  // Month 13 has no name, and the text shows question marks in its place.
  EXPECT_EQ(FormatDateTime({2026, 13, 2, 3, 4, 5}, "NNN"), "???");
}

TEST(DateTime, PackedNowReadsTheClock) {
  testing::SetClock("2026-12-20 14:05:07");
  PackedDateTime p = PackedNow();
  EXPECT_EQ(DateText(p), "12-20-26");
  // The clock says 07 seconds; packed in units of two that is 3, which reads back as 06.
  EXPECT_EQ(TimeText(p), "14:05:06");
  unsetenv("CALPRV_TEST_CLOCK");
}

TEST(TextToNumber, Table) {
  struct Case {
    const char* text;
    int32_t want;
  } cases[] = {{" 42 ", 42}, {"", 0},     {"4a", 0},     {"-17", -17}, {"+5", 5},
               {"007", 7},   {"   ", 0}, {"2147483648", 0}, {"- 1", 0}, {"12 3", 0}};
  // Text that is not wholly a number gives 0, and so does 2147483648, one past the largest
  // int32_t, instead of wrapping to a negative value.
  for (const Case& c : cases) EXPECT_EQ(TextToNumber(c.text), c.want) << '"' << c.text << '"';
}

TEST(AddressText, BothWays) {
  EXPECT_EQ(AddressText({2, 280, 5, 0}), "2:280/5");
  EXPECT_EQ(AddressText({2, 280, 5, 17}), "2:280/5.17");
  EXPECT_EQ(AddressText({-1, 0, 0, 0}), "-1:0/0");
  EXPECT_EQ(AddressFromText("2:280/5.17"), (NetAddress{2, 280, 5, 17}));
  // The domain after the @ is dropped.
  EXPECT_EQ(AddressFromText("1:2/3@fidonet"), (NetAddress{1, 2, 3, 0}));
  // Zone and net are filled in from the defaults, but the point is not: the default 4 becomes 0.
  EXPECT_EQ(AddressFromText("7", {2, 280, 1, 4}), (NetAddress{2, 280, 7, 0}));
  EXPECT_EQ(AddressFromText("99/7", {2, 280, 1, 0}), (NetAddress{2, 99, 7, 0}));
}

TEST(SharedFile, BlocksAndRecords) {
  ScratchDir dir;
  std::string name = dir / "BLOCK.DAT";
  // A count of 0 makes the file and leaves an existing one alone.
  EXPECT_EQ(WriteBlockAt(name, nullptr, 0, 0), 0);
  EXPECT_EQ(FileSizeOf(name), 0);
  // Writing at offset 2 of an empty file leaves a gap of two bytes, which read back as zeros.
  EXPECT_EQ(WriteBlockAt(name, "abcd", 4, 2), 0);
  EXPECT_EQ(WriteBlockAt(name, nullptr, 0, 0), 0);
  EXPECT_EQ(testing::ReadAll(name), (std::vector<uint8_t>{0, 0, 'a', 'b', 'c', 'd'}));
  char buf[4] = {};
  // Three bytes from offset 3 end exactly at the file's length of 6, the furthest read that
  // succeeds.
  EXPECT_EQ(ReadBlockAt(name, buf, 3, 3), 0);
  EXPECT_EQ(std::string(buf, 3), "bcd");
  EXPECT_NE(ReadBlockAt(name, buf, 4, 3), 0);  // past the end
  EXPECT_EQ(ReadBlockAt(dir / "NONE.DAT", buf, 1, 0), kErrNoSuchFile);
  EXPECT_EQ(FileSizeOf(dir / "NONE.DAT"), -1);
  EXPECT_FALSE(FileExists(dir / "NONE.DAT"));
  EXPECT_TRUE(FileExists(dir / "block.dat"));  // the DOS case rule

  EXPECT_EQ(ExtendFile(name, 20000), 0);
  EXPECT_EQ(FileSizeOf(name), 20000);
  std::vector<uint8_t> all = testing::ReadAll(name);
  EXPECT_EQ(all[5], 'd');
  EXPECT_EQ(all[19999], 0);
  EXPECT_EQ(ExtendFile(name, 10), 0);  // never shrinks
  EXPECT_EQ(FileSizeOf(name), 20000);

  SharedFile f;
  AssignShared(&f, name);
  ASSERT_TRUE(ResetShared(&f, 400));
  // got starts at 7 so that the 0 checked later must have been stored by ReadShared.
  uint32_t records = 0, got = 7;
  ASSERT_TRUE(RecordsShared(&f, &records));
  EXPECT_EQ(records, 50u);
  ASSERT_TRUE(SeekShared(&f, 50));
  std::vector<uint8_t> rec(400);
  EXPECT_TRUE(ReadShared(&f, rec.data(), 1, &got));  // at the end: 0 records, no error
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(LastFileError(), 0);
}

TEST(SharedFile, UniqueTempFileHasNoName) {
  ScratchDir dir;
  platform::File f;
  ASSERT_EQ(CreateUniqueTempFile(dir.path(), &f), 0);
  EXPECT_TRUE(f.is_open());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  ASSERT_EQ(f.Write("xyz", 3), 0);
  ASSERT_EQ(f.Seek(0), 0);
  char buf[3];
  size_t got = 0;
  ASSERT_EQ(f.Read(buf, 3, &got), 0);
  EXPECT_EQ(std::string(buf, got), "xyz");
}

TEST(SharedFile, LockRegionRetriesThenReportsTheViolation) {
  ScratchDir dir;
  std::string name = dir / "LOCK.DAT";
  ASSERT_EQ(WriteBlockAt(name, "0123456789", 10, 0), 0);
  // Two handles in one process play two programs. This works only when a lock belongs to the open
  // file and not to the process.
  SharedFile a, b;
  AssignShared(&a, name);
  AssignShared(&b, name);
  ASSERT_TRUE(ResetShared(&a, 1));
  ASSERT_TRUE(ResetShared(&b, 1));
  EXPECT_EQ(LockRegion(&a, 4, 2), 0);
  SetLockWaitBound(30);
  // The statistic keeps a maximum, so it is cleared first to measure only the refused wait that
  // follows.
  ResetLockWaitStats();
  // a holds bytes 4 and 5, so byte 5 overlaps and b waits out the 30 ms bound.
  EXPECT_EQ(LockRegion(&b, 5, 1), platform::kErrLockViolation);
  EXPECT_GE(LongestLockWaitMs(), 25u);
  EXPECT_EQ(LockRegion(&b, 6, 1), 0);  // outside a's range
  EXPECT_EQ(UnlockRegion(&a, 4, 2), 0);
  EXPECT_EQ(LockRegion(&b, 4, 2), 0);
  // Without this, later tests in the process would give up on a lock after 30 ms.
  ResetLockWaitBound();
}

}  // namespace
}  // namespace msgbase
