/*
 * Runs HudsonMessageBase on real files in a scratch directory and compares the bytes on disk as
 * well as what the getters return. A test typically joins a three-digit board to the directory,
 * opens the base, which creates the missing files, and writes through the fixture's DoorMessage.
 * The files are then read back raw, or walked with the seek calls. Several tests change files
 * behind an object's back, so they also hold it to reading the InfoRecord afresh under the lock.
 * The clock is pinned, which lets dates and times be compared exactly.
 */
#include "msgbase/hudson_base.h"

#include <functional>
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "msgbase/test_support.h"
#include "os/bytes.h"

namespace msgbase {
namespace {

using testing::AsText;
using testing::ReadAll;
using testing::ScratchDir;

// With its carriage return a line takes 71 characters, so four of them make 284: one full block of
// 255 and 29 in a second.
const std::string kLine70(70, 'x');

// GoogleTest builds a new fixture for each test, so a test starts with its own ScratchDir object
// and shares no base with the one before.
class HudsonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    // The header shows this as 12-20-26 and 09:07; the seconds have no place in the record.
    testing::SetClock("2026-12-20 09:07:04");
  }
  // The environment belongs to the whole process, so a clock left set would reach tests that run
  // later.
  void TearDown() override { unsetenv("CALPRV_TEST_CLOCK"); }

  std::string File(const char* name) const { return dir_ / name; }
  // SetPath cuts off exactly three characters, hence the zero padding: board 7 must become 007, or
  // the directory would lose its first characters to the number.
  std::string Path(int board) const {
    char b[8];
    snprintf(b, sizeof b, "%03d", board);
    return b + dir_.path();
  }

  // StartMessage comes before the setters and lines, which fill the message it begins. The status
  // is returned unchecked because some tests expect a refusal. Local and private together give
  // attribute byte 64 + 8 = 72.
  Status DoorMessage(HudsonMessageBase* b, const std::vector<std::string>& lines,
                     const std::string& from = "Joe Caller", const std::string& to = "Sysop Person") {
    b->StartMessage();
    b->SetFrom(from);
    b->SetTo(to);
    b->SetSubject("Callprover failure!");
    b->SetCost(0);
    b->SetReplyTo(0);
    b->SetReplyNext(0);
    b->SetLocal(true);
    b->SetPrivate(true);
    for (const std::string& l : lines) b->AddLine(l);
    return b->WriteMessage();
  }

  // Read from disk and not from the object, so the tests see what another program would find.
  std::vector<uint8_t> Info() const { return ReadAll(File("MSGINFO.BBS")); }

  ScratchDir dir_;
};

// Works on strings alone: no file is opened, so the directories named here need not exist.
TEST_F(HudsonTest, SetPathTakesBoardAndDirectory) {
  HudsonMessageBase b;
  b.SetPath("007/var/spool/msgbase");
  EXPECT_EQ(b.Board(), 7);
  EXPECT_EQ(b.Directory(), "/var/spool/msgbase/");
  b.SetPath("042/var/spool/msgbase/");
  EXPECT_EQ(b.Board(), 42);
  EXPECT_EQ(b.Directory(), "/var/spool/msgbase/");
  // Three characters leave an empty directory, which gets no slash: a lone slash would name the
  // root instead of the current directory.
  b.SetPath("007");
  EXPECT_EQ(b.Board(), 7);
  EXPECT_EQ(b.Directory(), "");
  // A long Linux path is kept whole (cut, it would name another directory).
  b.SetPath("150" + std::string(60, 'd'));
  EXPECT_EQ(b.Board(), 150);
  EXPECT_EQ(b.Directory(), std::string(60, 'd') + "/");
  // The 300 characters are cut to 255 first and the slash is added after, so 256 remain.
  b.SetPath("150" + std::string(300, 'e'));
  EXPECT_EQ(b.Directory(), std::string(255, 'e') + "/");
  // The first three characters are "x7 ", which is no number and gives board 0, the value that
  // stands for the whole base when reading.
  b.SetPath("x7 /tmp");
  EXPECT_EQ(b.Board(), 0);
}

// Fixes the on-disk layout that other Hudson programs rely on. A change that fails here changes
// the format, even if this class could still read its own files.
TEST_F(HudsonTest, DoorMessageInANewBaseByteForByte) {
  std::unique_ptr<HudsonMessageBase> made = HudsonMessageBase::New();
  ASSERT_NE(made, nullptr);
  HudsonMessageBase& b = *made;
  b.SetPath(Path(7));
  EXPECT_EQ(b.CheckBaseFiles(), kBaseAbsent);
  ASSERT_EQ(b.OpenBase(), 0);
  // FileSizeOf must give 0 for the four files: they exist but hold no record yet, while
  // MSGINFO.BBS has its full 406 bytes from the start.
  for (const char* f : {"MSGHDR.BBS", "MSGTXT.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS"})
    EXPECT_EQ(FileSizeOf(File(f)), 0) << f;
  std::vector<uint8_t> info = Info();
  ASSERT_EQ(info.size(), 406u);
  EXPECT_EQ(bytes::GetU16(&info[0]), 1);
  for (size_t i = 2; i < 406; ++i) ASSERT_EQ(info[i], 0) << i;

  ASSERT_EQ(DoorMessage(&b, {kLine70, kLine70, kLine70, kLine70}), 0);
  ASSERT_EQ(b.CloseBase(), 0);
  // Destroy comes after CloseBase because it clears the message buffers and does not close files.
  b.Destroy();

  info = Info();
  ASSERT_EQ(info.size(), 406u);
  EXPECT_EQ(bytes::GetU16(&info[0]), 1);  // lowest: never changed by a write
  EXPECT_EQ(bytes::GetU16(&info[2]), 1);  // highest
  EXPECT_EQ(bytes::GetU16(&info[4]), 1);  // messages
  for (int board = 1; board <= 200; ++board)
    EXPECT_EQ(bytes::GetU16(&info[6 + 2 * (board - 1)]), board == 7 ? 1 : 0) << board;

  std::vector<uint8_t> hdr = ReadAll(File("MSGHDR.BBS"));
  ASSERT_EQ(hdr.size(), 187u);
  const uint8_t* h = hdr.data();
  EXPECT_EQ(bytes::GetU16(h + 0), 1);
  EXPECT_EQ(bytes::GetU16(h + 2), 0);
  EXPECT_EQ(bytes::GetU16(h + 4), 0);
  EXPECT_EQ(bytes::GetU16(h + 6), 0);
  EXPECT_EQ(bytes::GetU16(h + 8), 0);   // first block
  EXPECT_EQ(bytes::GetU16(h + 10), 2);  // 284 characters: two blocks
  // Bytes 12 to 23 hold both addresses and the cost. DoorMessage sets no address and a cost of 0,
  // so the range must be zero.
  for (size_t i = 12; i < 24; ++i) EXPECT_EQ(h[i], 0) << i;
  // 64 for local plus 8 for private, the two flags DoorMessage sets.
  EXPECT_EQ(h[24], 72);
  EXPECT_EQ(h[25], 0);
  EXPECT_EQ(h[26], 7);
  EXPECT_EQ(bytes::GetCounted(h + 27, 5), "09:07");
  EXPECT_EQ(h[27], 5);
  EXPECT_EQ(bytes::GetCounted(h + 33, 8), "12-20-26");
  EXPECT_EQ(bytes::GetCounted(h + 42, 35), "Sysop Person");
  EXPECT_EQ(bytes::GetCounted(h + 78, 35), "Joe Caller");
  EXPECT_EQ(bytes::GetCounted(h + 114, 72), "Callprover failure!");

  std::vector<uint8_t> idx = ReadAll(File("MSGIDX.BBS"));
  EXPECT_EQ(idx, (std::vector<uint8_t>{1, 0, 7}));
  std::vector<uint8_t> to = ReadAll(File("MSGTOIDX.BBS"));
  ASSERT_EQ(to.size(), 36u);
  // The receiver index entry is a plain copy of header bytes 42 to 77, length byte included: 1 +
  // 35 = 36 bytes.
  EXPECT_EQ(std::vector<uint8_t>(to.begin(), to.end()), std::vector<uint8_t>(h + 42, h + 78));

  std::vector<uint8_t> txt = ReadAll(File("MSGTXT.BBS"));
  ASSERT_EQ(txt.size(), 512u);
  const std::string all = kLine70 + "\r" + kLine70 + "\r" + kLine70 + "\r" + kLine70 + "\r";
  EXPECT_EQ(txt[0], 255);
  EXPECT_EQ(AsText(txt, 1, 255), all.substr(0, 255));
  // The second block starts at byte 256 with its own length byte, 284 - 255 = 29, and its text
  // follows at 257.
  EXPECT_EQ(txt[256], 29);
  EXPECT_EQ(AsText(txt, 257, 29), all.substr(255));
  EXPECT_EQ(ReadAll(File("MSGTOIDX.BBS")).size(), 36u);
  // Nothing was marked for export, so neither export index may come into being.
  EXPECT_FALSE(FileExists(File("ECHOMAIL.BBS")));
  EXPECT_FALSE(FileExists(File("NETMAIL.BBS")));
}

TEST_F(HudsonTest, TextBlocks) {
  HudsonMessageBase b;
  b.SetPath(Path(1));
  ASSERT_EQ(b.OpenBase(), 0);
  // The cases sit on the block edge: 254 characters and a carriage return fill one block exactly,
  // while 255 push the return into a second. Empty text still takes one block, of length 0, and
  // text without a line end gets a carriage return added.
  struct Case {
    std::string text;
    std::vector<std::string> blocks;
  } cases[] = {
      {"", {""}},
      {"abc", {"abc\r"}},
      {std::string(255, 'a') + "\r", {std::string(255, 'a'), "\r"}},
      {std::string(254, 'b') + "\r", {std::string(254, 'b') + "\r"}},
      {"soft\x8d\n", {"soft\x8d\n\r"}},  // soft return and line feed keep no line end
      {"x\r\n", {"x\r\n"}},
  };
  // Follows the block where the next message must start. With 1, 1, 2, 1, 1 and 1 blocks the six
  // messages start at 0, 1, 2, 4, 5 and 6.
  uint32_t first = 0;
  for (const Case& c : cases) {
    b.StartMessage();
    b.AddText(c.text);
    ASSERT_EQ(b.WriteMessage(), 0);
    std::vector<uint8_t> hdr = ReadAll(File("MSGHDR.BBS"));
    const uint8_t* h = &hdr[hdr.size() - 187];
    EXPECT_EQ(bytes::GetU16(h + 8), first);
    // Fatal on a mismatch, because the loop below uses the expected count to index into the text
    // file.
    ASSERT_EQ(bytes::GetU16(h + 10), c.blocks.size()) << c.text.size();
    std::vector<uint8_t> txt = ReadAll(File("MSGTXT.BBS"));
    for (size_t i = 0; i < c.blocks.size(); ++i)
      EXPECT_EQ(bytes::GetCounted(&txt[(first + i) * 256], 255), c.blocks[i]);
    first += uint32_t(c.blocks.size());
  }
}

TEST_F(HudsonTest, TextBeyond64BlocksIsCutSafely) {
  HudsonMessageBase b;
  b.SetPath(Path(1));
  ASSERT_EQ(b.OpenBase(), 0);
  b.StartMessage();
  // More than the 64 × 255 = 16,320 characters the buffer takes. What is stored is 16,319 letters
  // and the closing carriage return, which takes the last place.
  b.AddText(std::string(20000, 'z'));
  ASSERT_EQ(b.WriteMessage(), 0);
  std::vector<uint8_t> txt = ReadAll(File("MSGTXT.BBS"));
  ASSERT_EQ(txt.size(), 64u * 256u);
  EXPECT_EQ(txt[63 * 256], 255);
  EXPECT_EQ(txt[63 * 256 + 255], '\r');  // still ends with its line end
  EXPECT_EQ(txt[63 * 256 + 254], 'z');
}

TEST_F(HudsonTest, NamesAreCutTo35) {
  HudsonMessageBase b;
  b.SetPath(Path(3));
  ASSERT_EQ(b.OpenBase(), 0);
  // Both names are too long, one by five characters and one by a single one, so the cut is tested
  // at the edge as well.
  ASSERT_EQ(DoorMessage(&b, {"x"}, std::string(40, 'f'), std::string(36, 't')), 0);
  b.SeekFrom(1);
  ASSERT_TRUE(b.SeekFound());
  b.ReadHeader();
  EXPECT_EQ(b.GetFrom(), std::string(35, 'f'));
  EXPECT_EQ(b.GetTo(), std::string(35, 't'));
  b.StartMessage();
  b.SetSubject(std::string(80, 's'));
  ASSERT_EQ(b.WriteMessage(), 0);
  std::vector<uint8_t> hdr = ReadAll(File("MSGHDR.BBS"));
  ASSERT_EQ(hdr.size(), 2u * 187u);
  // The second header starts at byte 187, so its subject's length byte is at 301 and the text
  // follows from 302.
  EXPECT_EQ(hdr[187 + 114], 72);  // the subject's length byte: cut to 72
  EXPECT_EQ(AsText(hdr, 187 + 115, 72), std::string(72, 's'));
  // A new message must not show the names or subject of the last one; fields not yet set read as
  // the blank marker.
  b.StartMessage();
  EXPECT_EQ(b.GetFrom(), "* Blank *");
  EXPECT_EQ(b.GetSubject(), "* Blank *");
}

TEST_F(HudsonTest, BoardOutsideTheRangeWritesNothing) {
  {
    HudsonMessageBase b;
    b.SetPath(Path(1));
    ASSERT_EQ(b.OpenBase(), 0);
    ASSERT_EQ(DoorMessage(&b, {"keep"}), 0);
  }
  // Taken once before the loop, so a refused write that changed a single byte of either file would
  // show.
  std::vector<uint8_t> info = Info(), hdr = ReadAll(File("MSGHDR.BBS"));
  for (std::string path : {"000" + dir_.path(), "201" + dir_.path(), "999" + dir_.path(),
                           "00-" + dir_.path()}) {
    HudsonMessageBase b;
    b.SetPath(path);
    // Opening succeeds with these boards, since the range matters to writing: WriteMessage is what
    // refuses them, and board 0 is a valid choice for reading.
    ASSERT_EQ(b.OpenBase(), 0);
    EXPECT_EQ(DoorMessage(&b, {"lost"}), kHudsonBadBoard) << path.substr(0, 3);
    EXPECT_EQ(Info(), info);
    EXPECT_EQ(ReadAll(File("MSGHDR.BBS")), hdr);
    EXPECT_EQ(b.CheckBaseFiles(), kBaseWhole);
  }
  HudsonMessageBase b;
  b.SetPath(Path(200));
  ASSERT_EQ(b.OpenBase(), 0);
  ASSERT_EQ(DoorMessage(&b, {"last board"}), 0);
  // Board 200 has the last count, at offset 6 + 2 × 199 = 404, the final two bytes of the 406.
  EXPECT_EQ(bytes::GetU16(&Info()[6 + 2 * 199]), 1);
}

TEST_F(HudsonTest, CheckBaseFilesJudgesEveryKindOfDamage) {
  {
    HudsonMessageBase b;
    b.SetPath(Path(2));
    ASSERT_EQ(b.OpenBase(), 0);
    ASSERT_EQ(DoorMessage(&b, {"one"}), 0);
    ASSERT_EQ(DoorMessage(&b, {"two"}), 0);
  }
  const char* files[] = {"MSGINFO.BBS", "MSGHDR.BBS", "MSGTXT.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS"};
  std::map<std::string, std::vector<uint8_t>> whole;
  for (const char* f : files) whole[f] = ReadAll(File(f));
  // Writes back the five files, removed ones included, so each kind of damage starts from the same
  // base of two messages.
  auto restore = [&] {
    for (auto& [name, data] : whole) testing::WriteAll(File(name.c_str()), data);
  };
  HudsonMessageBase b;
  b.SetPath(Path(2));
  EXPECT_EQ(b.CheckBaseFiles(), kBaseWhole);

  // Record counts that disagree are what a writer that died half-way
  // leaves: OpenBase mends them under the lock (the headers lead), so
  // only the other kinds keep the base from opening.
  struct Damage {
    const char* what;
    std::function<void()> make;
    // Marks the damage OpenBase is expected to put right. With two messages the whole files hold
    // 374, 6 and 72 bytes, so 187 and 3 are one record too few and 108 is one too many.
    bool mended = false;
  } damages[] = {
      {"MSGINFO.BBS missing", [&] { std::filesystem::remove(File("MSGINFO.BBS")); }},
      {"MSGHDR.BBS missing", [&] { std::filesystem::remove(File("MSGHDR.BBS")); }},
      {"MSGTXT.BBS missing", [&] { std::filesystem::remove(File("MSGTXT.BBS")); }},
      {"MSGIDX.BBS missing", [&] { std::filesystem::remove(File("MSGIDX.BBS")); }},
      {"MSGTOIDX.BBS missing", [&] { std::filesystem::remove(File("MSGTOIDX.BBS")); }},
      {"MSGINFO.BBS short", [&] { std::filesystem::resize_file(File("MSGINFO.BBS"), 405); }},
      {"MSGINFO.BBS long", [&] { std::filesystem::resize_file(File("MSGINFO.BBS"), 407); }},
      {"MSGIDX.BBS a record short", [&] { std::filesystem::resize_file(File("MSGIDX.BBS"), 3); }, true},
      {"MSGTOIDX.BBS a record long", [&] { std::filesystem::resize_file(File("MSGTOIDX.BBS"), 108); }, true},
      {"MSGHDR.BBS a record short", [&] { std::filesystem::resize_file(File("MSGHDR.BBS"), 187); }, true},
  };
  for (const Damage& d : damages) {
    d.make();
    // Judged before OpenBase runs, because a successful mend would remove the disagreement this
    // line has to see.
    EXPECT_EQ(b.CheckBaseFiles(), kBaseDamaged) << d.what;
    EXPECT_EQ(b.OpenBase(), d.mended ? 0 : kHudsonDamaged) << d.what;
    if (d.mended) {
      EXPECT_EQ(b.CheckBaseFiles(), kBaseWhole) << d.what;
      // The object is used again in the next round, and OpenBase skips the check of the files on a
      // base that is still open.
      EXPECT_EQ(b.CloseBase(), 0);
    }
    restore();
    EXPECT_EQ(b.CheckBaseFiles(), kBaseWhole) << d.what;
  }
  // Sizes are judged in whole records: a torn last byte does not count.
  std::filesystem::resize_file(File("MSGIDX.BBS"), 7);
  EXPECT_EQ(b.CheckBaseFiles(), kBaseWhole);
  restore();
  for (const char* f : files) std::filesystem::remove(File(f));
  EXPECT_EQ(b.CheckBaseFiles(), kBaseAbsent);
  // Lower-case names, as a Linux BBS may keep them, are the same base.
  for (auto& [name, data] : whole) {
    std::string lower = name;
    for (char& c : lower) c = char(std::tolower(c));
    testing::WriteAll(dir_ / lower, data);
  }
  EXPECT_EQ(b.CheckBaseFiles(), kBaseWhole);
  ASSERT_EQ(b.OpenBase(), 0);
  // The new message must go into the lower-case files: number 3 follows the two already there, and
  // no upper-case MSGINFO.BBS may appear beside them.
  ASSERT_EQ(DoorMessage(&b, {"three"}), 0);
  EXPECT_EQ(bytes::GetU16(&ReadAll(dir_ / "msginfo.bbs")[2]), 3);
  EXPECT_FALSE(std::filesystem::exists(File("MSGINFO.BBS")));
}

// A base whose files end in a torn record (a writer that died half-way)
// passes CheckBaseFiles, which counts whole records; the next message then
// goes in at the record boundaries its header and index name, over the
// torn bytes, so that every reader finds it.
TEST_F(HudsonTest, TornRecordsAtTheEndsAreWrittenOver) {
  HudsonMessageBase b;
  b.SetPath(Path(4));
  ASSERT_EQ(b.OpenBase(), 0);
  ASSERT_EQ(DoorMessage(&b, {"one"}), 0);
  ASSERT_EQ(b.CloseBase(), 0);
  struct Torn {
    const char* file;
    // Less than one record in each case (5 of 187, 2 of 3, 7 of 36, 100 of 256), so the
    // whole-record counts still agree at one.
    size_t extra;
  } torn[] = {{"MSGHDR.BBS", 5}, {"MSGIDX.BBS", 2}, {"MSGTOIDX.BBS", 7}, {"MSGTXT.BBS", 100}};
  for (const Torn& t : torn) {
    std::vector<uint8_t> data = ReadAll(File(t.file));
    // A filler that differs from what the messages contain, so bytes left over would show in the
    // comparisons below.
    data.insert(data.end(), t.extra, 0xEE);
    testing::WriteAll(File(t.file), data);
  }
  ASSERT_EQ(b.CheckBaseFiles(), kBaseWhole);
  ASSERT_EQ(b.OpenBase(), 0);
  ASSERT_EQ(DoorMessage(&b, {"two"}), 0);
  // Exactly two records: the new one starts at the boundary after the first and covers the torn
  // bytes, instead of following them.
  EXPECT_EQ(FileSizeOf(File("MSGHDR.BBS")), 2 * 187);
  EXPECT_EQ(FileSizeOf(File("MSGIDX.BBS")), 2 * 3);
  EXPECT_EQ(FileSizeOf(File("MSGTOIDX.BBS")), 2 * 36);
  EXPECT_EQ(FileSizeOf(File("MSGTXT.BBS")), 2 * 256);
  EXPECT_EQ(ReadAll(File("MSGIDX.BBS")), (std::vector<uint8_t>{1, 0, 4, 2, 0, 4}));
  std::vector<std::string> texts;
  for (b.SeekFrom(1); b.SeekFound(); b.SeekNext()) {
    b.ReadHeader();
    b.ReadText();
    std::string text;
    while (!b.TextEnded()) text.push_back(b.NextChar());
    texts.push_back(std::to_string(b.GetMessageNumber()) + " " + b.GetTo() + ":" + text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"1 Sysop Person:one\r", "2 Sysop Person:two\r"}));
}

TEST_F(HudsonTest, InfoRecordCountsOtherWritersMessages) {
  // Two objects on one base, as two nodes would have. When the second message of a is written, its
  // InfoRecord from before predates b's message; without a fresh read under the lock it would give
  // out number 2 twice.
  HudsonMessageBase a, b;
  a.SetPath(Path(5));
  b.SetPath(Path(6));
  ASSERT_EQ(a.OpenBase(), 0);
  ASSERT_EQ(b.OpenBase(), 0);
  ASSERT_EQ(DoorMessage(&a, {"a1"}), 0);
  ASSERT_EQ(DoorMessage(&b, {"b1"}), 0);
  ASSERT_EQ(DoorMessage(&a, {"a2"}), 0);
  std::vector<uint8_t> info = Info();
  EXPECT_EQ(bytes::GetU16(&info[2]), 3);
  EXPECT_EQ(bytes::GetU16(&info[4]), 3);
  // The count of a board is at 6 + 2 × (board - 1), so these two are boards 5 and 6.
  EXPECT_EQ(bytes::GetU16(&info[6 + 2 * 4]), 2);
  EXPECT_EQ(bytes::GetU16(&info[6 + 2 * 5]), 1);
  EXPECT_EQ(ReadAll(File("MSGIDX.BBS")), (std::vector<uint8_t>{1, 0, 5, 2, 0, 6, 3, 0, 5}));
}

TEST_F(HudsonTest, ExportIndexForEchoAndNetMail) {
  HudsonMessageBase b;
  b.SetPath(Path(9));
  ASSERT_EQ(b.OpenBase(), 0);
  // Takes record 0 and is not exported, which shows below that the export indexes hold header
  // record numbers from 0: 1 for the echo message, not its message number 2.
  ASSERT_EQ(DoorMessage(&b, {"local"}), 0);
  b.SetMailType(MailType::kEcho);
  b.StartMessage();
  b.MarkForExport(true);
  b.AddLine("echo");
  ASSERT_EQ(b.WriteMessage(), 0);
  b.SetMailType(MailType::kNet);
  b.StartMessage();
  b.MarkForExport(true);
  // The record has room for zone, net and node; the point, 1 here, is not stored.
  b.SetDestAddress({2, 280, 5, 1});
  b.AddLine("net");
  ASSERT_EQ(b.WriteMessage(), 0);
  EXPECT_EQ(ReadAll(File("ECHOMAIL.BBS")), (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(ReadAll(File("NETMAIL.BBS")), (std::vector<uint8_t>{2, 0}));
  std::vector<uint8_t> hdr = ReadAll(File("MSGHDR.BBS"));
  EXPECT_EQ(hdr[187 + 24], 32);
  // Netmail (4) and its pending bit (2). The echo message above carries the echo pending bit, 32,
  // alone.
  EXPECT_EQ(hdr[2 * 187 + 24], 4 | 2);
  EXPECT_EQ(hdr[2 * 187 + 20], 2);
  EXPECT_EQ(bytes::GetU16(&hdr[2 * 187 + 12]), 280);
  EXPECT_EQ(bytes::GetU16(&hdr[2 * 187 + 14]), 5);
  // A torn record at the end of an export index is written over.
  testing::WriteAll(File("ECHOMAIL.BBS"), {1, 0, 9});
  b.SetMailType(MailType::kEcho);
  b.StartMessage();
  b.MarkForExport(true);
  b.AddLine("echo again");
  ASSERT_EQ(b.WriteMessage(), 0);
  // Record 3 goes in at byte 2, the end of the last whole entry, and so replaces the stray 9.
  EXPECT_EQ(ReadAll(File("ECHOMAIL.BBS")), (std::vector<uint8_t>{1, 0, 3, 0}));
}

TEST_F(HudsonTest, ReadingWalkingSearchingAndDeleting) {
  HudsonMessageBase w;
  w.SetPath(Path(4));
  ASSERT_EQ(w.OpenBase(), 0);
  // A second board in the same files, to show which calls stay within a board and which cover the
  // base.
  HudsonMessageBase other;
  other.SetPath(Path(8));
  ASSERT_EQ(other.OpenBase(), 0);
  ASSERT_EQ(DoorMessage(&w, {"first", "second line"}, "A", "Sysop"), 0);
  ASSERT_EQ(DoorMessage(&other, {"elsewhere"}, "B", "Sysop"), 0);
  // The receiver is in capitals while the search below asks for lower case: the match must ignore
  // case. The message on board 8 has the same receiver and must not be found.
  ASSERT_EQ(DoorMessage(&w, {"third"}, "C", "SYSOP"), 0);
  ASSERT_EQ(DoorMessage(&w, {"fourth"}, "D", "Nobody"), 0);
  EXPECT_EQ(w.HighestNumber(), 4u);
  EXPECT_EQ(w.ActiveCount(), 3u);
  EXPECT_EQ(w.TotalCount(), 4u);
  EXPECT_EQ(w.LowestNumber(), 1u);
  EXPECT_EQ(w.IndexCount(), 4u);

  std::vector<uint32_t> walk;
  for (w.SeekFrom(1); w.SeekFound(); w.SeekNext()) walk.push_back(w.GetPosition());
  // Position 1 is missing because that record belongs to board 8.
  EXPECT_EQ(walk, (std::vector<uint32_t>{0, 2, 3}));
  std::vector<uint32_t> found;
  for (w.StartNameSearch("sysop", ""); w.NameSearchFound(); w.NameSearchNext()) found.push_back(w.GetPosition());
  EXPECT_EQ(found, (std::vector<uint32_t>{0, 2}));

  w.SeekFrom(1);
  w.ReadHeader();
  EXPECT_EQ(w.GetFrom(), "A");
  EXPECT_EQ(w.GetBoard(), 4);
  EXPECT_TRUE(w.IsPrivate());
  EXPECT_TRUE(w.IsLocal());
  EXPECT_EQ(w.GetDate(), "12-20-26");
  EXPECT_EQ(w.GetTime(), "09:07");
  w.ReadText();
  EXPECT_EQ(w.ReadTextLine(79), "first");
  EXPECT_EQ(w.ReadTextLine(79), "second line");
  EXPECT_TRUE(w.TextEnded());

  std::array<uint16_t, 200> highs;
  w.BoardHighNumbers(&highs);
  // The array starts at board 1, so index 3 is board 4 and index 7 is board 8.
  EXPECT_EQ(highs[3], 4);
  EXPECT_EQ(highs[7], 2);

  // DeleteMessage works on the position; no ReadHeader is needed first.
  w.SetPosition(2);
  ASSERT_EQ(w.DeleteMessage(), 0);
  EXPECT_EQ(w.ActiveCount(), 2u);
  EXPECT_EQ(w.TotalCount(), 3u);
  walk.clear();
  for (w.SeekFrom(0); w.SeekFound(); w.SeekNext()) walk.push_back(w.GetPosition());
  // Deleting leaves the record in place, so the later message keeps position 3 and the walk steps
  // over position 2.
  EXPECT_EQ(walk, (std::vector<uint32_t>{0, 3}));
  EXPECT_EQ(bytes::GetCounted(&ReadAll(File("MSGTOIDX.BBS"))[2 * 36], 35), "* Deleted *");
  EXPECT_EQ(bytes::GetU16(&ReadAll(File("MSGIDX.BBS"))[2 * 3]), 65535);

  w.SetPosition(3);
  // The header is loaded before the setter, so that RewriteHeader writes back this message with
  // one flag changed; the second read then proves the flag came from disk.
  w.ReadHeader();
  w.SetReceived(true);
  ASSERT_EQ(w.RewriteHeader(), 0);
  w.ReadHeader();
  EXPECT_TRUE(w.IsReceived());
  EXPECT_EQ(bytes::GetCounted(&ReadAll(File("MSGTOIDX.BBS"))[3 * 36], 35), "* Received *");
  EXPECT_EQ(w.CheckBaseFiles(), kBaseWhole);

  EXPECT_EQ(w.GetLastRead(3), 0u);
  w.SetLastRead(3, 4);
  EXPECT_EQ(w.GetLastRead(3), 4u);
  // User records count from 0, so writing record 3 makes the file four records long: 4 × 400 =
  // 1600 bytes.
  EXPECT_EQ(FileSizeOf(File("LASTREAD.BBS")), 1600);
  std::array<uint16_t, 200> lr;
  ASSERT_EQ(w.ReadLastReadRecord(3, &lr), 0);
  EXPECT_EQ(lr[3], 4);
}

TEST_F(HudsonTest, OnlyMsgInfoMissingIsDamage) {
  {
    HudsonMessageBase b;
    b.SetPath(Path(1));
    ASSERT_EQ(b.OpenBase(), 0);
  }
  // The base holds no message, so nothing would be lost by making it anew, yet four files without
  // the fifth count as damage and the missing one must not be created.
  std::filesystem::remove(File("MSGINFO.BBS"));
  HudsonMessageBase b;
  b.SetPath(Path(1));
  EXPECT_EQ(b.OpenBase(), kHudsonDamaged);
  EXPECT_FALSE(FileExists(File("MSGINFO.BBS")));
}

TEST_F(HudsonTest, FullBaseWritesNothing) {
  HudsonMessageBase b;
  b.SetPath(Path(1));
  ASSERT_EQ(b.OpenBase(), 0);
  ASSERT_EQ(DoorMessage(&b, {"x"}), 0);
  std::vector<uint8_t> info = Info();
  bytes::PutU16(&info[2], 65535);  // the last number is given out
  // Replaced on disk while b has the base open. The refusal shows that WriteMessage goes by the
  // file and not by the copy b read earlier.
  testing::WriteAll(File("MSGINFO.BBS"), info);
  EXPECT_EQ(DoorMessage(&b, {"y"}), kHudsonFull);
  EXPECT_EQ(Info(), info);
  EXPECT_EQ(FileSizeOf(File("MSGHDR.BBS")), 187);
  // 65535 in MSGIDX.BBS marks a deleted message: a message of that number
  // would be lost to every reader, so 65534 is the last one given out.
  bytes::PutU16(&info[2], 65534);
  testing::WriteAll(File("MSGINFO.BBS"), info);
  EXPECT_EQ(DoorMessage(&b, {"y"}), kHudsonFull);
  EXPECT_EQ(Info(), info);
  EXPECT_EQ(FileSizeOf(File("MSGIDX.BBS")), 3);
  // One below the limit: the message written next gets 65534, the last number allowed, and must
  // still be found by a seek.
  bytes::PutU16(&info[2], 65533);
  testing::WriteAll(File("MSGINFO.BBS"), info);
  ASSERT_EQ(DoorMessage(&b, {"y"}), 0);
  b.SeekFrom(65534);
  EXPECT_TRUE(b.SeekFound());
  b.CloseBase();
  // Cuts the second message from the headers and both indexes, so the three agree on one record
  // and the base opens again. It is closed first, so the files change while b does not have them
  // open.
  std::filesystem::resize_file(File("MSGHDR.BBS"), 187);
  std::filesystem::resize_file(File("MSGIDX.BBS"), 3);
  std::filesystem::resize_file(File("MSGTOIDX.BBS"), 36);
  ASSERT_EQ(b.OpenBase(), 0);
  // More than 65,280 text blocks: refused before anything is locked.
  bytes::PutU16(&info[2], 1);
  testing::WriteAll(File("MSGINFO.BBS"), info);
  // One block past the limit of 65,280. Growing the file with resize_file fills it with zeros, so
  // no real messages are needed to reach that size.
  std::filesystem::resize_file(File("MSGTXT.BBS"), 65281u * 256u);
  EXPECT_EQ(DoorMessage(&b, {"z"}), kHudsonFull);
  EXPECT_EQ(Info(), info);
  EXPECT_EQ(FileSizeOf(File("MSGTXT.BBS")), int32_t(65281u * 256u));
}

TEST_F(HudsonTest, CreateBaseEmptiesAnExistingBase) {
  HudsonMessageBase b;
  b.SetPath(Path(1));
  ASSERT_EQ(b.OpenBase(), 0);
  ASSERT_EQ(DoorMessage(&b, {"x"}), 0);
  // CreateBase empties the files through file objects of its own, so b lets go of them first.
  ASSERT_EQ(b.CloseBase(), 0);
  ASSERT_EQ(b.CreateBase(100, 100), 0);
  EXPECT_EQ(FileSizeOf(File("MSGHDR.BBS")), 0);
  std::vector<uint8_t> info = Info();
  ASSERT_EQ(info.size(), 406u);
  EXPECT_EQ(bytes::GetU16(&info[0]), 1);
  // Highest 0 with lowest 1 is the InfoRecord of an empty base, so numbering starts over at 1.
  EXPECT_EQ(bytes::GetU16(&info[2]), 0);
}

}  // namespace
}  // namespace msgbase
