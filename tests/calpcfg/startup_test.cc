// Start-up of calpcfg: the four states CALPRV.CFG can be found in, the
// notices that announce them before anything is written, and leaving at
// once.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "tests/calpcfg/calpcfg_fixture.h"

namespace calpcfg_test {
namespace {

using rig::Key;

// Starts the program on a missing, old, short or overlong configuration file and checks which
// notice appears, what the file holds while it is up and afterwards, and what the dialogs then
// show. A missing file and a version 1 file both end up as a full record of 596 bytes. A file too
// short for the record is left alone unless the user saves, and a longer one is accepted without a
// notice. None of this counts as a change, so Alt-X leaves without a question unless a dialog has
// been closed with OK.
TEST_F(CalpcfgTest, NoFileShowsNoConfigOverTheEmptyDesktopThenWritesDefaults) {
  Start();
  ASSERT_TRUE(Shows("CALPRV.CFG does not exist!"));
  EXPECT_TRUE(Frame(kNoConfig, "Note!"));
  EXPECT_TRUE(TextAt(kNoConfig, 7, 2, "CALPRV.CFG does not exist!", 0x70));
  EXPECT_TRUE(TextAt(kNoConfig, 7, 4, "A new one will be created.", 0x70));
  // The button starts at x=15, but its first column is not in the face colour, so the check begins
  // one cell further on. The same offset is used for the other notices.
  EXPECT_TRUE(TextAt(kNoConfig, 15 + 1, 7, "   OK   ", 0x2F));  // the focused default button
  EXPECT_TRUE(Hint("Close this dialog box"));
  // The notice is answered before anything is written.
  EXPECT_FALSE(rig::FileExists(cfgPath()));
  // The empty desktop around it: pattern 0xB0 in 0x71 under the menu bar.
  const rig::ScreenShot s = app().Screen();
  // Rows 2 and 3 lie just under the menu bar and row 24 just above the status line; the notice
  // covers none of them, so each can be compared over its full width.
  for (int row : {2, 3, 24}) {
    rig::Block line;
    line.text = {std::string(s.cols() * 3 / 3, ' ')};
    std::string pattern;
    // Character 0xB0 of code page 437 is the light shade, three bytes in UTF-8, so the row is
    // built cell by cell.
    for (int i = 0; i < s.cols(); ++i) pattern += "░";
    line.text = {pattern};
    line.attr = 0x71;
    std::string why;
    EXPECT_TRUE(s.Matches(1, row, line, &why)) << "desktop row " << row << ": " << why;
  }

  app().Key(Key::Enter);
  ASSERT_TRUE(app().WaitForNoText("does not exist")) << app().Screen().TextDump();
  Settle();
  EXPECT_EQ(Diff(cfg(), Record::Defaults(home()).bytes()), "");
  // Nothing has changed since: leaving asks nothing.
  app().Alt('x');
  ASSERT_TRUE(Ends());
  EXPECT_EQ(Diff(cfg(), Record::Defaults(home()).bytes()), "");
  // The terminal is given back: mouse reporting and cursor-key mode off.
  EXPECT_TRUE(app().WaitForEof());
  EXPECT_FALSE(app().MouseEnabled());
  EXPECT_FALSE(app().AppCursorKeys());
}

// Esc and the close box on a start-up notice act as OK: the program goes on
// as after OK.
TEST_F(CalpcfgTest, EscAndTheCloseBoxOnANoticeActAsOk) {
  const std::string v1 = V1Record("ATZ", "ATDT", "OK", "NO CARRIER", "BUSY", "NO DIALTONE", 0, "C.LOG", "1");
  struct Case {
    const char* name;
    bool file;
    std::string bytes;
    const char* text;
    Bounds box;
    size_t size_after;
  } cases[] = {
      {"NO_CONFIG", false, "", "CALPRV.CFG does not exist!", kNoConfig, 596},
      {"CONVERSION", true, v1, "Your existing CALPRV.CFG file is in", kConversion, 596},
      // Grown to say where the file ends and which settings are the defaults.
      {"OFF_CONFIG", true, "", "Could not read from CALPRV.CFG", Bounds{4, 6, 75, 16}, 0},
  };
  for (const Case& c : cases) {
    for (bool close_box : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (close_box ? " close box" : " Esc"));
      std::remove(cfgPath().c_str());
      if (c.file) writeCfg(c.bytes);
      Start();
      ASSERT_TRUE(Shows(c.text));
      if (close_box) {
        app().Click(Col(c.box, 3), Row(c.box, 0));
      } else {
        app().Key(Key::Esc);
      }
      ASSERT_TRUE(app().WaitForNoText(c.text)) << app().Screen().TextDump();
      EXPECT_TRUE(StillRunningWith("Settings"));
      EXPECT_EQ(cfg().size(), c.size_after);
      app().Alt('x');
      ASSERT_TRUE(Ends());
    }
  }
}

TEST_F(CalpcfgTest, VersionOneFileIsAnnouncedThenConverted) {
  // Version 1 has a yes-or-no word where version 2 has a choice of three: None 0, Warning 1,
  // Disconnect 2. Zero becomes 2 and nonzero becomes 1. The value 0x8000 has a low byte of zero,
  // so a conversion that looked at that byte alone would wrongly give 2.
  struct Case {
    unsigned warn_on_failure;
    unsigned failure_action;
  } cases[] = {{0, 2}, {1, 1}, {0x8000, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE("WarnOnFailure " + std::to_string(c.warn_on_failure));
    const std::string v1 = V1Record("ATZ", "ATDP", "OKAY", "NOCARR", "ENGAGED", "NODIAL", c.warn_on_failure,
                                    "D:\\LOGS\\CP.LOG", "2");
    writeCfg(v1);
    Start();
    ASSERT_TRUE(Shows("Your existing CALPRV.CFG file is in"));
    EXPECT_TRUE(Frame(kConversion, "Note!"));
    EXPECT_TRUE(TextAt(kConversion, 3, 2, "Your existing CALPRV.CFG file is in", 0x70));
    EXPECT_TRUE(TextAt(kConversion, 3, 3, "version 1.x format.", 0x70));
    EXPECT_TRUE(TextAt(kConversion, 3, 5, "This will now be converted into the", 0x70));
    EXPECT_TRUE(TextAt(kConversion, 3, 6, "version 2.0 format, but some fields", 0x70));
    EXPECT_TRUE(TextAt(kConversion, 3, 7, "will be incomplete.   You will need", 0x70));
    EXPECT_TRUE(TextAt(kConversion, 3, 8, "to configure these new fields.", 0x70));
    // The face covers columns 16 to 25. It is checked in two parts, 16 to 20 and 22 to 25, which
    // leaves out the K in column 21.
    EXPECT_TRUE(TextAt(kConversion, 15 + 1, 11, "    O", 0x2F));
    EXPECT_TRUE(TextAt(kConversion, 15 + 7, 11, "    ", 0x2F));
    EXPECT_EQ(cfg(), v1) << "written before the notice was answered";

    app().Key(Key::Enter);
    ASSERT_TRUE(app().WaitForNoText("version 1.x format")) << app().Screen().TextDump();
    Settle();
    // What the old file supplied is laid over the defaults. Diff takes in the whole record, so a
    // field that version 1 lacks must come out with its default value.
    Record want = Record::Defaults(home());
    want.str(off::ModemInit, 80, "ATZ")
        .str(off::DialCommand, 80, "ATDP")
        .str(off::OkResponse, 16, "OKAY")
        .str(off::NoCarrierResponse, 16, "NOCARR")
        .str(off::BusyResponse, 16, "ENGAGED")
        .str(off::NoDialtoneResponse, 16, "NODIAL")
        .str(off::LogFileName, 80, "D:\\LOGS\\CP.LOG")
        .str(off::ComPort, 1, "2")
        .word(off::FailureAction, c.failure_action);
    EXPECT_EQ(Diff(cfg(), want.bytes()), "");
    app().Alt('x');
    ASSERT_TRUE(Ends());
  }
}

// A cut file: OFF_CONFIG keeps its text and grows to say where the file
// ends and which settings are the defaults now; the file is left alone.
TEST_F(CalpcfgTest, UnreadableSizesShowOffConfigAndLeaveTheFileAlone) {
  const struct {
    size_t size;
    const char* reset;
  } cases[] = {{0, "Modem, International, Failure and Logging"}, {316, "Failure and Logging"}, {595, "Logging"}};
  for (const auto& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    std::string bytes = Record::Defaults(home()).bytes().substr(0, c.size);
    writeCfg(bytes);
    Start();
    const std::vector<std::string> lines = {"Could not read from CALPRV.CFG",
                                            "The file ends at byte " + std::to_string(c.size) + " of 596.",
                                            std::string("Defaults in: ") + c.reset + " settings."};
    size_t longest = 0;
    for (const std::string& l : lines) longest = std::max(longest, l.size());
    const int w = std::max(39, int(longest) + 8);
    const Bounds box{(80 - w) / 2, kOffConfig.top, (80 - w) / 2 + w, kOffConfig.bottom + 2};
    ASSERT_TRUE(Shows(lines[2]));
    EXPECT_TRUE(Frame(box, "Error!"));
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(TextAt(box, 4, 2 + int(i), lines[i], 0x70));
    EXPECT_TRUE(TextAt(box, (w - 10) / 2 + 1, 7, "   OK   ", 0x2F));
    app().Key(Key::Enter);
    ASSERT_TRUE(app().WaitForNoText("Could not read")) << app().Screen().TextDump();
    app().Alt('x');
    ASSERT_TRUE(Ends());
    EXPECT_EQ(cfg(), bytes);
  }
}

// A short file: OFF_CONFIG, and the record holds the fields read whole,
// the defaults for the rest (one cut in two included); saved on request,
// every byte the file held is still there.
TEST_F(CalpcfgTest, ShortFileKeepsWhatWasReadAndTakesTheDefaultsBeyond) {
  Record full = Record::Defaults(home());
  full.str(off::ModemInit, 80, "ATQ0");
  full.word(off::FailureAction, 0);  // None: past the cut
  const std::string head = full.bytes().substr(0, 316);
  writeCfg(head);
  Start();
  ASSERT_TRUE(Shows("Could not read from CALPRV.CFG"));
  app().Key(Key::Enter);
  ASSERT_TRUE(app().WaitForNoText("Could not read"));
  OpenSettings('m');
  ASSERT_TRUE(Frame(kModem, "Modem Settings"));
  EXPECT_TRUE(TextAt(kModem, 18, 4, " ATQ0 "));
  app().Key(Key::Esc);
  ASSERT_TRUE(app().WaitForNoText("Modem Settings"));
  OpenSettings('f');
  ASSERT_TRUE(Frame(kFailure, "Failure Settings"));
  EXPECT_TRUE(TextAt(kFailure, 6, 5, " (•) Disconnect"));  // offset 483: not read, the default
  EXPECT_TRUE(TextAt(kFailure, 10, 11, " (•) Hudson"));     // offsets 315 and 316: cut in two, the default
  app().Key(Key::Enter);
  ASSERT_TRUE(app().WaitForNoText("Failure Settings"));
  QuitAnswering('y');
  ASSERT_TRUE(Ends());
  const std::string saved = cfg();
  EXPECT_EQ(saved.substr(0, 316), head) << "a byte the file held was lost";
  Record want = Record::Defaults(home());
  want.str(off::ModemInit, 80, "ATQ0");
  EXPECT_EQ(Diff(saved, want.bytes()), "");
}

// After OFF_CONFIG on an empty file the record is the defaults of a new
// file, as NO_CONFIG gives them (not written unless saved).
TEST_F(CalpcfgTest, EmptyFileGivesTheDefaults) {
  writeCfg("");
  Start();
  ASSERT_TRUE(Shows("Could not read from CALPRV.CFG"));
  app().Key(Key::Enter);
  ASSERT_TRUE(app().WaitForNoText("Could not read"));

  OpenSettings('f');
  ASSERT_TRUE(Frame(kFailure, "Failure Settings"));
  EXPECT_TRUE(TextAt(kFailure, 6, 3, " ( ) None"));
  EXPECT_TRUE(TextAt(kFailure, 6, 5, " (•) Disconnect"));
  EXPECT_TRUE(TextAt(kFailure, 10, 11, " (•) Hudson"));
  app().Key(Key::Esc);
  ASSERT_TRUE(app().WaitForNoText("Failure Settings"));

  OpenSettings('i');
  ASSERT_TRUE(Frame(kInternational, "International Settings"));
  EXPECT_TRUE(TextAt(kInternational, 33, 3, "the United Kingdom"));
  app().Key(Key::Esc);
  ASSERT_TRUE(app().WaitForNoText("International Settings"));

  OpenSettings('m');
  ASSERT_TRUE(Frame(kModem, "Modem Settings"));
  EXPECT_TRUE(TextAt(kModem, 18, 5, " ATDT "));
  app().Key(Key::Esc);
  ASSERT_TRUE(app().WaitForNoText("Modem Settings"));

  app().Alt('x');
  ASSERT_TRUE(Ends());
  EXPECT_EQ(cfg(), "");
  // Saved, the defaults go in whole.
  Start();
  ASSERT_TRUE(Shows("Could not read from CALPRV.CFG"));
  app().Key(Key::Enter);
  ASSERT_TRUE(app().WaitForNoText("Could not read"));
  OpenSettings('l');
  ASSERT_TRUE(Shows("Log Settings"));
  app().Key(Key::Enter);
  ASSERT_TRUE(app().WaitForNoText("Log Settings"));
  QuitAnswering('y');
  ASSERT_TRUE(Ends());
  EXPECT_EQ(Diff(cfg(), Record::Defaults(home()).bytes()), "");
}

// A program directory longer than the log name's 80 characters: the file
// is still found beside the program, and the default log name is cut.
TEST_F(CalpcfgTest, DeepProgramDirectoryCutsTheDefaultLogName) {
  std::string deep = dir_.path();
  // Each step adds 23 characters while i has one digit, so the path gets long through several
  // short names and no single one comes near a file system's limit for names.
  for (int i = 0; deep.size() < 120; ++i) deep += "/level-" + std::to_string(i) + "-of-a-deep-tree";
  ASSERT_TRUE(std::filesystem::create_directories(deep));
  Start(deep);
  ASSERT_TRUE(Shows("CALPRV.CFG does not exist!"));
  app().Key(Key::Enter);
  ASSERT_TRUE(app().WaitForNoText("does not exist"));
  Settle();
  // The file lies beside the program in the deep directory, so it is read from there by its own
  // path.
  const std::string written = rig::ReadFile(deep + "/CALPRV.CFG");
  Record want = Record::Defaults("");
  // The directory alone has at least 120 characters, so the 80 that are kept end inside it and
  // nothing of "/CALPRV.LOG" is left.
  want.str(off::LogFileName, 80, (deep + "/CALPRV.LOG").substr(0, 80));
  EXPECT_EQ(Diff(written, want.bytes()), "");
  app().Alt('x');
  ASSERT_TRUE(Ends());
}

// A longer file is read without a word, and what it holds past the record
// is kept through a save.
TEST_F(CalpcfgTest, LongFileIsReadSilentlyAndKeepsItsTailThroughASave) {
  Record r = Record::Defaults("/somewhere/else/");
  r.str(off::CountryName, 40, "Ruritania");
  std::string bytes = r.bytes() + std::string(404, '\x5A');
  writeCfg(bytes);
  Start();
  ASSERT_TRUE(Shows("Settings"));
  Settle();
  const std::string screen = app().Screen().Text();
  EXPECT_EQ(screen.find("Note!"), std::string::npos) << app().Screen().TextDump();
  EXPECT_EQ(screen.find("Error!"), std::string::npos) << app().Screen().TextDump();
  EXPECT_EQ(cfg(), bytes);

  OpenSettings('l');
  ASSERT_TRUE(Shows("Log Settings"));
  // Focus selects the whole text and shows its end, the start scrolled off.
  EXPECT_TRUE(TextAt(kLogging, 19, 2, "◄re/else/CALPRV.LOG "));
  EXPECT_TRUE(TextAt(kLogging, 20, 2, "re/else/CALPRV.LOG", 0x2F));
  app().Key(Key::Enter);  // OK: the default button
  ASSERT_TRUE(app().WaitForNoText("Log Settings"));
  QuitAnswering('y');
  ASSERT_TRUE(Ends());
  EXPECT_EQ(Diff(cfg(), bytes), "");
}

}  // namespace
}  // namespace calpcfg_test
