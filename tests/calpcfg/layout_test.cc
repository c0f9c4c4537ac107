// Whole pictures of the settings dialogs as they open on a new file: every
// cell inside the frame, glyph and colour, painted here from the dialogs'
// layout tables (control bounds, texts, hot letters) and Turbo Vision's
// default look. A control one cell off, a text cut short or a colour taken
// from the wrong palette entry shows up as one differing cell.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/calpcfg/calpcfg_fixture.h"

namespace calpcfg_test {
namespace {

// The inside of a dialog (frame excluded), as text and attribute keys.
class Picture {
 public:
  explicit Picture(const Bounds& b) : w_(b.right - b.left - 2), h_(b.bottom - b.top - 2) {
    text_.assign(size_t(h_), std::u32string(size_t(w_), U' '));
    attrs_.assign(size_t(h_), std::string(size_t(w_), 'L'));  // blank: the frame's 0x7F
  }
  // Paints `utf8` at dialog position (x, y) in attribute key `attr`; the
  // letter between tildes gets `hot`.
  void Put(int x, int y, const std::string& utf8, char attr, char hot = 0) {
    std::u32string t = rig::Utf8ToUnicode(utf8);
    bool in_hot = false;
    int cx = x - 1;  // the frame takes column 0
    for (char32_t c : t) {
      if (c == U'~') {
        in_hot = !in_hot;
        continue;
      }
      Cell(cx, y - 1, c, in_hot ? hot : attr);
      ++cx;
    }
  }
  // Fills columns x..right-1 of row y with blanks in `attr` (a control's
  // background before its text).
  void Blank(int x, int right, int y, char attr) {
    for (int cx = x; cx < right; ++cx) Cell(cx - 1, y - 1, U' ', attr);
  }
  // An input line (x,y)-(right,y+1) showing `shown` from its second cell;
  // `sel` cells of it drawn as selected.
  void Input(int x, int right, int y, const std::string& shown, int sel = 0) {
    Blank(x, right, y, 'I');
    Put(x + 1, y, shown, 'I');
    for (int i = 0; i < sel; ++i) attrs_[size_t(y - 1)][size_t(x + i)] = 'S';
  }
  // A button at (x,y)-(right,y+2) with its title centred, face in `face`,
  // shadow in 0x70.
  void Button(int x, int right, int y, const std::string& title, char face) {
    const int w = right - x, s = w - 1;
    int len = 0;
    for (char c : title) len += c != '~';
    const int l = std::max(1, (s - len - 1) / 2);
    Blank(x, right, y, face);
    Put(x, y, " ", 'T');
    Put(x + s, y, "▄", 'T');
    Put(x + 1 + l, y, title, face, 'E');
    Put(x, y + 1, "  ", 'T');
    std::string lower;
    for (int i = 2; i <= s; ++i) lower += "▀";
    Put(x + 2, y + 1, lower, 'T');
  }
  // One item of a radio-button or check-box group of width `right - x`.
  void Item(int x, int right, int y, const std::string& icon, const std::string& text, bool focused) {
    const char a = focused ? 'F' : 'C';
    Blank(x, right, y, a);
    Put(x, y, icon, a);
    Put(x + 5, y, text, a, 'K');
  }

  rig::Block Block() const {
    rig::Block b;
    for (int y = 0; y < h_; ++y) {
      std::string row;
      for (char32_t c : text_[size_t(y)]) rig::AppendUtf8(&row, c);
      b.text.push_back(row);
      b.attrs.push_back(attrs_[size_t(y)]);
    }
    b.legend = {{'L', 0x7F}, {'T', 0x70}, {'H', 0x7E}, {'I', 0x1F}, {'S', 0x2F},
                {'C', 0x30}, {'F', 0x3F}, {'K', 0x3E}, {'D', 0x2B}, {'B', 0x20},
                {'E', 0x2E}};
    return b;
  }

 private:
  void Cell(int cx, int cy, char32_t c, char attr) {
    if (cx < 0 || cy < 0 || cx >= w_ || cy >= h_) return;
    text_[size_t(cy)][size_t(cx)] = c;
    attrs_[size_t(cy)][size_t(cx)] = attr;
  }
  int w_, h_;
  std::vector<std::u32string> text_;
  std::vector<std::string> attrs_;
};

class Layout : public CalpcfgTest {
 protected:
  ::testing::AssertionResult Shows(const Bounds& b, const Picture& p) {
    const rig::Block block = p.Block();
    if (app().WaitFor([&](const rig::ScreenShot& s) { return s.Matches(Col(b, 1), Row(b, 1), block); },
                      rig::Scaled(rig::Duration(3000))))
      return ::testing::AssertionSuccess();
    std::string why;
    app().Screen().Matches(Col(b, 1), Row(b, 1), block, &why);
    return ::testing::AssertionFailure() << why;
  }
};

TEST_F(Layout, FailureDialogCellByCell) {
  writeCfg(Record::Defaults(home()).bytes());
  Start();
  ASSERT_TRUE(CalpcfgTest::Shows("Settings"));
  OpenSettings('f');
  ASSERT_TRUE(Frame(kFailure, "Failure Settings"));
  Picture p(kFailure);
  // In the order the controls are added; later ones lie on top.
  p.Put(27, 2, "Security levels", 'T');
  p.Item(27, 40, 3, " [ ] ", "~F~ailure", false);
  p.Item(27, 40, 4, " [ ] ", "~S~uccess", false);
  p.Put(40, 3, "──", 'T');
  p.Put(40, 4, "──", 'T');
  p.Input(42, 50, 3, "5");
  p.Input(42, 50, 4, "10");
  p.Item(5, 36, 7, " [ ] ", "~L~eave message to sysop?", false);
  p.Item(10, 23, 10, " ( ) ", "~J~AM", false);
  p.Item(10, 23, 11, " (•) ", "~H~udson", false);
  p.Input(33, 53, 10, "C:\\RA\\MAIL\\LOCAL");
  p.Blank(27, 32, 10, 'T');
  p.Put(28, 10, "~N~ame", 'T', 'H');
  p.Input(33, 53, 11, "C:\\RA\\MAIL");
  p.Blank(27, 32, 11, 'T');
  p.Put(28, 11, "~P~ath", 'T', 'H');
  p.Input(33, 38, 12, "1");
  p.Blank(27, 32, 12, 'T');
  p.Put(28, 12, "~A~rea", 'T', 'H');
  p.Button(13, 25, 15, "O~K~", 'D');
  p.Button(30, 42, 15, "Cancel", 'B');
  p.Put(24, 10, "───", 'T');
  p.Put(25, 12, "└─", 'T');
  p.Put(24, 11, "─┬─", 'T');
  p.Put(4, 7, "└─", 'T');
  p.Put(4, 6, "│", 'T');
  p.Put(4, 5, "┌─", 'T');
  p.Put(7, 9, "└──", 'T');
  p.Put(7, 8, "│", 'T');
  p.Put(10, 9, "Message base", 'T');
  p.Put(6, 2, "Action on failure", 'T');
  // Focused when opened, the cursor on the chosen Disconnect.
  p.Item(6, 23, 3, " ( ) ", "~N~one", false);
  p.Item(6, 23, 4, " ( ) ", "~W~arning", false);
  p.Item(6, 23, 5, " (•) ", "~D~isconnect", true);
  EXPECT_TRUE(Shows(kFailure, p));
  app().Key(rig::Key::Esc);
  ASSERT_TRUE(app().WaitForNoText("Failure Settings"));
  app().Alt('x');
  EXPECT_TRUE(Ends());
}

TEST_F(Layout, InternationalDialogCellByCell) {
  writeCfg(Record::Defaults(home()).bytes());
  Start();
  ASSERT_TRUE(CalpcfgTest::Shows("Settings"));
  OpenSettings('i');
  ASSERT_TRUE(Frame(kInternational, "International Settings"));
  Picture p(kInternational);
  p.Put(4, 5, "Verify international callers?", 'T');
  p.Item(36, 47, 5, " (•) ", "~Y~es", false);
  p.Item(36, 47, 6, " ( ) ", "~N~o", false);
  p.Input(36, 47, 8, "010-");
  p.Blank(3, 31, 8, 'T');
  p.Put(4, 8, "~I~nternational dial prefix :", 'T', 'H');
  p.Button(13, 25, 11, "O~K~", 'D');
  p.Button(31, 43, 11, "Cancel", 'B');
  p.Put(52, 3, "?\"", 'T');
  p.Put(4, 3, "\"Are you calling from within", 'T');
  // Focused when opened: the whole country selected.
  p.Input(32, 52, 3, "the United Kingdom", 18);
  p.Blank(3, 23, 2, 'L');  // the focused control's label is bright
  p.Put(4, 2, "~M~essage to caller :", 'L', 'H');
  EXPECT_TRUE(Shows(kInternational, p));
  app().Key(rig::Key::Esc);
  ASSERT_TRUE(app().WaitForNoText("International Settings"));
  app().Alt('x');
  EXPECT_TRUE(Ends());
}

TEST_F(Layout, LoggingDialogCellByCell) {
  Record r = Record::Defaults(home());
  r.str(off::LogFileName, 80, "/var/log/calpr.log");
  writeCfg(r.bytes());
  Start();
  ASSERT_TRUE(CalpcfgTest::Shows("Settings"));
  OpenSettings('l');
  ASSERT_TRUE(Frame(kLogging, "Log Settings"));
  Picture p(kLogging);
  p.Item(6, 37, 4, " [ ] ", "~I~nclude modem responses", false);
  p.Button(8, 20, 7, "O~K~", 'D');
  p.Button(23, 35, 7, "Cancel", 'B');
  // 18 characters, as many as the field of 20 shows: all selected, no arrow.
  p.Input(19, 39, 2, "/var/log/calpr.log", 18);
  p.Blank(3, 17, 2, 'L');
  p.Put(4, 2, "~L~og file name", 'L', 'H');
  EXPECT_TRUE(Shows(kLogging, p));
  app().Key(rig::Key::Esc);
  ASSERT_TRUE(app().WaitForNoText("Log Settings"));
  app().Alt('x');
  EXPECT_TRUE(Ends());
}

}  // namespace
}  // namespace calpcfg_test
