// Editing every field of the Failure and International dialogs, the Tab
// order of the dialogs other than Modem, input-line limits and scrolling,
// and the mouse on check boxes and radio buttons.
#include "tests/calpcfg/calpcfg_fixture.h"

namespace calpcfg_test {
namespace {

using rig::Key;

class Editing : public CalpcfgTest {
 protected:
  void StartWith(const Record& r) {
    original_ = r;
    writeCfg(r.bytes());
    Start();
    ASSERT_TRUE(Shows("Settings"));
    Settle();
  }
  void OkAndSave(const char* title) {
    app().key(Key::Enter);
    ASSERT_TRUE(app().waitForNoText(title)) << app().screen().textDump();
    QuitAnswering('y');
    ASSERT_TRUE(Ends());
  }
  Record original_;
};

Record Seeded(const std::string& home) {
  Record r = Record::Defaults(home);
  for (size_t i = 0; i < 28; ++i) r.bytes()[off::Reserved + i] = static_cast<char>(0x11 * (i % 15 + 1));
  return r;
}

TEST_F(Editing, TabOrderOfTheOtherDialogs) {
  struct Case {
    char hot;
    const char* title;
    std::vector<const char*> hints;  // from the focus when opened, round to it
  } cases[] = {
      {'f',
       "Failure Settings",
       {"Disconnect the user if the check fails", "Change security level after failed check?",
        "Security level for user who fails the check", "Security level for user who passes the check",
        "Leave a message to the sysop before being logged off?", "Use the Hudson-format message base",
        "Full path and base name of the JAM message area files", "Path to the Hudson message area files",
        "Message area number to use (Hudson-base only)", "Accept changes and close dialog",
        "Close this dialog box without making changes", "Disconnect the user if the check fails"}},
      {'i',
       "International Settings",
       {"The name of your country as it appears in the message", "Enable verification of international numbers",
        "The digits to prefix international calls with", "Accept changes and close dialog",
        "Close this dialog box without making changes", "The name of your country as it appears in the message"}},
      {'l',
       "Log Settings",
       {"The full path and filename of the log file", "Include modem responses in the log file?",
        "Accept changes and close dialog", "Close this dialog box without making changes",
        "The full path and filename of the log file"}},
  };
  StartWith(Seeded(home()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    OpenSettings(c.hot);
    ASSERT_TRUE(Shows(c.title));
    for (size_t i = 0; i < c.hints.size(); ++i) {
      if (i > 0) app().key(Key::Tab);
      ASSERT_TRUE(Hint(c.hints[i])) << "stop " << i;
    }
    for (size_t i = c.hints.size() - 1; i-- > 0;) {
      app().key(Key::ShiftTab);
      ASSERT_TRUE(Hint(c.hints[i])) << "back to stop " << i;
    }
    app().key(Key::Esc);
    ASSERT_TRUE(app().waitForNoText(c.title));
  }
  app().alt('x');
  ASSERT_TRUE(Ends());
  EXPECT_EQ(Diff(cfg(), original_.bytes()), "");
}

TEST_F(Editing, FailureFieldsGoToTheirOffsets) {
  StartWith(Seeded(home()));
  OpenSettings('f');
  ASSERT_TRUE(Frame(kFailure, "Failure Settings"));
  app().alt('w');                    // Warning
  app().key(Key::Tab);               // the level check boxes
  app().send(" ");                   // Failure
  app().key(Key::Tab);
  app().send("20");                  // FailLevel
  app().key(Key::Tab);
  app().send("99999X");              // PassLevel: five characters at most
  app().key(Key::Tab);
  app().send(" ");                   // Leave message
  app().key(Key::Tab);
  app().key(Key::Up);                // JAM
  app().key(Key::Tab);
  app().send("/bbs/jam/sysop");
  app().key(Key::Tab);
  app().send("/bbs/hudson");
  app().key(Key::Tab);
  app().send("1234");                // HudsonBoard: three at most
  EXPECT_TRUE(TextAt(kFailure, 6, 4, " (•) Warning"));
  EXPECT_TRUE(TextAt(kFailure, 27, 3, " [X] Failure"));
  EXPECT_TRUE(TextAt(kFailure, 6, 7, "[X] Leave message to sysop?"));
  EXPECT_TRUE(TextAt(kFailure, 10, 10, " (•) JAM"));
  EXPECT_TRUE(TextAt(kFailure, 33, 12, " 123 "));
  OkAndSave("Failure Settings");
  Record want = original_;
  want.word(off::FailureAction, 1)
      .word(off::LevelChanges, 1)
      .str(off::FailLevel, 5, "20")
      .str(off::PassLevel, 5, "99999")
      .word(off::LeaveMessage, 1)
      .word(off::MessageBaseKind, 0)
      .str(off::JamBaseName, 80, "/bbs/jam/sysop")
      .str(off::HudsonPath, 80, "/bbs/hudson")
      .str(off::HudsonBoard, 3, "123");
  const Record got(cfg());
  for (size_t o : {off::FailLevel, off::PassLevel, off::JamBaseName, off::HudsonPath, off::HudsonBoard})
    EXPECT_EQ(got.str(o), want.str(o)) << "offset " << o;
  for (size_t o : {off::FailureAction, off::LevelChanges, off::LeaveMessage, off::MessageBaseKind})
    EXPECT_EQ(got.word(o), want.word(o)) << "offset " << o;
  EXPECT_EQ(Diff(got.bytes().substr(0, off::LevelChanges), want.bytes().substr(0, off::LevelChanges)), "");
  EXPECT_EQ(Diff(got.bytes().substr(off::Reserved), want.bytes().substr(off::Reserved)), "");
}

TEST_F(Editing, InternationalPrefixAndCountry) {
  StartWith(Seeded(home()));
  OpenSettings('i');
  ASSERT_TRUE(Frame(kInternational, "International Settings"));
  app().send("the Republic of Ireland and beyond the sea!");  // 43 typed, 40 kept
  app().alt('i');
  app().send("00");
  EXPECT_TRUE(TextAt(kInternational, 36, 8, " 00 ", 0x1F));
  OkAndSave("International Settings");
  Record want = original_;
  want.str(off::InternationalPrefix, 6, "00").str(off::CountryName, 40, "the Republic of Ireland and beyond the s");
  const Record got(cfg());
  EXPECT_EQ(got.str(off::InternationalPrefix), "00");
  EXPECT_EQ(got.str(off::CountryName), "the Republic of Ireland and beyond the s");
  EXPECT_EQ(Diff(got.bytes().substr(0, off::InternationalPrefix),
                 want.bytes().substr(0, off::InternationalPrefix)), "");
  EXPECT_EQ(Diff(got.bytes().substr(off::LevelChanges), want.bytes().substr(off::LevelChanges)), "");
}

// The log file name: 80 characters at most, the field scrolling to keep the
// cursor in view; Home, End, the arrows, Backspace and Delete edit in place.
TEST_F(Editing, InputLineKeysLimitAndScrolling) {
  StartWith(Seeded(home()));
  OpenSettings('l');
  ASSERT_TRUE(Frame(kLogging, "Log Settings"));
  std::string long_name;
  for (int i = 0; long_name.size() < 90; ++i) long_name += static_cast<char>('a' + i % 26);
  app().send(long_name);
  // The field (20 cells) shows the end of the 80 characters, the arrow left.
  const std::string kept = long_name.substr(0, 80);
  EXPECT_TRUE(TextAt(kLogging, 19, 2, "◄" + kept.substr(80 - 18) + " "));
  EXPECT_TRUE(TextAt(kLogging, 19, 2, "◄", 0x1A));
  app().key(Key::Home);
  EXPECT_TRUE(TextAt(kLogging, 19, 2, std::string(" ").append(kept, 0, 18).append("►")));
  app().key(Key::Delete);           // drops 'a'
  app().key(Key::Right);
  app().key(Key::Right);            // after "bc"
  app().key(Key::Backspace);        // drops 'c'
  app().send("X");
  EXPECT_TRUE(TextAt(kLogging, 19, 2, " bXdefghijklmnopqrs►"));
  app().key(Key::End);
  app().key(Key::Left);
  app().send("Y");  // 79 characters: one more fits, before the last
  app().send("Z");  // full: refused
  OkAndSave("Log Settings");
  const Record got(cfg());
  EXPECT_EQ(got.str(off::LogFileName), "bX" + kept.substr(3, 76) + "Y" + kept.substr(79));
}

TEST_F(Editing, MouseClicksOnCheckBoxesAndRadioButtons) {
  StartWith(Seeded(home()));
  OpenSettings('f');
  ASSERT_TRUE(Frame(kFailure, "Failure Settings"));
  app().click(Col(kFailure, 8), Row(kFailure, 3));   // "( ) None"
  EXPECT_TRUE(TextAt(kFailure, 6, 3, " (•) None"));
  EXPECT_TRUE(Hint("Do nothing if the user fails the Callprover"));
  app().click(Col(kFailure, 30), Row(kFailure, 4));  // "[ ] Success"
  EXPECT_TRUE(TextAt(kFailure, 27, 4, " [X] Success"));
  app().click(Col(kFailure, 14), Row(kFailure, 10)); // JAM
  EXPECT_TRUE(TextAt(kFailure, 10, 10, " (•) JAM"));
  // OK with the mouse.
  app().click(Col(kFailure, 18), Row(kFailure, 15));
  ASSERT_TRUE(app().waitForNoText("Failure Settings")) << app().screen().textDump();
  QuitAnswering('y');
  ASSERT_TRUE(Ends());
  Record want = original_;
  want.word(off::FailureAction, 0).word(off::LevelChanges, 2).word(off::MessageBaseKind, 0);
  EXPECT_EQ(Diff(cfg(), want.bytes()), "");
}

// Where the focused control takes no text, a plain hot letter acts: first
// for the focused group, then for the other controls (buttons included).
TEST_F(Editing, PlainHotLettersWhereTheFocusTakesNoText) {
  StartWith(Seeded(home()));
  OpenSettings('f');
  ASSERT_TRUE(Frame(kFailure, "Failure Settings"));
  app().send("w");  // Warning, in the focused action group
  EXPECT_TRUE(TextAt(kFailure, 6, 4, " (•) Warning"));
  app().send("n");  // None (the focused group comes before the Name label)
  EXPECT_TRUE(TextAt(kFailure, 6, 3, " (•) None"));
  app().send("j");  // JAM, in the message base group
  EXPECT_TRUE(TextAt(kFailure, 10, 10, " (•) JAM"));
  EXPECT_TRUE(Hint("Use JAM-format message bases"));
  app().send("k");  // O~K~
  ASSERT_TRUE(app().waitForNoText("Failure Settings")) << app().screen().textDump();
  QuitAnswering('y');
  ASSERT_TRUE(Ends());
  Record want = original_;
  want.word(off::FailureAction, 0).word(off::MessageBaseKind, 0);
  EXPECT_EQ(Diff(cfg(), want.bytes()), "");
}

// Texts are code page 437: stored bytes are shown as their glyphs (control
// bytes too, never acting on the terminal), and what the sysop types in a
// UTF-8 terminal is stored as CP437.
TEST_F(Editing, TextsAreCodePage437BothWays) {
  Record r = Seeded(home());
  r.str(off::CountryName, 40, "M\x81nchen \x1b[2J\x07\xC4");
  StartWith(r);
  OpenSettings('i');
  ASSERT_TRUE(Frame(kInternational, "International Settings"));
  EXPECT_TRUE(TextAt(kInternational, 33, 3, "München ←[2J•─"));
  app().send("Zürich ½");
  EXPECT_TRUE(TextAt(kInternational, 32, 3, " Zürich ½ "));
  OkAndSave("International Settings");
  EXPECT_EQ(Record(cfg()).str(off::CountryName), "Z\x81rich \xAB");
}

TEST_F(Editing, MenuBarByKeyboardOpensADialog) {
  StartWith(Seeded(home()));
  app().key(Key::F10);
  app().key(Key::Right);
  app().key(Key::Enter);  // the Settings menu drops down on Modem
  ASSERT_TRUE(Shows("International"));
  EXPECT_TRUE(Hint("Configure the Callprover modem"));
  app().key(Key::Down);
  app().key(Key::Down);
  app().key(Key::Enter);
  ASSERT_TRUE(Frame(kInternational, "International Settings"));
  app().key(Key::Esc);
  ASSERT_TRUE(app().waitForNoText("International Settings"));
  app().alt('x');
  ASSERT_TRUE(Ends());
}

}  // namespace
}  // namespace calpcfg_test
