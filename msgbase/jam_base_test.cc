/*
 * Checks the JAM message base by using it through its public calls and then comparing the raw
 * bytes of its files with expected values. Tests create an empty base in a scratch directory, open
 * it and write messages in the order StartMessage, setters and text, WriteMessage. Reading goes
 * the other way: seek to a message, ReadHeader, ReadText, then take characters or lines until
 * TextEnded. The fixture sets a test clock, so dates in the headers can be compared exactly.
 * Offsets such as 1024 and 76 are spelled out as numbers, so a change of the stored layout makes
 * these tests fail.
 */
#include "msgbase/jam_base.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "msgbase/datetime.h"
#include "msgbase/test_support.h"
#include "msgbase/text_routines.h"
#include "os/bytes.h"

namespace msgbase {
namespace {

using testing::AsText;
using testing::ReadAll;
using testing::ScratchDir;

const std::string kLine70(70, 'x');

// Each test gets its own fixture object, and so its own ScratchDir. No base exists until a test
// calls Create, which lets the missing-base test start from an empty directory.
class JamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    // The odd second matters: times are stored on even seconds, so 14:05:07 must come back as
    // 14:05:06.
    testing::SetClock("2026-12-20 14:05:07");
  }
  void TearDown() override { unsetenv("CALPRV_TEST_CLOCK"); }

  // The path has no extension; the base adds its own, and the tests append .JHR, .JDT, .JDX or
  // .JLR to look at one file.
  std::string Base() const { return dir_ / "local"; }

  // Uses an object of its own that is gone on return, so a test must still open the base itself. A
  // failed ASSERT here leaves only this helper, not the calling test.
  void Create() {
    JamMessageBase b;
    b.SetPath(Base());
    ASSERT_EQ(b.CreateBase(0, 0), 0);
  }

  // The door's sequence of calls, with its four lines.
  Status DoorMessage(JamMessageBase* b, const std::vector<std::string>& lines, const std::string& from,
                     const std::string& to) {
    // StartMessage has to come first, since it throws away whatever was set before it. The status
    // is returned rather than asserted because ASSERT macros work only in functions that return
    // void.
    b->StartMessage();
    b->SetFrom(from);
    b->SetTo(to);
    b->SetSubject("Callprover failure!");
    b->SetLocal(true);
    b->SetCost(0);
    b->SetReplyTo(0);
    b->SetReplyNext(0);
    b->SetPrivate(true);
    for (const std::string& l : lines) b->AddLine(l);
    return b->WriteMessage();
  }

  ScratchDir dir_;
};

uint32_t Seconds(int y, int mo, int d, int h, int mi, int s) {
  // The casts are needed because narrowing an int inside braces does not compile.
  return SecondsSince1970({uint16_t(y), uint16_t(mo), uint16_t(d), uint16_t(h), uint16_t(mi), uint16_t(s)});
}

// Checks one subfield at *at and moves *at past it, so successive calls walk the list in stored
// order. A subfield is a 2-byte id, 2 zero bytes, a 4-byte data length and the data: "Sysop" takes
// 8 + 5 = 13 bytes. If it would run past the end of v, the function returns at once and *at stays
// where it was.
void ExpectSubfield(const std::vector<uint8_t>& v, size_t* at, uint16_t id, const std::string& data) {
  ASSERT_LE(*at + 8 + data.size(), v.size());
  EXPECT_EQ(bytes::GetU16(&v[*at]), id);
  EXPECT_EQ(bytes::GetU16(&v[*at + 2]), 0);
  EXPECT_EQ(bytes::GetU32(&v[*at + 4]), data.size());
  EXPECT_EQ(AsText(v, *at + 8, data.size()), data);
  *at += 8 + data.size();
}

TEST_F(JamTest, CreateBaseWritesAnEmptyBase) {
  Create();
  std::vector<uint8_t> jhr = ReadAll(Base() + ".JHR");
  ASSERT_EQ(jhr.size(), 1024u);
  // The explicit length 4 keeps the closing zero byte, which a plain C string would lose.
  EXPECT_EQ(AsText(jhr, 0, 4), std::string("JAM\0", 4));
  EXPECT_EQ(bytes::GetU32(&jhr[4]), Seconds(2026, 12, 20, 14, 5, 6));
  EXPECT_EQ(bytes::GetU32(&jhr[8]), 0u);
  EXPECT_EQ(bytes::GetU32(&jhr[12]), 0u);
  EXPECT_EQ(bytes::GetU32(&jhr[16]), 0xFFFFFFFFu);
  // The base number is the number of the first message: a message's number is its index record,
  // counted from 0, plus this 1.
  EXPECT_EQ(bytes::GetU32(&jhr[20]), 1u);
  // ASSERT rather than EXPECT, so that a wrong block reports its first bad byte and not hundreds.
  for (size_t i = 24; i < 1024; ++i) ASSERT_EQ(jhr[i], 0) << i;
  for (const char* ext : {".JDT", ".JDX", ".JLR"}) EXPECT_EQ(FileSizeOf(Base() + ext), 0) << ext;
}

TEST_F(JamTest, TheDoorsMessageByteForByte) {
  Create();
  std::unique_ptr<JamMessageBase> made = JamMessageBase::New();
  ASSERT_NE(made, nullptr);
  JamMessageBase& b = *made;
  b.SetPath(Base());
  ASSERT_EQ(b.OpenBase(), 0);
  testing::SetClock("2026-12-20 14:05:07");
  b.StartMessage();
  // Moving the clock between the two calls shows which one each date comes from: the written date
  // is fixed by StartMessage, the processed date by WriteMessage.
  testing::SetClock("2026-12-20 14:06:09");  // the write comes a minute later
  b.SetFrom("Joe Caller");
  b.SetTo("Sysop Person");
  b.SetSubject("Callprover failure!");
  b.SetLocal(true);
  b.SetCost(0);
  b.SetReplyTo(0);
  b.SetReplyNext(0);
  b.SetPrivate(true);
  // The empty line must survive as a lone carriage return, and the 70-character line must be
  // stored unbroken.
  for (const std::string& l : {std::string("first line"), std::string(), kLine70, std::string("last")})
    b.AddLine(l);
  ASSERT_EQ(b.WriteMessage(), 0);
  ASSERT_EQ(b.CloseBase(), 0);
  b.Destroy();

  // Each line ends in one carriage return, so the text is 11 + 1 + 71 + 5 = 88 bytes.
  const std::string text = "first line\r\r" + kLine70 + "\rlast\r";
  EXPECT_EQ(AsText(ReadAll(Base() + ".JDT")), text);

  std::vector<uint8_t> jdx = ReadAll(Base() + ".JDX");
  ASSERT_EQ(jdx.size(), 8u);
  // The index holds the CRC of the receiver in lower case although SetTo got capitals; this is
  // what lets a name search ignore case.
  EXPECT_EQ(bytes::GetU32(&jdx[0]), NameCrc("sysop person"));
  EXPECT_EQ(bytes::GetU32(&jdx[4]), 1024u);

  std::vector<uint8_t> jhr = ReadAll(Base() + ".JHR");
  // Each subfield costs 8 bytes besides its data: 20 + 18 + 27 = 65, so .JHR must be 1024 + 76 +
  // 65 = 1165 bytes long.
  const size_t subfields = (8 + 12) + (8 + 10) + (8 + 19);
  ASSERT_EQ(jhr.size(), 1024 + 76 + subfields);
  EXPECT_EQ(bytes::GetU32(&jhr[8]), 1u);   // modification counter
  EXPECT_EQ(bytes::GetU32(&jhr[12]), 1u);  // active messages
  EXPECT_EQ(bytes::GetU32(&jhr[20]), 1u);  // base number unchanged
  const uint8_t* h = &jhr[1024];
  EXPECT_EQ(AsText(jhr, 1024, 4), std::string("JAM\0", 4));
  EXPECT_EQ(bytes::GetU16(h + 4), 1);
  EXPECT_EQ(bytes::GetU16(h + 6), 0);
  // This length covers the subfields alone, without the 76 fixed bytes. A walk from header to
  // header adds both to find the next one.
  EXPECT_EQ(bytes::GetU32(h + 8), subfields);
  EXPECT_EQ(bytes::GetU32(h + 12), 0u);
  EXPECT_EQ(bytes::GetU32(h + 16), 0xFFFFFFFFu);
  EXPECT_EQ(bytes::GetU32(h + 20), 0xFFFFFFFFu);
  EXPECT_EQ(bytes::GetU32(h + 24), 0u);
  EXPECT_EQ(bytes::GetU32(h + 28), 0u);
  EXPECT_EQ(bytes::GetU32(h + 32), 0u);
  EXPECT_EQ(bytes::GetU32(h + 36), Seconds(2026, 12, 20, 14, 5, 0));  // written: seconds 0
  EXPECT_EQ(bytes::GetU32(h + 40), 0u);
  EXPECT_EQ(bytes::GetU32(h + 44), Seconds(2026, 12, 20, 14, 6, 8));  // processed: even second
  EXPECT_EQ(bytes::GetU32(h + 48), 1u);
  EXPECT_EQ(bytes::GetU32(h + 52), 0x00800005u);
  EXPECT_EQ(bytes::GetU32(h + 56), 0u);
  EXPECT_EQ(bytes::GetU32(h + 60), 0u);
  EXPECT_EQ(bytes::GetU32(h + 64), text.size());
  EXPECT_EQ(bytes::GetU32(h + 68), 0xFFFFFFFFu);
  EXPECT_EQ(bytes::GetU32(h + 72), 0u);
  // The order is receiver, sender, subject, whatever the order of the setters: SetFrom was called
  // before SetTo above.
  size_t at = 1024 + 76;
  ExpectSubfield(jhr, &at, 3, "Sysop Person");
  ExpectSubfield(jhr, &at, 2, "Joe Caller");
  ExpectSubfield(jhr, &at, 6, "Callprover failure!");
}

TEST_F(JamTest, SecondMessageFollowsTheFirst) {
  Create();
  JamMessageBase b;
  b.SetPath(Base());
  ASSERT_EQ(b.OpenBase(), 0);
  ASSERT_EQ(DoorMessage(&b, {"a"}, "A", "Sysop"), 0);
  ASSERT_EQ(DoorMessage(&b, {"bb"}, "B", "Sysop"), 0);
  std::vector<uint8_t> jdx = ReadAll(Base() + ".JDX");
  ASSERT_EQ(jdx.size(), 16u);
  // Index records are 8 bytes, the CRC and then the header offset, so the second record's offset
  // lies at 8 + 4 = 12.
  uint32_t second = bytes::GetU32(&jdx[12]);
  std::vector<uint8_t> jhr = ReadAll(Base() + ".JHR");
  EXPECT_EQ(bytes::GetU32(&jhr[second + 48]), 2u);
  EXPECT_EQ(bytes::GetU32(&jhr[second + 60]), 2u);  // after "a\r"
  EXPECT_EQ(bytes::GetU32(&jhr[12]), 2u);
  EXPECT_EQ(b.HighestNumber(), 2u);
  EXPECT_EQ(AsText(ReadAll(Base() + ".JDT")), "a\rbb\r");
}

TEST_F(JamTest, MissingBaseIsRefusedAndNotCreated) {
  JamMessageBase b;
  b.SetPath(Base());
  EXPECT_FALSE(b.BaseExists());
  EXPECT_EQ(b.OpenBase(), platform::kErrFileNotFound);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
  // A header file that is no JAM header is refused too.
  testing::WriteAll(Base() + ".JHR", std::vector<uint8_t>(1024, 'x'));
  EXPECT_EQ(b.OpenBase(), kJamDamaged);
  testing::WriteAll(Base() + ".JHR", {'J', 'A', 'M', 0});
  EXPECT_EQ(b.OpenBase(), kJamDamaged);
}

TEST_F(JamTest, LowerCaseExtensionsAreFound) {
  Create();
  for (const char* ext : {"JHR", "JDT", "JDX", "JLR"}) {
    std::string lower = ext;
    // Adding 32 turns an ASCII capital into its small letter: 'J' is 74 and 'j' is 106.
    for (char& c : lower) c = char(c + 32);
    std::filesystem::rename(Base() + "." + ext, Base() + "." + lower);
  }
  JamMessageBase b;
  b.SetPath(Base());
  EXPECT_TRUE(b.BaseExists());
  ASSERT_EQ(b.OpenBase(), 0);
  ASSERT_EQ(DoorMessage(&b, {"hi"}, "A", "B"), 0);
  // The message must go into the files that were found, not into a second set with capital
  // extensions.
  EXPECT_EQ(AsText(ReadAll(Base() + ".jdt")), "hi\r");
  EXPECT_FALSE(std::filesystem::exists(Base() + ".JDT"));
}

TEST_F(JamTest, TextEdgeCases) {
  Create();
  JamMessageBase b;
  b.SetPath(Base());
  ASSERT_EQ(b.OpenBase(), 0);
  // Text without a line end gets "\r\n" added, text that has one stays as it is, and empty text
  // stays empty.
  struct Case {
    std::string added;   // through AddText
    std::string stored;  // in .JDT
  } cases[] = {
      {"abc", "abc\r\n"},
      {"abc\r", "abc\r"},
      {"", ""},
      {"ab\r\n", "ab\r\n"},  // a line feed keeps the line end
      {std::string(4000, 'q'), std::string(4000, 'q') + "\r\n"},
  };
  uint64_t offset = 0;
  for (const Case& c : cases) {
    b.StartMessage();
    b.AddText(c.added);
    ASSERT_EQ(b.WriteMessage(), 0);
    std::string jdt = AsText(ReadAll(Base() + ".JDT"));
    // All cases share one base, so the text of this message is what follows the end of the
    // previous one.
    EXPECT_EQ(jdt.substr(offset), c.stored) << c.added.substr(0, 10);
    offset = jdt.size();
  }
}

TEST_F(JamTest, LongTextMovesThroughAnUnnamedTemporaryFile) {
  Create();
  JamMessageBase b;
  b.SetPath(Base());
  ASSERT_EQ(b.OpenBase(), 0);
  // Lengths at 4000, just above it and several times as long, so that the text is also moved in
  // more than one piece.
  for (size_t length : {size_t(4000), size_t(4001), size_t(12345)}) {
    std::string text;
    // The letters step by 7 and shift by one after 26 characters, so the pattern repeats only
    // after 676. A block that is lost, doubled or out of place therefore shows up in the
    // comparison.
    for (size_t i = 0; i < length; ++i) text.push_back(char('A' + (i * 7 + i / 26) % 26));
    // The closing carriage return keeps AddText from adding a line end, so the stored text equals
    // the input.
    text.back() = '\r';
    uint64_t before = std::filesystem::file_size(Base() + ".JDT");
    b.StartMessage();
    b.SetTo("Sysop");
    b.AddText(text);
    ASSERT_EQ(b.WriteMessage(), 0) << length;
    std::string jdt = AsText(ReadAll(Base() + ".JDT"));
    EXPECT_EQ(jdt.substr(before), text) << length;
    // Read back through the interface.
    b.SeekFrom(b.HighestNumber());
    ASSERT_TRUE(b.SeekFound());
    b.ReadHeader();
    b.ReadText();
    std::string back;
    while (!b.TextEnded()) back.push_back(b.NextChar());
    EXPECT_EQ(back, text);
  }
  // Nothing left behind in the base's directory or the current one.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 4);
}

// No temporary file can be made anywhere (the current directory is gone,
// TMPDIR names none): the long text is refused whole and nothing is
// written; the next message goes in as usual.
TEST_F(JamTest, LongTextWithoutATemporaryFileWritesNothing) {
  Create();
  JamMessageBase b;
  b.SetPath(Base());
  ASSERT_EQ(b.OpenBase(), 0);
  const std::string gone = dir_ / "gone";
  std::filesystem::create_directory(gone);
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::optional<std::string> tmpdir;
  // Copied into a string because the pointer from getenv need not stay valid once setenv changes
  // the variable.
  if (const char* t = getenv("TMPDIR")) tmpdir = t;
  ASSERT_EQ(chdir(gone.c_str()), 0);
  std::filesystem::remove(gone);
  setenv("TMPDIR", (dir_ / "none").c_str(), 1);
  b.StartMessage();
  b.SetTo("Sysop");
  b.AddText(std::string(4500, 'w'));
  // The status is only kept here and checked after the directory and TMPDIR are restored, so the
  // checks run in a working environment and later tests are not affected.
  const Status s = b.WriteMessage();
  std::filesystem::current_path(cwd);
  if (tmpdir)
    setenv("TMPDIR", tmpdir->c_str(), 1);
  else
    unsetenv("TMPDIR");
  EXPECT_NE(s, 0);
  EXPECT_EQ(FileSizeOf(Base() + ".JDT"), 0);
  EXPECT_EQ(FileSizeOf(Base() + ".JDX"), 0);
  EXPECT_EQ(FileSizeOf(Base() + ".JHR"), 1024);
  b.StartMessage();
  b.SetTo("Sysop");
  b.AddLine("short");
  ASSERT_EQ(b.WriteMessage(), 0);
  // The refused message used up no number, so this one is 1.
  EXPECT_EQ(b.HighestNumber(), 1u);
  EXPECT_EQ(AsText(ReadAll(Base() + ".JDT")), "short\r");
}

TEST_F(JamTest, FieldCapacitiesAndDates) {
  Create();
  JamMessageBase b;
  b.SetPath(Base());
  ASSERT_EQ(b.OpenBase(), 0);
  const std::string name40(40, 'n'), name70(70, 'm'), subject100(100, 's'), subject120(120, 't');
  struct Case {
    std::string date;
    // Two-digit years from 80 up belong to the 1900s and lower ones to the 2000s: 79 gives 2079,
    // 80 gives 1980.
    int year;
  } dates[] = {{"01-02-79", 2079}, {"01-02-80", 1980}, {"12-31-99", 1999}, {"06-15-00", 2000}};
  for (const Case& c : dates) {
    b.StartMessage();
    b.SetFrom(name40);
    b.SetTo(name70);
    b.SetSubject(subject100);
    b.SetDate(c.date);
    b.SetTime("23:45");
    ASSERT_EQ(b.WriteMessage(), 0);
    b.SeekFrom(b.HighestNumber());
    b.ReadHeader();
    EXPECT_EQ(b.GetFrom(), name40);
    // Names are cut at 65 characters, so 70 lose their last 5, while 40 come back whole.
    EXPECT_EQ(b.GetTo(), std::string(65, 'm'));
    EXPECT_EQ(b.GetSubject(), subject100);
    EXPECT_EQ(b.GetDate(), c.date);
    EXPECT_EQ(b.GetTime(), "23:45");
    // The date written in the header: the century from the two-digit
    // year, second 0.
    std::vector<uint8_t> jdx = ReadAll(Base() + ".JDX");
    std::vector<uint8_t> jhr = ReadAll(Base() + ".JHR");
    ASSERT_GE(jdx.size(), 8u);
    // The last 4 bytes of .JDX are the header offset of the newest message.
    const uint32_t at = bytes::GetU32(&jdx[jdx.size() - 4]);
    ASSERT_LE(at + 76, jhr.size());
    EXPECT_EQ(bytes::GetU32(&jhr[at + 36]), Seconds(c.year, std::stoi(c.date.substr(0, 2)),
                                                    std::stoi(c.date.substr(3, 2)), 23, 45, 0))
        << c.date;
  }
  b.StartMessage();
  b.SetSubject(subject120);
  ASSERT_EQ(b.WriteMessage(), 0);
  b.SeekFrom(b.HighestNumber());
  b.ReadHeader();
  EXPECT_EQ(b.GetSubject(), std::string(100, 't'));
}

TEST_F(JamTest, NoReceiverGivesTheEmptyNameCrcAndNoSubfield) {
  Create();
  JamMessageBase b;
  b.SetPath(Base());
  ASSERT_EQ(b.OpenBase(), 0);
  b.StartMessage();
  b.AddLine("x");
  ASSERT_EQ(b.WriteMessage(), 0);
  std::vector<uint8_t> jdx = ReadAll(Base() + ".JDX");
  // With no name to sum, the CRC keeps its starting value of all ones.
  EXPECT_EQ(bytes::GetU32(&jdx[0]), 0xFFFFFFFFu);
  std::vector<uint8_t> jhr = ReadAll(Base() + ".JHR");
  EXPECT_EQ(jhr.size(), 1024u + 76u);
  EXPECT_EQ(bytes::GetU32(&jhr[1024 + 8]), 0u);
}

TEST_F(JamTest, StartMessageTwiceLeavesOneEmptyMessage) {
  Create();
  JamMessageBase b;
  b.SetPath(Base());
  ASSERT_EQ(b.OpenBase(), 0);
  b.StartMessage();
  b.SetFrom("Someone");
  b.AddLine("lost");
  testing::SetClock("2026-12-20 15:30:00");
  b.StartMessage();
  ASSERT_EQ(b.WriteMessage(), 0);
  EXPECT_EQ(FileSizeOf(Base() + ".JDT"), 0);
  std::vector<uint8_t> jhr = ReadAll(Base() + ".JHR");
  // No subfield bytes at all: the sender set before the second StartMessage is gone along with its
  // text.
  ASSERT_EQ(jhr.size(), 1024u + 76u);
  EXPECT_EQ(bytes::GetU32(&jhr[1024 + 36]), Seconds(2026, 12, 20, 15, 30, 0));
}

TEST_F(JamTest, KludgesBecomeSubfieldsBeforeTheNames) {
  Create();
  JamMessageBase b;
  b.SetPath(Base());
  ASSERT_EQ(b.OpenBase(), 0);
  b.StartMessage();
  // The leading \x01 is optional and is not stored. A hex escape takes in all hex digits that
  // follow, so a keyword starting with A to F would need its string split after \x01.
  b.AddKludge("\x01MSGID: 2:280/5 1234abcd");
  // INTL gets no subfield; the final check that the walk ends exactly at the file's end proves it.
  b.AddKludge("\x01INTL 2:280/5 2:280/6");
  b.AddKludge("PID: calprv");
  b.AddKludge("\x01TZUTC: 0100");
  b.SetTo("Sysop");
  b.SetOrigAddress({2, 280, 5, 0});
  ASSERT_EQ(b.WriteMessage(), 0);
  std::vector<uint8_t> jhr = ReadAll(Base() + ".JHR");
  // The message id's CRC is also kept in the fixed part, taken over the value without its "MSGID:
  // " keyword.
  EXPECT_EQ(bytes::GetU32(&jhr[1024 + 16]), NameCrc("2:280/5 1234abcd"));
  size_t at = 1024 + 76;
  ExpectSubfield(jhr, &at, 4, "2:280/5 1234abcd");
  ExpectSubfield(jhr, &at, 7, "calprv");
  // A kludge without an id of its own keeps its keyword in the data, unlike MSGID and PID.
  ExpectSubfield(jhr, &at, 2000, "TZUTC: 0100");
  ExpectSubfield(jhr, &at, 3, "Sysop");
  // The zero last part of the address is not written out.
  ExpectSubfield(jhr, &at, 0, "2:280/5");
  EXPECT_EQ(at, jhr.size());
}

TEST_F(JamTest, SubfieldsStopShortOf4000Bytes) {
  Create();
  JamMessageBase b;
  b.SetPath(Base());
  ASSERT_EQ(b.OpenBase(), 0);
  b.StartMessage();
  // Each kludge takes 8 + 8 + 240 = 256 bytes. Fifteen make 3840, and a sixteenth would pass the
  // limit, yet the 13 bytes of the receiver still fit afterwards, giving 3853.
  for (int i = 0; i < 20; ++i) b.AddKludge("X-FILL: " + std::string(240, char('a' + i)));
  b.SetTo("Sysop");
  ASSERT_EQ(b.WriteMessage(), 0);
  std::vector<uint8_t> jhr = ReadAll(Base() + ".JHR");
  uint32_t length = bytes::GetU32(&jhr[1024 + 8]);
  EXPECT_LT(length, 4000u);
  EXPECT_EQ(jhr.size(), 1024u + 76u + length);
  // 16 kludges of 256 bytes fit (4,096 would not): the 16th is left out.
  EXPECT_EQ(length, 15u * 256u + 13u);
}

// A text cut short in .JDT (its header claims more) reads as what is
// there: TextEnded turns true where the file ends, with no stray byte.
TEST_F(JamTest, TextCutShortInTheFileEndsWhereTheFileDoes) {
  Create();
  JamMessageBase b;
  b.SetPath(Base());
  ASSERT_EQ(b.OpenBase(), 0);
  ASSERT_EQ(DoorMessage(&b, {"0123456789"}, "From", "Sysop"), 0);
  // The stored text is 11 bytes with its carriage return; the header still says so after the file
  // is cut to 5.
  std::filesystem::resize_file(Base() + ".JDT", 5);
  b.SeekFrom(1);
  ASSERT_TRUE(b.SeekFound());
  b.ReadHeader();
  b.ReadText();
  std::string text;
  while (!b.TextEnded()) text.push_back(b.NextChar());
  EXPECT_EQ(text, "01234");
  std::filesystem::resize_file(Base() + ".JDT", 0);
  b.ReadText();
  EXPECT_TRUE(b.TextEnded());
}

// UnlockBase with no lock held has nothing to store: it must not write
// the copy of the base header taken at OpenBase over the counters that
// another writer has raised since.
TEST_F(JamTest, UnlockWithoutTheLockStoresNothing) {
  Create();
  JamMessageBase stale, other;
  stale.SetPath(Base());
  other.SetPath(Base());
  ASSERT_EQ(stale.OpenBase(), 0);
  ASSERT_EQ(other.OpenBase(), 0);
  ASSERT_EQ(DoorMessage(&other, {"one"}, "From", "Sysop"), 0);
  // Having no lock to release counts as success.
  EXPECT_TRUE(stale.UnlockBase());
  std::vector<uint8_t> jhr = ReadAll(Base() + ".JHR");
  EXPECT_EQ(bytes::GetU32(&jhr[8]), 1u);
  EXPECT_EQ(bytes::GetU32(&jhr[12]), 1u);
  // Nested locks still store once, at the last UnlockBase.
  ASSERT_TRUE(stale.LockBase());
  ASSERT_TRUE(stale.LockBase());
  ASSERT_EQ(DoorMessage(&stale, {"two"}, "From", "Sysop"), 0);
  EXPECT_TRUE(stale.UnlockBase());
  // Only the inner lock has been released, so the new count is not on disk yet.
  EXPECT_EQ(bytes::GetU32(&ReadAll(Base() + ".JHR")[12]), 1u);
  EXPECT_TRUE(stale.UnlockBase());
  // The count is 2 although this object saw 0 at OpenBase, so taking the lock must pick up the
  // counters the other writer stored.
  EXPECT_EQ(bytes::GetU32(&ReadAll(Base() + ".JHR")[12]), 2u);
}

TEST_F(JamTest, ReadingWalkingSearchingAndDeleting) {
  Create();
  JamMessageBase b;
  b.SetPath(Base());
  ASSERT_EQ(b.OpenBase(), 0);
  const char* to[] = {"Sysop", "Other", "SYSOP", "Third", "sysop"};
  for (int i = 0; i < 5; ++i) ASSERT_EQ(DoorMessage(&b, {"text " + std::to_string(i)}, "From", to[i]), 0);
  EXPECT_EQ(b.ActiveCount(), 5u);

  std::vector<uint32_t> found;
  // The search takes two names; the second matches nothing, so the hits come from the first alone,
  // in any case of letters.
  for (b.StartNameSearch("sysop", "nobody"); b.NameSearchFound(); b.NameSearchNext())
    found.push_back(b.GetPosition());
  EXPECT_EQ(found, (std::vector<uint32_t>{1, 3, 5}));

  b.SeekFrom(2);
  ASSERT_TRUE(b.SeekFound());
  b.ReadHeader();
  EXPECT_EQ(b.GetTo(), "Other");
  EXPECT_TRUE(b.IsPrivate());
  EXPECT_TRUE(b.IsLocal());
  EXPECT_FALSE(b.IsCrash());
  EXPECT_EQ(b.GetMessageNumber(), 2u);
  ASSERT_EQ(b.DeleteMessage(), 0);
  EXPECT_TRUE(b.IsDeleted());
  EXPECT_EQ(b.ActiveCount(), 4u);

  std::vector<uint32_t> walk;
  // A deleted message keeps its number, and walking steps over it in both directions: from 3,
  // SeekPrevious lands on 1.
  for (b.SeekFrom(1); b.SeekFound(); b.SeekNext()) walk.push_back(b.GetPosition());
  EXPECT_EQ(walk, (std::vector<uint32_t>{1, 3, 4, 5}));
  b.SetPosition(3);
  b.SeekPrevious();
  EXPECT_TRUE(b.SeekFound());
  EXPECT_EQ(b.GetPosition(), 1u);

  b.SetPosition(4);
  b.ReadHeader();
  b.SetReceived(true);
  ASSERT_EQ(b.RewriteHeader(), 0);
  b.ReadHeader();
  EXPECT_TRUE(b.IsReceived());
  // Rewriting the header for one changed flag must leave its subfields intact.
  EXPECT_EQ(b.GetTo(), "Third");

  b.ReadText();
  EXPECT_EQ(b.ReadTextLine(79), "text 3");
  EXPECT_FALSE(b.LineWrapped());
  EXPECT_TRUE(b.TextEnded());

  EXPECT_EQ(b.GetLastRead(77), 0u);
  b.SetLastRead(77, 4);
  b.SetLastRead(78, 2);
  // A second value for user 77 replaces the first instead of adding a record, so two users make 2
  // * 16 = 32 bytes.
  b.SetLastRead(77, 5);
  EXPECT_EQ(b.GetLastRead(77), 5u);
  EXPECT_EQ(b.GetLastRead(78), 2u);
  EXPECT_EQ(FileSizeOf(Base() + ".JLR"), 32);
}

TEST_F(JamTest, WordWrap) {
  Create();
  JamMessageBase b;
  b.SetPath(Base());
  ASSERT_EQ(b.OpenBase(), 0);
  b.StartMessage();
  b.AddLine("the quick brown fox jumps");
  b.AddLine("0123456789");
  b.AddLine("abcdefghijklmnop");
  ASSERT_EQ(b.WriteMessage(), 0);
  b.SeekFrom(1);
  b.ReadHeader();
  b.ReadText();
  std::vector<std::pair<std::string, bool>> lines;
  while (!b.TextEnded()) {
    std::string l = b.ReadTextLine(10);
    // LineWrapped speaks of the line just read, so it must be asked before the next ReadTextLine.
    lines.push_back({l, b.LineWrapped()});
  }
  // At width 10 a line breaks at a space, which is dropped. Exactly 10 characters followed by a
  // line end do not count as wrapped, and a word of 16 letters is cut into 10 and 6.
  std::vector<std::pair<std::string, bool>> want = {
      {"the quick", true}, {"brown fox", true}, {"jumps", false},
      {"0123456789", false}, {"abcdefghij", true}, {"klmnop", false}};
  EXPECT_EQ(lines, want);
}

}  // namespace
}  // namespace msgbase
