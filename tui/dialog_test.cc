#include <gtest/gtest.h>

#include "os/bytes.h"
#include "tui/commands.h"
#include "tui/dialog.h"
#include "tui/keys.h"

namespace tui {
namespace {

const Rect kDesk{0, 1, 80, 24};

void Send(Dialog& d, Event ev) { d.HandleEvent(ev, kDesk); }
void Key(Dialog& d, uint16_t k) { Send(d, Event::Key(k)); }

// A dialog shaped like the program's settings dialogs: an input line and its
// label, static text, radio buttons, check boxes, OK (default) and Cancel,
// and an input line added last.
struct Sample {
  Dialog d{{10, 2, 60, 20}, "Sample"};
  InputLine* name = d.Make<InputLine>(Rect{18, 2, 34, 3}, 5);
  Label* name_label = d.Make<Label>(Rect{3, 2, 12, 3}, "~N~ame", name);
  StaticText* text = d.Make<StaticText>(Rect{3, 4, 20, 5}, "Choices:");
  RadioButtons* radio =
      d.Make<RadioButtons>(Rect{3, 5, 20, 8}, std::vector<std::string>{"~O~ne", "~T~wo", "T~h~ree"});
  CheckBoxes* check =
      d.Make<CheckBoxes>(Rect{22, 5, 40, 7}, std::vector<std::string>{"~F~irst", "~S~econd"});
  Button* ok = d.Make<Button>(Rect{6, 14, 18, 16}, "O~K~", cmOK, true);
  Button* cancel = d.Make<Button>(Rect{22, 14, 34, 16}, "Cancel", cmCancel, false);
  InputLine* port = d.Make<InputLine>(Rect{18, 10, 21, 11}, 1);
  Label* port_label = d.Make<Label>(Rect{3, 10, 12, 11}, "~P~ort", port);
};

TEST(DialogTest, TabOrderIsInsertionOrderOverSelectableViews) {
  Sample s;
  s.d.Focus(s.port);
  std::vector<View*> seen;
  for (int i = 0; i < 6; ++i) {
    Key(s.d, key::kTab);
    seen.push_back(s.d.focused());
  }
  EXPECT_EQ(seen, (std::vector<View*>{s.name, s.radio, s.check, s.ok, s.cancel, s.port}));
  Key(s.d, key::kShiftTab);
  EXPECT_EQ(s.d.focused(), s.cancel);
  Key(s.d, key::kShiftTab);
  EXPECT_EQ(s.d.focused(), s.ok);
}

TEST(DialogTest, DataIsTheControlsInOrder) {
  Sample s;
  ASSERT_EQ(s.d.DataSize(), 6u + 2 + 2 + 2u);
  uint8_t in[12] = {3, 'a', 'b', 'c', 0, 0, 5, 0, 0xF2, 0x80, 1, '7'};
  s.d.SetData(in);
  EXPECT_EQ(s.name->text(), "abc");
  EXPECT_EQ(s.radio->value(), 5);   // no such item: none marked
  EXPECT_EQ(s.check->value(), 0x80F2);
  EXPECT_EQ(s.port->text(), "7");
  uint8_t out[12] = {};
  s.d.GetData(out);
  EXPECT_EQ(0, memcmp(in, out, sizeof in));
  // Toggling the first box keeps the bits without an item.
  s.d.Focus(s.check);
  Key(s.d, ' ');
  s.d.GetData(out);
  EXPECT_EQ(bytes::GetU16(out + 8), 0x80F3);
  // Picking a radio item replaces the value.
  Key(s.d, key::Alt('t'));
  s.d.GetData(out);
  EXPECT_EQ(bytes::GetU16(out + 6), 1);
  EXPECT_EQ(s.d.focused(), s.radio);
}

TEST(DialogTest, RadioFollowsTheCursorAndReportsItemHelp) {
  Sample s;
  s.radio->set_help_ctx(1029);
  uint8_t w[2] = {0, 0};
  s.radio->SetData(w);
  s.d.Focus(s.radio);
  EXPECT_EQ(s.d.HelpCtx(), 1029);
  Key(s.d, key::kDown);
  EXPECT_EQ(s.d.HelpCtx(), 1030);
  EXPECT_EQ(s.radio->value(), 1);
  Key(s.d, key::kUp);
  Key(s.d, key::kUp);
  EXPECT_EQ(s.radio->value(), 2);  // wraps
  Key(s.d, 'o');                     // plain hot letter of an item
  EXPECT_EQ(s.radio->value(), 0);
  // Check boxes move without toggling.
  s.d.Focus(s.check);
  Key(s.d, key::kDown);
  EXPECT_EQ(s.check->sel(), 1);
  EXPECT_EQ(s.check->value(), 0);
}

TEST(DialogTest, HotKeys) {
  Sample s;
  s.d.Focus(s.port);
  Key(s.d, key::Alt('n'));
  EXPECT_EQ(s.d.focused(), s.name);  // a label's hot letter moves to its link
  Key(s.d, 'p');
  EXPECT_EQ(s.name->text(), "p");  // an input line takes plain letters as text
  EXPECT_EQ(s.d.focused(), s.name);
  s.d.Focus(s.ok);
  Key(s.d, 'p');
  EXPECT_EQ(s.d.focused(), s.port);  // the focused button does not take text
  Key(s.d, key::Alt('k'));
  EXPECT_TRUE(s.d.ended());
  EXPECT_EQ(s.d.end_command(), cmOK);
}

TEST(DialogTest, LaterControlWinsASharedHotLetter) {
  Sample s;
  auto* second = s.d.Make<RadioButtons>(Rect{3, 12, 20, 13}, std::vector<std::string>{"~N~one"});
  uint8_t w[2] = {5, 0};
  second->SetData(w);
  s.d.Focus(s.ok);
  Key(s.d, key::Alt('n'));
  EXPECT_EQ(s.d.focused(), second);
  EXPECT_EQ(second->value(), 0);
}

TEST(DialogTest, EnterEscAndCloseBox) {
  {
    Sample s;
    s.d.Focus(s.name);
    Key(s.d, key::kEnter);
    EXPECT_EQ(s.d.end_command(), cmOK);  // the default button
  }
  {
    Sample s;
    s.d.Focus(s.cancel);
    EXPECT_FALSE(s.d.IsDefault(s.ok));
    Key(s.d, key::kEnter);
    EXPECT_EQ(s.d.end_command(), cmCancel);  // the focused one
  }
  {
    Sample s;
    s.d.Focus(s.name);
    Key(s.d, key::kEsc);
    EXPECT_EQ(s.d.end_command(), cmCancel);
  }
  {
    Sample s;
    s.d.Focus(s.name);
    Send(s.d, Event::Mouse(EventKind::kMouseDown, 10 + 3, 1 + 2));  // [■]
    EXPECT_TRUE(s.d.ended());
    EXPECT_EQ(s.d.end_command(), cmCancel);
  }
  {
    Sample s;
    s.d.Focus(s.name);
    Send(s.d, Event::Command(cmQuit));  // not a closing command
    EXPECT_FALSE(s.d.ended());
  }
  {
    Sample s;  // a button that opens another window over the dialog
    constexpr uint16_t kMore = 4242;
    s.d.EndOn(kMore);
    Send(s.d, Event::Command(cmQuit));
    EXPECT_FALSE(s.d.ended());
    Send(s.d, Event::Command(kMore));
    EXPECT_TRUE(s.d.ended());
    EXPECT_EQ(s.d.end_command(), kMore);
  }
}

TEST(DialogTest, MouseFocusesClicksAndDrags) {
  Sample s;
  s.d.Focus(s.name);
  Send(s.d, Event::Mouse(EventKind::kMouseDown, 10 + 5, 1 + 2 + 10));  // port label
  EXPECT_EQ(s.d.focused(), s.port);
  Send(s.d, Event::Mouse(EventKind::kMouseDown, 10 + 5, 1 + 2 + 6));  // radio item 1
  EXPECT_EQ(s.d.focused(), s.radio);
  EXPECT_EQ(s.radio->value(), 1);
  // Drag by the top frame line.
  Send(s.d, Event::Mouse(EventKind::kMouseDown, 30, 3));
  Send(s.d, Event::Mouse(EventKind::kMouseMove, 25, 5));
  Send(s.d, Event::Mouse(EventKind::kMouseUp, 25, 5));
  EXPECT_EQ(s.d.bounds().ax, 5);
  EXPECT_EQ(s.d.bounds().ay, 4);
  EXPECT_EQ(s.d.bounds().width(), 50);
  // Never above the desktop.
  Send(s.d, Event::Mouse(EventKind::kMouseDown, 25, 5));
  Send(s.d, Event::Mouse(EventKind::kMouseMove, 25, 0));
  EXPECT_EQ(s.d.bounds().ay, 0);
  Send(s.d, Event::Mouse(EventKind::kMouseUp, 25, 0));
  Send(s.d, Event::Mouse(EventKind::kMouseDown, 10 + 9, 1 + 14 + 2));  // OK, moved
  EXPECT_FALSE(s.d.ended());
  Send(s.d, Event::Mouse(EventKind::kMouseDown, 5 + 9, 1 + 0 + 14));
  EXPECT_EQ(s.d.end_command(), cmOK);
}

TEST(DialogTest, Look) {
  Sample s;
  s.d.Focus(s.radio);
  CellBuffer buf(80, 25);
  buf.Fill({0, 1, 80, 24}, 0xB0, 0x71);
  s.d.Draw(buf, kDesk);
  int ox = 10, oy = 3;
  EXPECT_EQ(buf.At(ox, oy)->ch, 0xC9);
  EXPECT_EQ(buf.At(ox, oy)->attr, 0x7F);
  EXPECT_EQ(buf.At(ox + 49, oy + 17)->ch, 0xBC);
  EXPECT_EQ(buf.At(ox + 3, oy)->ch, 0xFE);
  EXPECT_EQ(buf.At(ox + 3, oy)->attr, 0x7A);
  // Title centred: (50 - 6) / 2 = 22.
  EXPECT_EQ(buf.At(ox + 21, oy)->ch, ' ');
  EXPECT_EQ(buf.At(ox + 22, oy)->ch, 'S');
  // Shadow: two columns right, one row below.
  EXPECT_EQ(buf.At(ox + 50, oy + 1)->attr, 0x08);
  EXPECT_EQ(buf.At(ox + 51, oy + 18)->attr, 0x08);
  EXPECT_EQ(buf.At(ox + 50, oy + 1)->ch, 0xB0);
  EXPECT_EQ(buf.At(ox + 1, oy + 18)->attr, 0x71);
  EXPECT_EQ(buf.At(ox + 50, oy)->attr, 0x71);
  // The focused radio item in 0x3F, the others 0x30, hot letters 0x3E.
  EXPECT_EQ(buf.At(ox + 3 + 1, oy + 5)->ch, '(');
  EXPECT_EQ(buf.At(ox + 3 + 2, oy + 5)->ch, 7);
  EXPECT_EQ(buf.At(ox + 3, oy + 5)->attr, 0x3F);
  EXPECT_EQ(buf.At(ox + 3 + 5, oy + 5)->attr, 0x3E);
  EXPECT_EQ(buf.At(ox + 3, oy + 6)->attr, 0x30);
  // Labels: hot letter 0x7E, text 0x70.
  EXPECT_EQ(buf.At(ox + 4, oy + 2)->ch, 'N');
  EXPECT_EQ(buf.At(ox + 4, oy + 2)->attr, 0x7E);
  EXPECT_EQ(buf.At(ox + 5, oy + 2)->attr, 0x70);
  // The default button: 0x2B, title centred, shadow half blocks in 0x70.
  EXPECT_EQ(buf.At(ox + 6 + 5, oy + 14)->ch, 'O');
  EXPECT_EQ(buf.At(ox + 6 + 5, oy + 14)->attr, 0x2B);
  EXPECT_EQ(buf.At(ox + 6, oy + 14)->attr, 0x70);
  EXPECT_EQ(buf.At(ox + 6 + 11, oy + 14)->ch, 0xDC);
  EXPECT_EQ(buf.At(ox + 6 + 2, oy + 15)->ch, 0xDF);
  EXPECT_EQ(buf.At(ox + 6 + 1, oy + 15)->ch, ' ');
  // Cancel: 0x20.
  EXPECT_EQ(buf.At(ox + 22 + 3, oy + 14)->ch, 'C');
  EXPECT_EQ(buf.At(ox + 22 + 3, oy + 14)->attr, 0x20);
  // The focused control's label is bright.
  s.d.Focus(s.port);
  s.d.Draw(buf, kDesk);
  EXPECT_EQ(buf.At(ox + 5, oy + 10)->attr, 0x7F);
  // A focused button.
  s.d.Focus(s.cancel);
  s.d.Draw(buf, kDesk);
  EXPECT_EQ(buf.At(ox + 22 + 3, oy + 14)->attr, 0x2F);
  EXPECT_EQ(buf.At(ox + 6 + 5, oy + 14)->attr, 0x20);  // OK lost the default look
  EXPECT_EQ(buf.At(ox + 6 + 6, oy + 14)->attr, 0x2E);  // its hot letter
  s.d.Focus(s.name);
  s.d.Draw(buf, kDesk);
  EXPECT_EQ(buf.At(ox + 6 + 6, oy + 14)->attr, 0x2E);  // also on the default button
}

}  // namespace
}  // namespace tui

namespace tui {
namespace {

TEST(DialogTest, ACheckBeforeTheEndKeepsTheDialogRunningUntilItAgrees) {
  Dialog d({0, 0, 40, 10}, "T");
  d.Make<Button>(Rect{2, 6, 12, 8}, "O~K~", cmOK, true);
  bool agree = false;
  std::vector<uint16_t> asked;
  d.SetCanEnd([&](uint16_t command) {
    asked.push_back(command);
    return command != cmOK || agree;
  });
  Event first = Event::Key(key::kEnter);
  d.HandleEvent(first, {0, 1, 80, 24});
  EXPECT_FALSE(d.ended());
  agree = true;
  Event enter = Event::Key(key::kEnter);
  d.HandleEvent(enter, {0, 1, 80, 24});
  EXPECT_TRUE(d.ended());
  EXPECT_EQ(d.end_command(), cmOK);
  d.Resume();
  Event esc = Event::Key(key::kEsc);
  d.HandleEvent(esc, {0, 1, 80, 24});
  EXPECT_EQ(d.end_command(), cmCancel);
  EXPECT_EQ(asked, (std::vector<uint16_t>{cmOK, cmOK, cmCancel}));
}

}  // namespace
}  // namespace tui
