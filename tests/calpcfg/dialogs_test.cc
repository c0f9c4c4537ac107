// The four settings dialogs: layout at their bounds, focus and hints, Tab
// order, and what OK, Cancel, Esc and the close box do to CALPRV.CFG.
#include "tests/calpcfg/calpcfg_fixture.h"

namespace calpcfg_test {
namespace {

using rig::Key;

// A record with something in every place a careless writer would lose:
// reserved bytes and a LevelChanges bit without a check box.
Record Seeded(const std::string& home) {
  Record r = Record::Defaults(home);
  for (size_t i = 0; i < 28; ++i) r.bytes()[off::Reserved + i] = static_cast<char>(0xA0 + i);
  r.word(off::LevelChanges, 0x80);
  return r;
}

class Dialogs : public CalpcfgTest {
 protected:
  void StartWith(const Record& r) {
    original_ = r;
    writeCfg(r.bytes());
    Start();
    ASSERT_TRUE(Shows("Settings"));
    Settle();
  }
  // Leaves without a question (nothing changed) and checks the file.
  void ExpectUnchangedOnQuit() {
    app().Alt('x');
    ASSERT_TRUE(Ends());
    EXPECT_EQ(Diff(cfg(), original_.bytes()), "");
  }
  Record original_;
};

TEST_F(Dialogs, ModemShowsTheFieldsOfANewFileWithTheFocusOnTheComPort) {
  StartWith(Record::Defaults(home()));
  OpenSettings('m');
  ASSERT_TRUE(Frame(kModem, "Modem Settings"));
  const Bounds& b = kModem;
  // Labels, with the focused control's label in 0x7F.
  EXPECT_TRUE(TextAt(b, 3, 2, " COM ", 0x7F));
  EXPECT_TRUE(TextAt(b, 8, 2, "P", 0x7E));
  EXPECT_TRUE(TextAt(b, 3, 4, " ", 0x70));
  EXPECT_TRUE(TextAt(b, 4, 4, "I", 0x7E));
  EXPECT_TRUE(TextAt(b, 5, 4, "nit. string", 0x70));
  EXPECT_TRUE(TextAt(b, 3, 5, " Dial prefix"));
  EXPECT_TRUE(TextAt(b, 4, 7, "Modem responses:", 0x70));
  EXPECT_TRUE(TextAt(b, 3, 9, " OK"));
  EXPECT_TRUE(TextAt(b, 3, 10, " NO CARRIER"));
  EXPECT_TRUE(TextAt(b, 3, 11, " NO ANSWER"));
  EXPECT_TRUE(TextAt(b, 7, 11, "A", 0x7E));
  EXPECT_TRUE(TextAt(b, 3, 12, " NO DIALTONE"));
  EXPECT_TRUE(TextAt(b, 11, 12, "T", 0x7E));
  EXPECT_TRUE(TextAt(b, 3, 13, " BUSY"));
  // Input lines: text from their second cell. The init string is wider
  // than its field: filling in the data selected it whole, so it shows its
  // end, and the arrow to the left is drawn only while the field has the
  // focus.
  EXPECT_TRUE(TextAt(b, 18, 4, " X4E0&D2&C1S0=0 ", 0x1F));
  EXPECT_TRUE(TextAt(b, 18, 5, " ATDT" + std::string(11, ' '), 0x1F));
  EXPECT_TRUE(TextAt(b, 18, 9, " OK" + std::string(13, ' '), 0x1F));
  EXPECT_TRUE(TextAt(b, 18, 10, " NO CARRIER     ", 0x1F));
  EXPECT_TRUE(TextAt(b, 18, 11, " NO ANSWER      ", 0x1F));
  EXPECT_TRUE(TextAt(b, 18, 12, " NO DIALTONE    ", 0x1F));
  EXPECT_TRUE(TextAt(b, 18, 13, " BUSY           ", 0x1F));
  // The focused COM port line: its text selected.
  EXPECT_TRUE(TextAt(b, 18, 2, " ", 0x1F));
  EXPECT_TRUE(TextAt(b, 19, 2, "3", 0x2F));
  EXPECT_TRUE(Hint("Which COM port is the Callprover modem attached to?"));
  EXPECT_TRUE(app().WaitFor([&](const rig::ScreenShot& s) {
    return s.CursorCol() == Col(b, 20) && s.CursorRow() == Row(b, 2);
  })) << "cursor at " << app().Screen().CursorCol() << "," << app().Screen().CursorRow();
  // Buttons: OK is the default, Cancel a plain one, each with its shadow.
  EXPECT_TRUE(TextAt(b, 6, 16, " ", 0x70));
  EXPECT_TRUE(TextAt(b, 7, 16, "    O", 0x2B));
  EXPECT_TRUE(TextAt(b, 17, 16, "▄", 0x70));
  EXPECT_TRUE(TextAt(b, 8, 17, "▀▀▀▀▀▀▀▀▀▀", 0x70));
  EXPECT_TRUE(TextAt(b, 23, 16, "  Cancel  ", 0x20));
  EXPECT_TRUE(TextAt(b, 33, 16, "▄", 0x70));
  app().Key(Key::Esc);
  ASSERT_TRUE(app().WaitForNoText("Modem Settings"));
  ExpectUnchangedOnQuit();
}

struct Opening {
  char hot;
  const char* item;
  Bounds bounds;
  const char* title;
  const char* focus_hint;
};
const Opening kOpenings[] = {
    {'m', "Modem", kModem, "Modem Settings", "Which COM port is the Callprover modem attached to?"},
    {'f', "Failure", kFailure, "Failure Settings", "Disconnect the user if the check fails"},
    {'i', "International", kInternational, "International Settings",
     "The name of your country as it appears in the message"},
    {'l', "Logging", kLogging, "Log Settings", "The full path and filename of the log file"},
};

TEST_F(Dialogs, EachDialogOpensFromTheKeyboardAtItsBoundsWithItsFocus) {
  StartWith(Seeded(home()));
  for (const Opening& o : kOpenings) {
    SCOPED_TRACE(o.title);
    OpenSettings(o.hot);
    ASSERT_TRUE(Frame(o.bounds, o.title));
    EXPECT_TRUE(Hint(o.focus_hint));
    app().Key(Key::Esc);
    ASSERT_TRUE(app().WaitForNoText(o.title));
  }
  ExpectUnchangedOnQuit();
}

TEST_F(Dialogs, EachDialogOpensWithTheMouse) {
  StartWith(Seeded(home()));
  for (const Opening& o : kOpenings) {
    SCOPED_TRACE(o.title);
    int col = 0, row = 0;
    ASSERT_TRUE(app().Screen().Find("Settings", &col, &row));
    ASSERT_EQ(row, 1);
    app().Click(col, row);
    ASSERT_TRUE(app().WaitFor([&](const rig::ScreenShot& s) {
      int c, r;
      return s.Find(o.item, &c, &r) && r > 1;
    })) << app().Screen().TextDump();
    // The item in the drop-down (below the menu bar).
    bool found = false;
    const rig::ScreenShot s = app().Screen();
    for (int r = 2; r <= s.rows() && !found; ++r) {
      const auto pos = s.RowText(r).find(o.item);
      if (pos != std::string::npos) {
        int c;
        int rr;
        ASSERT_TRUE(s.Find(o.item, &c, &rr));
        app().Click(c, rr);
        found = true;
      }
    }
    ASSERT_TRUE(found);
    ASSERT_TRUE(Frame(o.bounds, o.title));
    EXPECT_TRUE(Hint(o.focus_hint));
    // The close box closes it, as Cancel.
    app().Click(Col(o.bounds, 3), Row(o.bounds, 0));
    ASSERT_TRUE(app().WaitForNoText(o.title)) << app().Screen().TextDump();
  }
  ExpectUnchangedOnQuit();
}

TEST_F(Dialogs, ModemEditsChangeExactlyTheirSlice) {
  StartWith(Seeded(home()));
  OpenSettings('m');
  ASSERT_TRUE(Frame(kModem, "Modem Settings"));
  // Focus on the COM port with its text selected: typing replaces it, and
  // the field takes one character only.
  app().Send("12");
  EXPECT_TRUE(TextAt(kModem, 18, 2, " 1 ", 0x1F));
  const char* texts[] = {"ATZ", "ATDP", "OKAY", "NO CARR", "NO ANS", "NO DIAL", "ENGAGED"};
  for (const char* t : texts) {
    app().Key(Key::Tab);  // COM port is last: Tab goes round to the init string
    app().Send(t);
  }
  EXPECT_TRUE(TextAt(kModem, 18, 13, " ENGAGED"));
  app().Key(Key::Enter);  // the default button, OK
  ASSERT_TRUE(app().WaitForNoText("Modem Settings"));
  QuitAnswering('y');
  ASSERT_TRUE(Ends());
  Record want = original_;
  want.str(off::ModemInit, 80, "ATZ")
      .str(off::DialCommand, 80, "ATDP")
      .str(off::OkResponse, 16, "OKAY")
      .str(off::NoCarrierResponse, 16, "NO CARR")
      .str(off::NoAnswerResponse, 16, "NO ANS")
      .str(off::NoDialtoneResponse, 16, "NO DIAL")
      .str(off::BusyResponse, 16, "ENGAGED")
      .str(off::ComPort, 1, "1");
  const Record got(cfg());
  ASSERT_EQ(got.bytes().size(), 596u);
  // The edited strings by their counted value (bytes past a length may hold
  // leftovers); everything else byte for byte.
  for (size_t o : {off::ModemInit, off::DialCommand, off::OkResponse, off::NoCarrierResponse, off::NoAnswerResponse,
                   off::NoDialtoneResponse, off::BusyResponse, off::ComPort})
    EXPECT_EQ(got.str(o), want.str(o)) << "offset " << o;
  EXPECT_EQ(Diff(got.bytes().substr(249), want.bytes().substr(249)), "");
}

// The COM port is a number: letters and signs typed there are dropped,
// and a digit still replaces the selected text.
TEST_F(Dialogs, TheComPortTakesDigitsOnly) {
  StartWith(Seeded(home()));
  OpenSettings('m');
  ASSERT_TRUE(Frame(kModem, "Modem Settings"));
  app().Send("aZ-+ ");
  Settle();
  EXPECT_EQ(Record(cfg()).str(off::ComPort), original_.str(off::ComPort));
  EXPECT_TRUE(TextAt(kModem, 18, 2, " " + original_.str(off::ComPort) + " "));
  app().Send("x7");
  EXPECT_TRUE(TextAt(kModem, 18, 2, " 7 ", 0x1F));
  app().Key(Key::Enter);
  ASSERT_TRUE(app().WaitForNoText("Modem Settings"));
  QuitAnswering('y');
  ASSERT_TRUE(Ends());
  EXPECT_EQ(Record(cfg()).str(off::ComPort), "7");
}

TEST_F(Dialogs, ModemTabOrderEndsWithTheComPort) {
  StartWith(Record::Defaults(home()));
  OpenSettings('m');
  ASSERT_TRUE(Hint("Which COM port is the Callprover modem attached to?"));
  const char* order[] = {
      "Initialisation string for the Callprover modem",
      "Callprover modem dial command (e.g. ATD)",
      "The message returned by the modem to a valid command",
      "The modem message if no carrier is detected",
      "The modem message if there is no answer",
      "The modem message if no dialtone is detected",
      "The modem message if the called number is busy",
      "Accept changes and close dialog",
      "Close this dialog box without making changes",
      "Which COM port is the Callprover modem attached to?",
  };
  for (const char* hint : order) {
    app().Key(Key::Tab);
    ASSERT_TRUE(Hint(hint));
  }
  app().Key(Key::ShiftTab);
  EXPECT_TRUE(Hint("Close this dialog box without making changes"));
  app().Key(Key::ShiftTab);
  EXPECT_TRUE(Hint("Accept changes and close dialog"));
  app().Key(Key::Esc);
  ASSERT_TRUE(app().WaitForNoText("Modem Settings"));
  ExpectUnchangedOnQuit();
}

// Cancel, Esc and the close box after typing leave the record and
// ConfigChanged alone: Quit then asks nothing.
TEST_F(Dialogs, CancelEscAndTheCloseBoxChangeNothing) {
  for (const char* how : {"cancel", "esc", "close box"}) {
    SCOPED_TRACE(how);
    StartWith(Seeded(home()));
    OpenSettings('m');
    ASSERT_TRUE(Frame(kModem, "Modem Settings"));
    app().Send("9");
    app().Key(Key::Tab);
    app().Send("ATH");
    if (std::string(how) == "cancel") {
      app().Key(Key::ShiftTab);
      app().Key(Key::ShiftTab);
      ASSERT_TRUE(Hint("Close this dialog box without making changes"));
      app().Key(Key::Enter);  // the focused button acts as the default one
    } else if (std::string(how) == "esc") {
      app().Key(Key::Esc);
    } else {
      app().Click(Col(kModem, 3), Row(kModem, 0));
    }
    ASSERT_TRUE(app().WaitForNoText("Modem Settings")) << app().Screen().TextDump();
    // The record in memory is as it was: the dialog opens on the old values.
    OpenSettings('m');
    ASSERT_TRUE(Frame(kModem, "Modem Settings"));
    EXPECT_TRUE(TextAt(kModem, 18, 2, " 3 "));
    app().Key(Key::Tab);
    EXPECT_TRUE(TextAt(kModem, 18, 4, "◄X4E0&D2&C1S0=0 "));
    app().Key(Key::Esc);
    ASSERT_TRUE(app().WaitForNoText("Modem Settings"));
    ExpectUnchangedOnQuit();
  }
}

TEST_F(Dialogs, OkWithoutTypingStillAsksAndWritesTheSameBytes) {
  StartWith(Seeded(home()));
  OpenSettings('m');
  ASSERT_TRUE(Frame(kModem, "Modem Settings"));
  app().Key(Key::Enter);
  ASSERT_TRUE(app().WaitForNoText("Modem Settings"));
  QuitAnswering('y');
  ASSERT_TRUE(Ends());
  EXPECT_EQ(Diff(cfg(), original_.bytes()), "");
}

TEST_F(Dialogs, InternationalShowsTheQuotedQuestionAndStoresYesAsZero) {
  StartWith(Seeded(home()));
  OpenSettings('i');
  ASSERT_TRUE(Frame(kInternational, "International Settings"));
  const Bounds& b = kInternational;
  EXPECT_TRUE(TextAt(b, 4, 3, "\"Are you calling from within the United Kingdom ?\""));
  EXPECT_TRUE(TextAt(b, 33, 3, "the United Kingdom", 0x2F));  // focused, selected
  EXPECT_TRUE(TextAt(b, 3, 2, " ", 0x7F));
  EXPECT_TRUE(TextAt(b, 4, 2, "M", 0x7E));
  EXPECT_TRUE(TextAt(b, 5, 2, "essage to caller :", 0x7F));
  EXPECT_TRUE(TextAt(b, 4, 5, "Verify international callers?", 0x70));
  EXPECT_TRUE(TextAt(b, 36, 5, " (•) Yes"));
  EXPECT_TRUE(TextAt(b, 36, 6, " ( ) No "));
  EXPECT_TRUE(TextAt(b, 3, 8, " International dial prefix :"));
  EXPECT_TRUE(TextAt(b, 36, 8, " 010-      ", 0x1F));
  // Alt-N picks No; the group reports its item's hint.
  app().Alt('n');
  EXPECT_TRUE(TextAt(b, 36, 6, " (•) No "));
  EXPECT_TRUE(Hint("Do not attempt to verify international numbers"));
  app().Key(Key::Up);
  EXPECT_TRUE(Hint("Enable verification of international numbers"));
  app().Key(Key::Down);
  app().Key(Key::Enter);
  ASSERT_TRUE(app().WaitForNoText("International Settings"));
  QuitAnswering('y');
  ASSERT_TRUE(Ends());
  Record want = original_;
  want.word(off::VerifyInternational, 1);
  EXPECT_EQ(Diff(cfg(), want.bytes()), "");
}

TEST_F(Dialogs, FailureDrawsItsConnectors) {
  StartWith(Record::Defaults(home()));
  OpenSettings('f');
  ASSERT_TRUE(Frame(kFailure, "Failure Settings"));
  struct Glyphs {
    int x, y;
    const char* text;
  } glyphs[] = {
      {40, 3, "──"}, {40, 4, "──"}, {24, 10, "───"}, {25, 12, "└─"}, {24, 11, "─┬─"},
      {4, 7, "└─"},  {4, 6, "│"},   {4, 5, "┌─"},    {7, 9, "└──"},  {7, 8, "│"},
  };
  for (const Glyphs& g : glyphs) EXPECT_TRUE(TextAt(kFailure, g.x, g.y, g.text, 0x70)) << g.text;
  EXPECT_TRUE(TextAt(kFailure, 6, 2, "Action on failure", 0x70));
  EXPECT_TRUE(TextAt(kFailure, 27, 2, "Security levels", 0x70));
  EXPECT_TRUE(TextAt(kFailure, 10, 9, "Message base", 0x70));
  EXPECT_TRUE(TextAt(kFailure, 27, 10, " Name"));
  EXPECT_TRUE(TextAt(kFailure, 27, 11, " Path"));
  EXPECT_TRUE(TextAt(kFailure, 27, 12, " Area"));
  EXPECT_TRUE(TextAt(kFailure, 42, 3, " 5      ", 0x1F));
  EXPECT_TRUE(TextAt(kFailure, 42, 4, " 10     ", 0x1F));
  EXPECT_TRUE(TextAt(kFailure, 6, 5, " (•) Disconnect"));
  EXPECT_TRUE(TextAt(kFailure, 10, 11, " (•) Hudson"));
  app().Key(Key::Esc);
  ASSERT_TRUE(app().WaitForNoText("Failure Settings"));
}

TEST_F(Dialogs, FailureHintFollowsTheCursor) {
  Record r = Seeded(home());
  r.word(off::FailureAction, 0);
  StartWith(r);
  OpenSettings('f');
  ASSERT_TRUE(Frame(kFailure, "Failure Settings"));
  EXPECT_TRUE(TextAt(kFailure, 6, 3, " (•) None"));
  ASSERT_TRUE(Hint("Do nothing if the user fails the Callprover"));
  app().Key(Key::Down);
  EXPECT_TRUE(Hint("Display a warning message if the user fails the check"));
  app().Key(Key::Esc);
  ASSERT_TRUE(app().WaitForNoText("Failure Settings"));
  ExpectUnchangedOnQuit();
}

TEST_F(Dialogs, FailureActionOutsideTheChoicesSurvivesOk) {
  Record r = Seeded(home());
  r.word(off::FailureAction, 5);
  StartWith(r);
  OpenSettings('f');
  ASSERT_TRUE(Frame(kFailure, "Failure Settings"));
  EXPECT_TRUE(TextAt(kFailure, 6, 3, " ( ) None"));
  EXPECT_TRUE(TextAt(kFailure, 6, 4, " ( ) Warning"));
  EXPECT_TRUE(TextAt(kFailure, 6, 5, " ( ) Disconnect"));
  app().Key(Key::Enter);
  ASSERT_TRUE(app().WaitForNoText("Failure Settings"));
  QuitAnswering('y');
  ASSERT_TRUE(Ends());
  EXPECT_EQ(Diff(cfg(), r.bytes()), "");
}

TEST_F(Dialogs, FailureCheckBoxesSetTheirBitsAndKeepTheOthers) {
  struct Case {
    const char* name;
    std::vector<Key> keys;  // from the check boxes, cursor on Failure
    unsigned level_changes;
  } cases[] = {
      {"success only", {Key::Down}, 0x82},
      {"both", {Key::Up}, 0x83},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartWith(Seeded(home()));
    OpenSettings('f');
    ASSERT_TRUE(Frame(kFailure, "Failure Settings"));
    app().Key(Key::Tab);  // from the last control round to the first, the check boxes
    ASSERT_TRUE(Hint("Change security level after failed check?"));
    if (c.level_changes & 1) {
      app().Send(" ");
      EXPECT_TRUE(TextAt(kFailure, 27, 3, " [X] Failure"));
      app().Key(Key::Down);
    } else {
      app().Key(Key::Down);
    }
    ASSERT_TRUE(Hint("Change security level after successful check?"));
    app().Send(" ");
    EXPECT_TRUE(TextAt(kFailure, 27, 4, " [X] Success"));
    app().Key(Key::Enter);
    ASSERT_TRUE(app().WaitForNoText("Failure Settings"));
    QuitAnswering('y');
    ASSERT_TRUE(Ends());
    Record want = original_;
    want.word(off::LevelChanges, c.level_changes);
    EXPECT_EQ(Diff(cfg(), want.bytes()), "");
  }
}

TEST_F(Dialogs, LoggingStoresTheCheckBoxAndTheName) {
  StartWith(Seeded(home()));
  OpenSettings('l');
  ASSERT_TRUE(Frame(kLogging, "Log Settings"));
  EXPECT_TRUE(TextAt(kLogging, 3, 2, " ", 0x7F));
  EXPECT_TRUE(TextAt(kLogging, 4, 2, "L", 0x7E));
  EXPECT_TRUE(TextAt(kLogging, 5, 2, "og file name", 0x7F));
  app().Send("/var/log/cp.log");
  app().Alt('i');
  EXPECT_TRUE(TextAt(kLogging, 6, 4, " [X] Include modem responses"));
  EXPECT_TRUE(Hint("Include modem responses in the log file?"));
  app().Key(Key::Enter);
  ASSERT_TRUE(app().WaitForNoText("Log Settings"));
  QuitAnswering('y');
  ASSERT_TRUE(Ends());
  Record want = original_;
  want.word(off::LogModemResponses, 1);
  const Record got(cfg());
  EXPECT_EQ(got.str(off::LogFileName), "/var/log/cp.log");
  EXPECT_EQ(Diff(got.bytes().substr(0, off::LogFileName), want.bytes().substr(0, off::LogFileName)), "");
}

// Typing over the selected, scrolled init string: the new short text is
// shown from its start.
TEST_F(Dialogs, TypingOverAScrolledSelectionShowsTheNewTextFromItsStart) {
  StartWith(Record::Defaults(home()));
  OpenSettings('m');
  ASSERT_TRUE(Frame(kModem, "Modem Settings"));
  app().Key(Key::Tab);
  EXPECT_TRUE(TextAt(kModem, 18, 4, "◄"));  // focus selects all and shows the end
  app().Send("ATH");
  EXPECT_TRUE(TextAt(kModem, 18, 4, " ATH" + std::string(12, ' '), 0x1F));
  app().Key(Key::Esc);
}

TEST_F(Dialogs, AButtonsHotLetterHasItsOwnColour) {
  StartWith(Record::Defaults(home()));
  OpenSettings('m');
  ASSERT_TRUE(Frame(kModem, "Modem Settings"));
  // "O~K~": the default button 0x2B, its hot letter 0x2E.
  EXPECT_TRUE(TextAt(kModem, 11, 16, "O", 0x2B));
  EXPECT_TRUE(TextAt(kModem, 12, 16, "K", 0x2E));
  app().Key(Key::Esc);
}

}  // namespace
}  // namespace calpcfg_test
