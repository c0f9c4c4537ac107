// The shell: menus, the status line, the about box and the question on
// leaving.
#include "tests/calpcfg/calpcfg_fixture.h"

namespace calpcfg_test {
namespace {

using rig::Key;

// Runs the program in a terminal of 80 by 25 cells, sends it keys and mouse clicks, and checks the
// cells it draws and the bytes in the configuration file. Each test begins with StartWithDefaults,
// which keeps the written record in original_ so that later comparisons can tell whether the file
// was touched. Leaving is silent while nothing has changed; ChangeLogName makes the change that
// brings up the question. OK in a dialog alters only the running program's settings, and the file
// is written once the question is answered with Yes. ASSERT macros return from the enclosing
// function, so the helpers must return void.
class Shell : public CalpcfgTest {
 protected:
  void StartWithDefaults() {
    original_ = Record::Defaults(home());
    writeCfg(original_.bytes());
    Start();
    ASSERT_TRUE(Shows("Settings"));
    Settle();
  }
  // Closes the Logging dialog with OK after typing a new name: ConfigChanged.
  void ChangeLogName(const std::string& name) {
    OpenSettings('l');
    ASSERT_TRUE(Shows("Log Settings"));
    // The dialog opens with the name focused and wholly selected, so the typed text replaces the
    // old name instead of being added to it.
    app().Send(name);
    app().Key(Key::Enter);
    ASSERT_TRUE(app().WaitForNoText("Log Settings"));
  }
  Record original_;
};

TEST_F(Shell, MenuBarAndStatusLineInTheirColours) {
  StartWithDefaults();
  const rig::ScreenShot s = app().Screen();
  rig::Block menu;
  // Counted from column 1, the ≡ stands in column 3 and the S of "Settings" in column 6; clicks
  // and positions in the other tests rest on these places.
  menu.text = {"  ≡  Settings "};
  menu.attrs = {"  h  hnnnnnnn"};
  menu.legend = {{'h', 0x74}, {'n', 0x70}};
  std::string why;
  EXPECT_TRUE(s.Matches(1, 1, menu, &why)) << why;
  rig::Block status;
  status.text = {" Alt-X Exit  F10 Menu "};
  status.attrs = {" hhhhhnnnnn  hhhnnnnn"};
  status.legend = {{'h', 0x74}, {'n', 0x70}};
  EXPECT_TRUE(s.Matches(1, 25, status, &why)) << why;
  // Background 7 is the high digit of both 0x70 and 0x74. Going over the full width also covers
  // the blanks without a legend key and the cells to the right of the texts.
  for (int c = 1; c <= 80; ++c) {
    EXPECT_EQ(s.Cell(c, 1).bg, 7) << "menu bar column " << c;
    EXPECT_EQ(s.Cell(c, 25).bg, 7) << "status line column " << c;
  }
  app().Alt('x');
  EXPECT_TRUE(Ends());
}

TEST_F(Shell, AltSpaceOpensTheSystemMenuWithItsHints) {
  StartWithDefaults();
  app().Alt(' ');
  ASSERT_TRUE(Shows("About"));
  EXPECT_TRUE(Shows("Exit"));
  EXPECT_TRUE(Shows("Alt-X"));
  EXPECT_TRUE(Hint("About Callprover v2.0"));
  app().Key(Key::Down);
  EXPECT_TRUE(Hint("Exit the configuration program"));
  app().Key(Key::Esc);
  ASSERT_TRUE(app().WaitForNoText("About"));
  app().Alt('x');
  EXPECT_TRUE(Ends());
}

TEST_F(Shell, F10OpensTheMenuBarOnTheSystemMenu) {
  StartWithDefaults();
  app().Key(Key::F10);
  // The ≡ title highlighted, its hint naming the menu's entries.
  // (The menu bar and the status line may arrive in separate writes.)
  ASSERT_TRUE(app().WaitFor([](const rig::ScreenShot& s) {
    const std::string status = s.RowText(25);
    // Highlighting changes the background and keeps the foreground: the ≡ goes from 0x74 to 0x24,
    // red on grey to red on green.
    return s.Cell(2, 1).attr() == 0x20 && s.Cell(3, 1).attr() == 0x24 && status.find("About") != std::string::npos &&
           status.find("Exit") != std::string::npos;
  })) << app().Screen().Dump();
  app().Key(Key::Right);
  EXPECT_TRUE(Hint("Configuration options"));
  app().Key(Key::Esc);
  app().Key(Key::Esc);
  Settle();
  app().Alt('x');
  EXPECT_TRUE(Ends());
}

TEST_F(Shell, SettingsMenuItemsHaveTheirHints) {
  StartWithDefaults();
  app().Alt('s');
  ASSERT_TRUE(Shows("International"));
  // The drop-down starts one column left of the title's rectangle: its
  // corner under the blank before "Settings", its items one column right of
  // the title's first letter.
  {
    // The S of "Settings" is in column 6 of the bar, which puts the corner in column 5 and the M
    // of "Modem" in column 7.
    const rig::ScreenShot s = app().Screen();
    EXPECT_EQ(s.TextAt(5, 2, 2), "\u250c\u2500") << s.Dump();
    EXPECT_EQ(s.TextAt(7, 3, 5), "Modem") << s.Dump();
  }
  const char* hints[] = {"Configure the Callprover modem", "Action to take when a Callprover fails",
                         "Configure Callprover for international users", "Logging operations"};
  // The menu opens on its first item, so the first pass sends no key and three Downs reach the
  // fourth hint.
  for (size_t i = 0; i < 4; ++i) {
    if (i > 0) app().Key(Key::Down);
    EXPECT_TRUE(Hint(hints[i]));
  }
  app().Key(Key::Esc);
  Settle();
  app().Alt('x');
  EXPECT_TRUE(Ends());
}

TEST_F(Shell, AboutBoxShowsProductRuleAndOneButton) {
  StartWithDefaults();
  app().Alt(' ');
  ASSERT_TRUE(Shows("About"));
  app().Key(Key::Enter);
  ASSERT_TRUE(Frame(kAbout, "About Callprover"));
  EXPECT_TRUE(TextAt(kAbout, 12, 2, "Callprover v2.0", 0x70));
  EXPECT_TRUE(TextAt(kAbout, 11, 3, std::string(), 0x70));
  std::string rule;
  // The line character takes three bytes in UTF-8, so the string is built by appending. Its 17
  // cells from column 11 end in column 27, one cell beyond the product text (columns 12 to 26) on
  // either side.
  for (int i = 0; i < 17; ++i) rule += "─";
  EXPECT_TRUE(TextAt(kAbout, 11, 3, rule, 0x70));
  EXPECT_TRUE(TextAt(kAbout, 14, 12, "    OK    ", 0x2F));
  for (int y = 4; y <= 11; ++y) EXPECT_TRUE(TextAt(kAbout, 1, y, std::string(36, ' '))) << "row " << y;
  EXPECT_TRUE(Hint("Close this dialog box"));
  app().Key(Key::Enter);
  ASSERT_TRUE(app().WaitForNoText("Callprover v2.0"));
  // The about box changes nothing: leaving asks nothing.
  app().Alt('x');
  EXPECT_TRUE(Ends());
  EXPECT_EQ(cfg(), original_.bytes());
}

TEST_F(Shell, TheQuestionOnLeavingIsLaidOutWithYesFocused) {
  StartWithDefaults();
  ChangeLogName("X.LOG");
  app().Alt('x');
  ASSERT_TRUE(Shows("Save changes?"));
  ASSERT_TRUE(Frame(kSaveChanges, "Note!"));
  EXPECT_TRUE(TextAt(kSaveChanges, 14, 2, "Save changes?", 0x70));
  // Buttons from left to right Yes (focused), No, Cancel; none is the
  // default.
  EXPECT_TRUE(TextAt(kSaveChanges, 4, 4, "  Yes   ▄"));
  // The focus shows in the colour of the face alone: 0x2F here, 0x20 on the other two buttons.
  EXPECT_TRUE(TextAt(kSaveChanges, 4, 4, "  ", 0x2F));
  // The titles are centred as Picture::Button in layout_test.cc does it. For a button 10 wide at
  // x=15, s is 9 and l is (9 - 2 - 1) / 2 = 3, so the N stands at 15 + 1 + 3 = 19; the longer
  // "Cancel" at x=27 gets l = 1 and starts at 29.
  EXPECT_TRUE(TextAt(kSaveChanges, 16, 4, "   No   ▄"));
  EXPECT_TRUE(TextAt(kSaveChanges, 16, 4, "   ", 0x20));
  EXPECT_TRUE(TextAt(kSaveChanges, 19, 4, "N", 0x2E));
  EXPECT_TRUE(TextAt(kSaveChanges, 20, 4, "o   ", 0x20));
  EXPECT_TRUE(TextAt(kSaveChanges, 28, 4, " Cancel ▄"));
  EXPECT_TRUE(TextAt(kSaveChanges, 29, 4, "C", 0x2E));
  EXPECT_TRUE(Hint("Save changes and close dialog box"));
  app().Key(Key::Tab);
  EXPECT_TRUE(Hint("Close dialog box and abandon all changes"));
  app().Key(Key::Tab);
  EXPECT_TRUE(Hint("Cancel this operation"));
  // The third Tab wraps round from Cancel to Yes, which puts the focus where the Enter below needs
  // it.
  app().Key(Key::Tab);
  EXPECT_TRUE(Hint("Save changes and close dialog box"));
  // The focused button's hot letter: 0x2E as on the others.
  EXPECT_TRUE(TextAt(kSaveChanges, 6, 4, "Y", 0x2E));
  app().Key(Key::Enter);  // Yes
  ASSERT_TRUE(Ends());
  EXPECT_EQ(Record(cfg()).str(off::LogFileName), "X.LOG");
}

TEST_F(Shell, NoLeavesTheFileAsItWas) {
  StartWithDefaults();
  ChangeLogName("X.LOG");
  QuitAnswering('n');
  ASSERT_TRUE(Ends());
  EXPECT_EQ(Diff(cfg(), original_.bytes()), "");
}

TEST_F(Shell, CancelInTheQuestionKeepsTheProgramAndItsChanges) {
  for (const char* how : {"esc", "close box", "cancel button"}) {
    SCOPED_TRACE(how);
    // Every pass ends the program and leaves Y.LOG in the file, so the next one has to write the
    // defaults and start again.
    StartWithDefaults();
    ChangeLogName("Y.LOG");
    app().Alt('x');
    ASSERT_TRUE(Shows("Save changes?"));
    if (std::string(how) == "esc") {
      app().Key(Key::Esc);
    } else if (std::string(how) == "close box") {
      // The close box sits on the frame's top line, row 0 of the dialog, at column 3.
      app().Click(Col(kSaveChanges, 3), Row(kSaveChanges, 0));
    } else {
      // The plain hot letter is enough to press the button, without Alt.
      app().Send("c");
    }
    ASSERT_TRUE(app().WaitForNoText("Save changes?")) << app().Screen().TextDump();
    EXPECT_TRUE(StillRunningWith("Settings"));
    EXPECT_EQ(cfg(), original_.bytes());
    // ConfigChanged is still set: the question comes again.
    QuitAnswering('y');
    ASSERT_TRUE(Ends());
    EXPECT_EQ(Record(cfg()).str(off::LogFileName), "Y.LOG");
  }
}

TEST_F(Shell, ExitFromTheSystemMenuAsksLikeAltX) {
  StartWithDefaults();
  ChangeLogName("Z.LOG");
  app().Alt(' ');
  ASSERT_TRUE(Shows("About"));
  // While the menu is open a plain letter picks the entry that has it as its hot letter.
  app().Send("x");
  ASSERT_TRUE(Shows("Save changes?"));
  app().Send("y");
  ASSERT_TRUE(Ends());
  EXPECT_EQ(Record(cfg()).str(off::LogFileName), "Z.LOG");
}

TEST_F(Shell, TheMouseWorksTheMenusAndTheStatusLine) {
  StartWithDefaults();
  app().Click(3, 1);  // ≡
  ASSERT_TRUE(Shows("About"));
  int col = 0, row = 0;
  // The entry is looked up on the screen, so the click follows the drop-down wherever it is drawn.
  ASSERT_TRUE(app().Screen().Find("About", &col, &row));
  app().Click(col, row);
  ASSERT_TRUE(Frame(kAbout, "About Callprover"));
  // The button's face runs from column 14 to 23, and column 18 is the O of "OK".
  app().Click(Col(kAbout, 18), Row(kAbout, 12));  // its OK button
  ASSERT_TRUE(app().WaitForNoText("Callprover v2.0")) << app().Screen().TextDump();
  // On the status line "Alt-X" fills columns 2 to 6 and "F10" columns 14 to 16, so column 15 here
  // and column 3 below each fall inside a key name.
  app().Click(15, 25);  // "F10 Menu"
  EXPECT_TRUE(app().WaitFor([](const rig::ScreenShot& s) { return s.Cell(3, 1).attr() == 0x24; }))
      << app().Screen().Dump();
  app().Key(Key::Esc);
  Settle();
  app().Click(3, 25);  // "Alt-X Exit": nothing changed, so no question
  EXPECT_TRUE(Ends());
}

TEST_F(Shell, ADialogMovesWhenDraggedByItsTopLine) {
  StartWithDefaults();
  OpenSettings('l');
  ASSERT_TRUE(Frame(kLogging, "Log Settings"));
  // Column 10 is on the title line but well clear of the close box at column 3, so pressing there
  // takes hold of the dialog instead of closing it.
  const int col = Col(kLogging, 10), row = Row(kLogging, 0);
  app().MouseDown(col, row);
  app().MouseDrag(col + 3, row + 2);
  app().MouseUp(col + 3, row + 2);
  // All four edges shift by the same 3 columns and 2 rows, so a dialog that changed its size while
  // moving would fail too.
  const Bounds moved{kLogging.left + 3, kLogging.top + 2, kLogging.right + 3, kLogging.bottom + 2};
  EXPECT_TRUE(Frame(moved, "Log Settings"));
  app().Key(Key::Esc);
  ASSERT_TRUE(app().WaitForNoText("Log Settings"));
  app().Alt('x');
  EXPECT_TRUE(Ends());
}

TEST_F(Shell, ClickingALabelFocusesItsControl) {
  StartWithDefaults();
  OpenSettings('m');
  ASSERT_TRUE(Frame(kModem, "Modem Settings"));
  app().Click(Col(kModem, 6), Row(kModem, 5));  // "Dial prefix"
  // The status line shows the hint of the focused control, so the hint proves where the focus
  // went. Alt with the label's hot letter, tried next, must move it in the same way.
  EXPECT_TRUE(Hint("Callprover modem dial command (e.g. ATD)"));
  app().Alt('b');
  EXPECT_TRUE(Hint("The modem message if the called number is busy"));
  app().Key(Key::Esc);
  ASSERT_TRUE(app().WaitForNoText("Modem Settings"));
  app().Alt('x');
  EXPECT_TRUE(Ends());
}

}  // namespace
}  // namespace calpcfg_test
