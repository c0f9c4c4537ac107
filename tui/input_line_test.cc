#include <gtest/gtest.h>

#include <vector>

#include "tui/dialog.h"
#include "tui/keys.h"
#include "tui/view.h"

namespace tui {
namespace {

// One input line of the given width in a dialog, focused, holding `text`.
struct Field {
  Dialog dialog{{0, 0, 40, 5}, "T"};
  InputLine* line;
  Field(int width, int max_len, const std::string& text) {
    line = dialog.Make<InputLine>(Rect{1, 1, 1 + width, 2}, max_len);
    dialog.Make<InputLine>(Rect{1, 2, 1 + width, 3}, max_len);
    line->SetText(text);
    dialog.Focus(line);
  }
  void Keys(const std::vector<uint16_t>& keys) {
    for (uint16_t k : keys) {
      Event ev = Event::Key(k);
      dialog.HandleEvent(ev, {0, 1, 80, 24});
    }
  }
};

struct EditCase {
  const char* name;
  const char* start;
  int max_len;
  std::vector<uint16_t> keys;
  const char* want;
  int want_cursor;
};

TEST(InputLineTest, EditingKeys) {
  using namespace key;
  const EditCase cases[] = {
      {"typing replaces the selected text", "ATDT", 80, {'A', 'T', 'D'}, "ATD", 3},
      {"left keeps the text", "ATDT", 80, {kLeft, 'X'}, "ATDXT", 4},
      {"home then type inserts in front", "BUSY", 16, {kHome, '>'}, ">BUSY", 1},
      {"end then backspace", "BUSY", 16, {kEnd, kBackspace}, "BUS", 3},
      // As in Turbo Vision, Backspace removes the character before the
      // cursor even while the whole text is selected on entry; only Delete
      // and typing take the selection away.
      {"backspace on entry drops the last character", "BUSY", 16, {kBackspace}, "BUS", 3},
      {"backspace then typing appends", "BUSY", 16, {kBackspace, 'Y'}, "BUSY", 4},
      {"delete on the selection clears it", "BUSY", 16, {kDel}, "", 0},
      {"delete at the cursor", "BUSY", 16, {kHome, kDel, kDel}, "SY", 0},
      {"delete at the end does nothing", "OK", 16, {kEnd, kDel}, "OK", 2},
      {"backspace at the start does nothing", "OK", 16, {kHome, kBackspace}, "OK", 0},
      {"overwrite mode", "ABCD", 16, {kHome, kIns, 'x', 'y'}, "xyCD", 2},
      {"overwrite at the end appends", "AB", 16, {kIns, kEnd, 'c'}, "ABc", 3},
      {"maximum length refuses more", "3", 1, {'5', '6', '7'}, "5", 1},
      {"full field refuses typing after the cursor moved", "12345", 5, {kEnd, '6'}, "12345", 5},
      {"right stops at the end", "AB", 16, {kHome, kRight, kRight, kRight, 'c'}, "ABc", 3},
      {"ctrl-y clears", "ABC", 16, {kHome, kCtrlY, 'z'}, "z", 1},
      {"code page 437 bytes are text", "", 16, {0x81, 0xE1}, "\x81\xE1", 2},
  };
  for (const EditCase& c : cases) {
    Field f(16, c.max_len, c.start);
    f.Keys(c.keys);
    EXPECT_EQ(f.line->text(), c.want) << c.name;
    EXPECT_EQ(f.line->cur_pos(), c.want_cursor) << c.name;
  }
}

TEST(InputLineTest, EnteringSelectsAllAndLeavingShowsTheStart) {
  Field f(16, 80, "ATM0V1X4E0&D2&C1S0=0");
  EXPECT_EQ(f.line->sel_start(), 0);
  EXPECT_EQ(f.line->sel_end(), 20);
  EXPECT_EQ(f.line->cur_pos(), 20);
  EXPECT_EQ(f.line->first_pos(), 20 - 16 + 2);
  f.Keys({key::kTab});
  EXPECT_EQ(f.line->first_pos(), 0);
  EXPECT_EQ(f.line->cur_pos(), 0);
  EXPECT_EQ(f.line->sel_end(), 0);
}

// Filling in the data selects the whole text of every line, focused or not:
// a long text shows its end, without the left arrow while the line has no
// focus, until the line has been visited and left.
TEST(InputLineTest, DataShowsTheEndOfALongTextUntilVisited) {
  Dialog dialog{{0, 0, 40, 5}, "T"};
  InputLine* first = dialog.Make<InputLine>(Rect{1, 1, 17, 2}, 80);
  InputLine* other = dialog.Make<InputLine>(Rect{1, 2, 17, 3}, 80);
  dialog.Focus(first);
  const std::string text = "ATM0V1X4E0&D2&C1S0=0";
  std::vector<uint8_t> data(81, 0);
  data[0] = uint8_t(text.size());
  std::copy(text.begin(), text.end(), data.begin() + 1);
  other->SetData(data.data());
  EXPECT_EQ(other->first_pos(), 20 - 16 + 2);
  CellBuffer buf(40, 5);
  other->Draw(buf, {1, 2});
  EXPECT_EQ(buf.At(1, 2)->ch, ' ');       // no arrow without the focus
  EXPECT_EQ(buf.At(1 + 1, 2)->ch, 'X');   // the last 14 characters
  EXPECT_EQ(buf.At(1 + 14, 2)->ch, '0');
  EXPECT_EQ(buf.At(1 + 15, 2)->ch, ' ');  // nothing more to the right
  dialog.Focus(other);
  dialog.Focus(first);
  EXPECT_EQ(other->first_pos(), 0);  // visited and left: the start again
}

TEST(InputLineTest, ScrollsAndShowsArrows) {
  Field f(16, 80, "ATM0V1X4E0&D2&C1S0=0");  // 20 characters, 14 visible
  CellBuffer buf(40, 5);
  Point o{1, 1};
  f.Keys({key::kHome});
  f.line->Draw(buf, o);
  EXPECT_EQ(buf.At(1 + 1, 1)->ch, 'A');
  EXPECT_EQ(buf.At(1 + 14, 1)->ch, '&');           // the 14th character
  EXPECT_EQ(buf.At(1 + 15, 1)->ch, 0x10);          // more to the right
  EXPECT_EQ(buf.At(1 + 15, 1)->attr, 0x1A);
  EXPECT_EQ(buf.At(1, 1)->ch, ' ');                // nothing to the left
  EXPECT_EQ(buf.At(1 + 1, 1)->attr, 0x1F);
  for (int i = 0; i < 15; ++i) f.Keys({key::kRight});
  EXPECT_EQ(f.line->cur_pos(), 15);
  EXPECT_EQ(f.line->first_pos(), 15 - 16 + 2);
  f.Keys({key::kEnd});
  f.line->Draw(buf, o);
  EXPECT_EQ(f.line->first_pos(), 6);
  EXPECT_EQ(buf.At(1, 1)->ch, 0x11);               // more to the left
  EXPECT_EQ(buf.At(1, 1)->attr, 0x1A);
  EXPECT_EQ(buf.At(1 + 1, 1)->ch, 'X');
  EXPECT_EQ(buf.At(1 + 15, 1)->ch, ' ');           // end of text reached
  Point cur;
  bool ov;
  ASSERT_TRUE(f.line->Cursor(&cur, &ov));
  EXPECT_EQ(cur.x, 20 - 6 + 1);
}

TEST(InputLineTest, TypingOverAScrolledSelectionShowsTheStart) {
  Field f(16, 80, "ATM0V1X4E0&D2&C1S0=0");
  ASSERT_EQ(f.line->first_pos(), 6);
  f.Keys({'A', 'T', 'H'});
  EXPECT_EQ(f.line->text(), "ATH");
  EXPECT_EQ(f.line->first_pos(), 0);
}

TEST(InputLineTest, SelectionDrawnOnlyWhileFocused) {
  Field f(16, 80, "BUSY");
  CellBuffer buf(40, 5);
  f.line->Draw(buf, {1, 1});
  for (int x = 0; x < 4; ++x) EXPECT_EQ(buf.At(2 + x, 1)->attr, 0x2F);
  EXPECT_EQ(buf.At(6, 1)->attr, 0x1F);
  f.Keys({key::kTab});
  f.line->Draw(buf, {1, 1});
  EXPECT_EQ(buf.At(2, 1)->attr, 0x1F);
}

TEST(InputLineTest, DataKeepsBytesPastTheLength) {
  Dialog d({0, 0, 40, 5}, "T");
  auto* line = d.Make<InputLine>(Rect{1, 1, 10, 2}, 5);
  uint8_t in[6] = {2, 'A', 'B', 'x', 'y', 'z'};
  line->SetData(in);
  EXPECT_EQ(line->text(), "AB");
  uint8_t out[6] = {};
  line->GetData(out);
  EXPECT_EQ(0, memcmp(in, out, 6));
  // An edit changes the text; what lies past the new length stays.
  d.Focus(line);
  Event ev = Event::Key('Q');
  d.HandleEvent(ev, {0, 1, 80, 24});
  line->GetData(out);
  const uint8_t want[6] = {1, 'Q', 'B', 'x', 'y', 'z'};
  EXPECT_EQ(0, memcmp(want, out, 6));
  // A length byte beyond the capacity is read as the capacity.
  uint8_t bad[6] = {200, '1', '2', '3', '4', '5'};
  line->SetData(bad);
  EXPECT_EQ(line->text(), "12345");
}

TEST(InputLineTest, ClickPlacesTheCursor) {
  Field f(16, 80, "ABCDEF");
  f.line->HandleMouseDown({3, 0});
  EXPECT_EQ(f.line->cur_pos(), 2);
  EXPECT_EQ(f.line->sel_end(), 0);
  f.line->HandleMouseDown({14, 0});
  EXPECT_EQ(f.line->cur_pos(), 6);
}

// A number's line drops every typed character but a digit; the text, its
// selection and the cursor stay as they were.
TEST(InputLineTest, ANumbersLineTakesDigitsOnly) {
  Field f(10, 5, "12");
  f.line->SetDigitsOnly(true);
  f.line->SelectAll(false);
  f.Keys({'a', 'Z', '-', ' ', '+', '.'});
  EXPECT_EQ(f.line->text(), "12");
  f.Keys({key::kEnd, '3', 'x', '4'});
  EXPECT_EQ(f.line->text(), "1234");
  Field plain(10, 5, "");
  plain.Keys({'a', '1'});
  EXPECT_EQ(plain.line->text(), "a1");
}

}  // namespace
}  // namespace tui
