// The shell: menus, the status line, the about box and the question on
// leaving.
#include "tests/calpcfg/calpcfg_fixture.h"

namespace calpcfg_test {
namespace {

using rig::Key;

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
    app().send(name);
    app().key(Key::Enter);
    ASSERT_TRUE(app().waitForNoText("Log Settings"));
  }
  Record original_;
};

TEST_F(Shell, MenuBarAndStatusLineInTheirColours) {
  StartWithDefaults();
  const rig::ScreenShot s = app().screen();
  rig::Block menu;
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
  for (int c = 1; c <= 80; ++c) {
    EXPECT_EQ(s.cell(c, 1).bg, 7) << "menu bar column " << c;
    EXPECT_EQ(s.cell(c, 25).bg, 7) << "status line column " << c;
  }
  app().alt('x');
  EXPECT_TRUE(Ends());
}

TEST_F(Shell, AltSpaceOpensTheSystemMenuWithItsHints) {
  StartWithDefaults();
  app().alt(' ');
  ASSERT_TRUE(Shows("About"));
  EXPECT_TRUE(Shows("Exit"));
  EXPECT_TRUE(Shows("Alt-X"));
  EXPECT_TRUE(Hint("About Callprover v2.0"));
  app().key(Key::Down);
  EXPECT_TRUE(Hint("Exit the configuration program"));
  app().key(Key::Esc);
  ASSERT_TRUE(app().waitForNoText("About"));
  app().alt('x');
  EXPECT_TRUE(Ends());
}

TEST_F(Shell, F10OpensTheMenuBarOnTheSystemMenu) {
  StartWithDefaults();
  app().key(Key::F10);
  // The ≡ title highlighted, its hint naming the menu's entries.
  // (The menu bar and the status line may arrive in separate writes.)
  ASSERT_TRUE(app().waitFor([](const rig::ScreenShot& s) {
    const std::string status = s.rowText(25);
    return s.cell(2, 1).attr() == 0x20 && s.cell(3, 1).attr() == 0x24 && status.find("About") != std::string::npos &&
           status.find("Exit") != std::string::npos;
  })) << app().screen().dump();
  app().key(Key::Right);
  EXPECT_TRUE(Hint("Configuration options"));
  app().key(Key::Esc);
  app().key(Key::Esc);
  Settle();
  app().alt('x');
  EXPECT_TRUE(Ends());
}

TEST_F(Shell, SettingsMenuItemsHaveTheirHints) {
  StartWithDefaults();
  app().alt('s');
  ASSERT_TRUE(Shows("International"));
  // The drop-down starts one column left of the title's rectangle: its
  // corner under the blank before "Settings", its items one column right of
  // the title's first letter.
  {
    const rig::ScreenShot s = app().screen();
    EXPECT_EQ(s.textAt(5, 2, 2), "\u250c\u2500") << s.dump();
    EXPECT_EQ(s.textAt(7, 3, 5), "Modem") << s.dump();
  }
  const char* hints[] = {"Configure the Callprover modem", "Action to take when a Callprover fails",
                         "Configure Callprover for international users", "Logging operations"};
  for (size_t i = 0; i < 4; ++i) {
    if (i > 0) app().key(Key::Down);
    EXPECT_TRUE(Hint(hints[i]));
  }
  app().key(Key::Esc);
  Settle();
  app().alt('x');
  EXPECT_TRUE(Ends());
}

TEST_F(Shell, AboutBoxShowsProductRuleAndOneButton) {
  StartWithDefaults();
  app().alt(' ');
  ASSERT_TRUE(Shows("About"));
  app().key(Key::Enter);
  ASSERT_TRUE(Frame(kAbout, "About Callprover"));
  EXPECT_TRUE(TextAt(kAbout, 12, 2, "Callprover v2.0", 0x70));
  EXPECT_TRUE(TextAt(kAbout, 11, 3, std::string(), 0x70));
  std::string rule;
  for (int i = 0; i < 17; ++i) rule += "─";
  EXPECT_TRUE(TextAt(kAbout, 11, 3, rule, 0x70));
  EXPECT_TRUE(TextAt(kAbout, 14, 12, "    OK    ", 0x2F));
  for (int y = 4; y <= 11; ++y) EXPECT_TRUE(TextAt(kAbout, 1, y, std::string(36, ' '))) << "row " << y;
  EXPECT_TRUE(Hint("Close this dialog box"));
  app().key(Key::Enter);
  ASSERT_TRUE(app().waitForNoText("Callprover v2.0"));
  // The about box changes nothing: leaving asks nothing.
  app().alt('x');
  EXPECT_TRUE(Ends());
  EXPECT_EQ(cfg(), original_.bytes());
}

TEST_F(Shell, TheQuestionOnLeavingIsLaidOutWithYesFocused) {
  StartWithDefaults();
  ChangeLogName("X.LOG");
  app().alt('x');
  ASSERT_TRUE(Shows("Save changes?"));
  ASSERT_TRUE(Frame(kSaveChanges, "Note!"));
  EXPECT_TRUE(TextAt(kSaveChanges, 14, 2, "Save changes?", 0x70));
  // Buttons from left to right Yes (focused), No, Cancel; none is the
  // default.
  EXPECT_TRUE(TextAt(kSaveChanges, 4, 4, "  Yes   ▄"));
  EXPECT_TRUE(TextAt(kSaveChanges, 4, 4, "  ", 0x2F));
  EXPECT_TRUE(TextAt(kSaveChanges, 16, 4, "   No   ▄"));
  EXPECT_TRUE(TextAt(kSaveChanges, 16, 4, "   ", 0x20));
  EXPECT_TRUE(TextAt(kSaveChanges, 19, 4, "N", 0x2E));
  EXPECT_TRUE(TextAt(kSaveChanges, 20, 4, "o   ", 0x20));
  EXPECT_TRUE(TextAt(kSaveChanges, 28, 4, " Cancel ▄"));
  EXPECT_TRUE(TextAt(kSaveChanges, 29, 4, "C", 0x2E));
  EXPECT_TRUE(Hint("Save changes and close dialog box"));
  app().key(Key::Tab);
  EXPECT_TRUE(Hint("Close dialog box and abandon all changes"));
  app().key(Key::Tab);
  EXPECT_TRUE(Hint("Cancel this operation"));
  app().key(Key::Tab);
  EXPECT_TRUE(Hint("Save changes and close dialog box"));
  // The focused button's hot letter: 0x2E as on the others.
  EXPECT_TRUE(TextAt(kSaveChanges, 6, 4, "Y", 0x2E));
  app().key(Key::Enter);  // Yes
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
    StartWithDefaults();
    ChangeLogName("Y.LOG");
    app().alt('x');
    ASSERT_TRUE(Shows("Save changes?"));
    if (std::string(how) == "esc") {
      app().key(Key::Esc);
    } else if (std::string(how) == "close box") {
      app().click(Col(kSaveChanges, 3), Row(kSaveChanges, 0));
    } else {
      app().send("c");
    }
    ASSERT_TRUE(app().waitForNoText("Save changes?")) << app().screen().textDump();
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
  app().alt(' ');
  ASSERT_TRUE(Shows("About"));
  app().send("x");
  ASSERT_TRUE(Shows("Save changes?"));
  app().send("y");
  ASSERT_TRUE(Ends());
  EXPECT_EQ(Record(cfg()).str(off::LogFileName), "Z.LOG");
}

TEST_F(Shell, TheMouseWorksTheMenusAndTheStatusLine) {
  StartWithDefaults();
  app().click(3, 1);  // ≡
  ASSERT_TRUE(Shows("About"));
  int col = 0, row = 0;
  ASSERT_TRUE(app().screen().find("About", &col, &row));
  app().click(col, row);
  ASSERT_TRUE(Frame(kAbout, "About Callprover"));
  app().click(Col(kAbout, 18), Row(kAbout, 12));  // its OK button
  ASSERT_TRUE(app().waitForNoText("Callprover v2.0")) << app().screen().textDump();
  app().click(15, 25);  // "F10 Menu"
  EXPECT_TRUE(app().waitFor([](const rig::ScreenShot& s) { return s.cell(3, 1).attr() == 0x24; }))
      << app().screen().dump();
  app().key(Key::Esc);
  Settle();
  app().click(3, 25);  // "Alt-X Exit": nothing changed, so no question
  EXPECT_TRUE(Ends());
}

TEST_F(Shell, ADialogMovesWhenDraggedByItsTopLine) {
  StartWithDefaults();
  OpenSettings('l');
  ASSERT_TRUE(Frame(kLogging, "Log Settings"));
  const int col = Col(kLogging, 10), row = Row(kLogging, 0);
  app().mouseDown(col, row);
  app().mouseDrag(col + 3, row + 2);
  app().mouseUp(col + 3, row + 2);
  const Bounds moved{kLogging.left + 3, kLogging.top + 2, kLogging.right + 3, kLogging.bottom + 2};
  EXPECT_TRUE(Frame(moved, "Log Settings"));
  app().key(Key::Esc);
  ASSERT_TRUE(app().waitForNoText("Log Settings"));
  app().alt('x');
  EXPECT_TRUE(Ends());
}

TEST_F(Shell, ClickingALabelFocusesItsControl) {
  StartWithDefaults();
  OpenSettings('m');
  ASSERT_TRUE(Frame(kModem, "Modem Settings"));
  app().click(Col(kModem, 6), Row(kModem, 5));  // "Dial prefix"
  EXPECT_TRUE(Hint("Callprover modem dial command (e.g. ATD)"));
  app().alt('b');
  EXPECT_TRUE(Hint("The modem message if the called number is busy"));
  app().key(Key::Esc);
  ASSERT_TRUE(app().waitForNoText("Modem Settings"));
  app().alt('x');
  EXPECT_TRUE(Ends());
}

}  // namespace
}  // namespace calpcfg_test
