// The local console on a real terminal (a pseudo-terminal rendered by
// libvterm): code page 437 glyphs, PC colours, the bytes that act, keys as
// the PC BIOS gives them, and the last picture left after the end.
#include <gtest/gtest.h>

#include <string>

#include "tools/rig/peer.h"
#include "tools/rig/pty_process.h"
#include "tools/rig/screen.h"
#include "tools/rig/temp_dir.h"

namespace {

std::unique_ptr<rig::PtyProcess> Probe(const std::vector<std::string>& args) {
  rig::ProcessOptions o;
  o.program = rig::ProgramPath("console_probe");
  o.args = args;
  return std::make_unique<rig::PtyProcess>(o);
}

TEST(Console, EveryByteAsItsGlyphInItsColours) {
  auto p = Probe({"glyphs"});
  ASSERT_TRUE(p->WaitForText("ready")) << p->Screen().Dump();
  auto shot = p->Screen();
  for (int b = 0; b < 256; ++b) {
    if (b == 7 || b == 8 || b == 10 || b == 13) continue;
    rig::Cell c = shot.Cell(b % 16 + 1, b / 16 + 1);
    int want_glyph = b == 0 ? 0x20 : b;
    EXPECT_EQ(c.cp437, want_glyph) << "byte " << b;
    EXPECT_EQ(c.fg, b % 16) << "byte " << b;
    EXPECT_EQ(c.bg, (b / 16) % 8) << "byte " << b;
    EXPECT_EQ(c.blink, b % 3 == 0) << "byte " << b;
  }
  EXPECT_EQ(shot.TextAt(1, 20, 3), "dc ");
  EXPECT_EQ(shot.TextAt(1, 21, 3), " e ");  // line feed: down, same column
  EXPECT_EQ(shot.TextAt(1, 23, 9), "\u2190[2Jnot a");  // ESC shows as its arrow glyph
  p->Send("x");
  auto st = p->WaitExit();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->Str(), "exit 0");
  ASSERT_TRUE(p->WaitForEof());
  // The last picture stays on the terminal after the end.
  auto after = p->Screen();
  EXPECT_EQ(after.Cell(2, 1).cp437, 1);
  EXPECT_EQ(after.Cell(16, 16).cp437, 255);
  EXPECT_EQ(after.TextAt(1, 20, 2), "dc");
}

TEST(Console, KeysAsTheBiosGivesThem) {
  rig::TempDir dir("console");
  std::string out = dir.File("keys");
  struct {
    std::string bytes;
    std::string want;
  } keys[] = {
      {"a", "97"},
      {"\r", "13"},
      {"\x7f", "8"},
      {"\x1bx", "0 45"},  // Alt-X
      {"\x1b" "A", "0 30"},
      {"\x1b[11~", "0 59"},  // F1
      {"\x1bOP", "0 59"},
      {"\x1b[21~", "0 68"},  // F10
      {"\x1b[A", "0 72"},
      {"\x1bOB", "0 80"},
      {"\x1b[H", "0 71"},
      {"\x1b[F", "0 79"},
      {"\x1b[5~", "0 73"},
      {"\x1b[6~", "0 81"},
      {"\x1b[2~", "0 82"},
      {"\x1b[3~", "0 83"},
      {"\xc3\xa9", "130"},  // é is code page 437 byte 130
      {"\x03", "3"},
  };
  std::string want;
  int count = 0;
  for (auto& k : keys) {
    want += k.want + " ";
    count += k.want.find(' ') == std::string::npos ? 1 : 2;
  }
  auto p = Probe({"keys", std::to_string(count), out});
  ASSERT_TRUE(p->WaitForText("ready")) << p->Screen().Dump();
  for (auto& k : keys) {
    ASSERT_TRUE(p->Send(k.bytes));
    // One key at a time, as a person types: a lone ESC is told from the
    // start of a sequence by time.
    ASSERT_TRUE(p->Settle(rig::Duration(60)));
  }
  auto st = p->WaitExit();
  ASSERT_TRUE(st) << p->Screen().Dump();
  EXPECT_EQ(st->Str(), "exit 0");
  EXPECT_EQ(rig::ReadFile(out), want);
}

}  // namespace
