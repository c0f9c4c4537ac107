/*
 * Checks the wrapping alone and then the layout built on it, against the real BAD_CONFIG table.
 * The layout tests go from a text that fits the table's box, through one that needs a second line,
 * to one that needs the desktop's full width.
 */
#include "cfgapp/notice_text.h"

#include <gtest/gtest.h>

namespace cfgapp {
namespace {

using Lines = std::vector<std::string>;
const tui::Rect kDesktop{0, 0, 80, 23};

TEST(WrapNoticeText, BreaksAfterTheNameThenAtSpacesOrSlashes) {
  struct Case {
    std::string text;
    size_t width;
    // The /var/lib text has 68 characters and stays whole although it holds a ": "; the /srv/bbs
    // one has 84 and is cut after the colon.
    Lines want;
  } cases[] = {
      {"Could not write to CALPRV.CFG", 70, {"Could not write to CALPRV.CFG"}},
      {"", 70, {""}},
      {"Could not write to /var/lib/callprover/CALPRV.CFG: Permission denied", 70,
       {"Could not write to /var/lib/callprover/CALPRV.CFG: Permission denied"}},
      {"Could not write to /srv/bbs/second-node/callprover/CALPRV.CFG: Read-only file system", 70,
       {"Could not write to /srv/bbs/second-node/callprover/CALPRV.CFG:", "Read-only file system"}},
      {"Could not write to the file", 12, {"Could not", "write to the", "file"}},
      {"/aaaa/bbbb/cccc", 8, {"/aaaa/", "bbbb/", "cccc"}},
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
  };
  for (const Case& c : cases) EXPECT_EQ(WrapNoticeText(c.text, c.width), c.want) << c.text;
}

TEST(NoticeWithText, AShortTextKeepsTheTablesLayout) {
  // The text passed below is the table's own, 29 characters: with margins of 5 it needs 39
  // columns, just the table's width, so nothing may move.
  const DialogDef& table = *FindResource("BAD_CONFIG");
  DialogDef d = NoticeWithText(table, "Could not write to CALPRV.CFG", kDesktop);
  EXPECT_EQ(d.title, "Error!");
  ASSERT_EQ(d.controls.size(), table.controls.size());
  for (size_t i = 0; i < d.controls.size(); ++i) {
    EXPECT_EQ(d.controls[i].kind, table.controls[i].kind);
    EXPECT_EQ(d.controls[i].text, table.controls[i].text);
    const tui::Rect a = d.controls[i].bounds, b = table.controls[i].bounds;
    EXPECT_TRUE(a.ax == b.ax && a.ay == b.ay && a.bx == b.bx && a.by == b.by) << i;
  }
  const tui::Rect a = d.bounds, b = table.bounds;
  EXPECT_TRUE(a.ax == b.ax && a.ay == b.ay && a.bx == b.bx && a.by == b.by);
}

TEST(NoticeWithText, ALongTextWidensAndDeepensTheBoxAroundIt) {
  const DialogDef& table = *FindResource("BAD_CONFIG");  // (20,6)-(59,14), text at (5,2)
  const std::string name = "/srv/bbs/second-node/callprover/CALPRV.CFG";
  DialogDef d = NoticeWithText(table, "Could not write to " + name + ": Permission denied", kDesktop);
  const std::string first = "Could not write to " + name + ":";  // 62 characters
  // Two text lines and the button; the texts come first, so the button moves from index 1 to 2.
  ASSERT_EQ(d.controls.size(), 3u);
  EXPECT_EQ(d.controls[0].text, first);
  EXPECT_EQ(d.controls[1].text, "Permission denied");
  EXPECT_EQ(d.controls[0].bounds.ax, 5);
  EXPECT_EQ(d.controls[0].bounds.ay, 2);
  EXPECT_EQ(d.controls[1].bounds.ay, 3);
  // As wide as the line and both margins, centred; one row deeper.
  EXPECT_EQ(d.bounds.width(), 62 + 10);
  EXPECT_EQ(d.bounds.ax, (80 - 72) / 2);
  EXPECT_EQ(d.bounds.ay, 6);
  // The table's 8 rows plus one for the second line.
  EXPECT_EQ(d.bounds.height(), 9);
  // The button one row down, centred, still the default OK.
  const ControlDef& ok = d.controls[2];
  EXPECT_EQ(ok.kind, ControlKind::kButton);
  EXPECT_EQ(ok.command, table.controls[1].command);
  EXPECT_TRUE(ok.is_default);
  EXPECT_EQ(ok.bounds.ay, 6);
  EXPECT_EQ(ok.bounds.width(), 10);
  EXPECT_EQ(ok.bounds.ax, (72 - 10) / 2);
  // It still builds, with the focus on its button.
  BoundDialog built = BuildDialog(d);
  ASSERT_TRUE(built.dialog);
  // The table names its focus by command, not by index, so it still finds the button after the
  // extra line is put before it.
  EXPECT_EQ(built.dialog->focused(), built.dialog->At(2));
}

TEST(NoticeWithText, AVeryLongNameStaysOnTheDesktop) {
  // The name has 262 characters and 250 of them offer no break, so lines are cut at exactly 70.
  // With both margins that gives a box of 80, the whole desktop width.
  const std::string name = "/" + std::string(250, 'd') + "/CALPRV.CFG";
  DialogDef d = NoticeWithText(*FindResource("BAD_CONFIG"), "Could not write to " + name + ": No space left on device",
                               kDesktop);
  EXPECT_GE(d.bounds.ax, 0);
  EXPECT_LE(d.bounds.bx, 80);
  EXPECT_GE(d.bounds.ay, 0);
  EXPECT_LE(d.bounds.by, 23);
  std::string joined;
  for (const ControlDef& c : d.controls)
    if (c.kind == ControlKind::kStaticText) {
      EXPECT_LE(c.text.size(), 70u);
      EXPECT_LE(c.bounds.bx, d.bounds.width());
      joined += c.text;
    }
  // Cuts after a '/' or in mid-word lose nothing; just the space after the colon is dropped.
  EXPECT_EQ(joined, "Could not write to " + name + ":No space left on device");
}

}  // namespace
}  // namespace cfgapp
