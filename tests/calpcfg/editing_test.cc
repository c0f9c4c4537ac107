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
    app().Key(Key::Enter);
    ASSERT_TRUE(app().WaitForNoText(title)) << app().Screen().TextDump();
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
      if (i > 0) app().Key(Key::Tab);
      ASSERT_TRUE(Hint(c.hints[i])) << "stop " << i;
    }
    for (size_t i = c.hints.size() - 1; i-- > 0;) {
      app().Key(Key::ShiftTab);
      ASSERT_TRUE(Hint(c.hints[i])) << "back to stop " << i;
    }
    app().Key(Key::Esc);
    ASSERT_TRUE(app().WaitForNoText(c.title));
  }
  app().Alt('x');
  ASSERT_TRUE(Ends());
  EXPECT_EQ(Diff(cfg(), original_.bytes()), "");
}

TEST_F(Editing, FailureFieldsGoToTheirOffsets) {
  StartWith(Seeded(home()));
  OpenSettings('f');
  ASSERT_TRUE(Frame(kFailure, "Failure Settings"));
  app().Alt('w');                    // Warning
  app().Key(Key::Tab);               // the level check boxes
  app().Send(" ");                   // Failure
  app().Key(Key::Tab);
  app().Send("20");                  // FailLevel
  app().Key(Key::Tab);
  app().Send("99999X");              // PassLevel: five characters at most
  app().Key(Key::Tab);
  app().Send(" ");                   // Leave message
  app().Key(Key::Tab);
  app().Key(Key::Up);                // JAM
  app().Key(Key::Tab);
  app().Send("/bbs/jam/sysop");
  app().Key(Key::Tab);
  app().Send("/bbs/hudson");
  app().Key(Key::Tab);
  app().Send("1234");                // HudsonBoard: three at most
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
  app().Send("the Republic of Ireland and beyond the sea!");  // 43 typed, 40 kept
  app().Alt('i');
  app().Send("00");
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
  app().Send(long_name);
  // The field (20 cells) shows the end of the 80 characters, the arrow left.
  const std::string kept = long_name.substr(0, 80);
  EXPECT_TRUE(TextAt(kLogging, 19, 2, "◄" + kept.substr(80 - 18) + " "));
  EXPECT_TRUE(TextAt(kLogging, 19, 2, "◄", 0x1A));
  app().Key(Key::Home);
  EXPECT_TRUE(TextAt(kLogging, 19, 2, std::string(" ").append(kept, 0, 18).append("►")));
  app().Key(Key::Delete);           // drops 'a'
  app().Key(Key::Right);
  app().Key(Key::Right);            // after "bc"
  app().Key(Key::Backspace);        // drops 'c'
  app().Send("X");
  EXPECT_TRUE(TextAt(kLogging, 19, 2, " bXdefghijklmnopqrs►"));
  app().Key(Key::End);
  app().Key(Key::Left);
  app().Send("Y");  // 79 characters: one more fits, before the last
  app().Send("Z");  // full: refused
  OkAndSave("Log Settings");
  const Record got(cfg());
  EXPECT_EQ(got.str(off::LogFileName), "bX" + kept.substr(3, 76) + "Y" + kept.substr(79));
}

TEST_F(Editing, MouseClicksOnCheckBoxesAndRadioButtons) {
  StartWith(Seeded(home()));
  OpenSettings('f');
  ASSERT_TRUE(Frame(kFailure, "Failure Settings"));
  app().Click(Col(kFailure, 8), Row(kFailure, 3));   // "( ) None"
  EXPECT_TRUE(TextAt(kFailure, 6, 3, " (•) None"));
  EXPECT_TRUE(Hint("Do nothing if the user fails the Callprover"));
  app().Click(Col(kFailure, 30), Row(kFailure, 4));  // "[ ] Success"
  EXPECT_TRUE(TextAt(kFailure, 27, 4, " [X] Success"));
  app().Click(Col(kFailure, 14), Row(kFailure, 10)); // JAM
  EXPECT_TRUE(TextAt(kFailure, 10, 10, " (•) JAM"));
  // OK with the mouse.
  app().Click(Col(kFailure, 18), Row(kFailure, 15));
  ASSERT_TRUE(app().WaitForNoText("Failure Settings")) << app().Screen().TextDump();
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
  app().Send("w");  // Warning, in the focused action group
  EXPECT_TRUE(TextAt(kFailure, 6, 4, " (•) Warning"));
  app().Send("n");  // None (the focused group comes before the Name label)
  EXPECT_TRUE(TextAt(kFailure, 6, 3, " (•) None"));
  app().Send("j");  // JAM, in the message base group
  EXPECT_TRUE(TextAt(kFailure, 10, 10, " (•) JAM"));
  EXPECT_TRUE(Hint("Use JAM-format message bases"));
  app().Send("k");  // O~K~
  ASSERT_TRUE(app().WaitForNoText("Failure Settings")) << app().Screen().TextDump();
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
  app().Send("Zürich ½");
  EXPECT_TRUE(TextAt(kInternational, 32, 3, " Zürich ½ "));
  OkAndSave("International Settings");
  EXPECT_EQ(Record(cfg()).str(off::CountryName), "Z\x81rich \xAB");
}

TEST_F(Editing, MenuBarByKeyboardOpensADialog) {
  StartWith(Seeded(home()));
  app().Key(Key::F10);
  app().Key(Key::Right);
  app().Key(Key::Enter);  // the Settings menu drops down on Modem
  ASSERT_TRUE(Shows("International"));
  EXPECT_TRUE(Hint("Configure the Callprover modem"));
  app().Key(Key::Down);
  app().Key(Key::Down);
  app().Key(Key::Enter);
  ASSERT_TRUE(Frame(kInternational, "International Settings"));
  app().Key(Key::Esc);
  ASSERT_TRUE(app().WaitForNoText("International Settings"));
  app().Alt('x');
  ASSERT_TRUE(Ends());
}

}  // namespace
}  // namespace calpcfg_test
