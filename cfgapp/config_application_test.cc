#include "cfgapp/config_application.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>

#include "cfgapp/resources.h"
#include "config/config_record.h"
#include "os/bytes.h"
#include "tui/commands.h"
#include "tui/keys.h"
#include "tui/scripted_terminal.h"

namespace cfgapp {
namespace {

using Bytes = std::vector<uint8_t>;
using tui::key::Alt;

// CALPRV.CFG in memory; every step can be made to fail.
struct MemoryStore : ConfigStore {
  // Kept apart from `writable`, so that a test can have a file that exists but is reported as
  // missing.
  std::optional<Bytes> file;  // nullopt: no such file
  bool writable = true;
  bool fail_read = false;
  // Counts attempts, refused ones included.
  int writes = 0;
  tui::ScriptedTerminal* term = nullptr;
  bool notice_before_write = false;  // what the screen showed before the first write

  bool Probe(const std::string&, uint64_t* size) override {
    if (!file || !writable) return false;
    *size = file->size();
    return true;
  }
  bool Exists(const std::string&) override { return file.has_value(); }
  std::string ReadError() const override { return file && !writable ? "Permission denied" : ""; }
  bool ReadTail(const std::string&, size_t from, Bytes* out) override {
    out->clear();
    if (file && file->size() > from) out->assign(file->begin() + long(from), file->end());
    return true;
  }
  bool ReadRecord(const std::string&, size_t n, Bytes* out) override {
    if (!file) return false;
    *out = Bytes(file->begin(), file->begin() + std::min(n, file->size()));
    if (fail_read) out->resize(out->size() / 2);
    return !fail_read && file->size() >= n;
  }
  bool WriteRecord(const std::string&, const uint8_t* data, size_t n) override {
    if (writes++ == 0 && term)
      notice_before_write = term->EverShowed("CALPRV.CFG does not exist!") ||
                            term->EverShowed("Your existing CALPRV.CFG file is in");
    if (!writable) return false;
    file = Bytes(data, data + n);
    return true;
  }
};

// The home directory must match the one Session::Go passes, because SetDefaults takes it in.
Bytes Defaults() {
  config::ConfigRecord r;
  config::SetDefaults(&r, "/h/");
  auto a = r.ToBytes();
  return Bytes(a.begin(), a.end());
}

// A record with a byte pattern in every byte, reserved bytes included, and
// the given words.
Bytes Patterned(uint16_t failure_action = 2) {
  Bytes b = Defaults();
  // The value changes from byte to byte, so a reserved byte that was lost, zeroed or moved would
  // show up in a comparison.
  for (size_t i = config::offset::kReserved; i < config::offset::kLogModemResponses; ++i)
    b[i] = uint8_t(0xA0 + i % 16);
  b[config::offset::kHudsonBoard + 3] = 0x77;  // a leftover past a text
  bytes::PutU16(&b[config::offset::kFailureAction], failure_action);
  bytes::PutU16(&b[config::offset::kLevelChanges], 0x0100);  // a bit without a box
  return b;
}

// One run of the program with its terminal and store. The store points at this object's own
// terminal, so a Session must not be copied. Set the file and queue the input before Go.
struct Session {
  tui::ScriptedTerminal term;
  MemoryStore store;
  Bytes record;
  bool changed_at_end = false;

  Session() { store.term = &term; }
  void Keys(std::initializer_list<uint16_t> keys) {
    for (uint16_t k : keys) term.PushKey(k);
  }
  void Text(const std::string& s) { term.PushText(s); }
  void Go() {
    ConfigChanged = false;
    ConfigApplication app(&term, &store, "/h/");
    app.StartUp();
    app.Run();
    // The record is copied out while the application still exists, so tests can check what it held
    // in memory apart from what reached the file.
    auto a = app.ConfigRecord.ToBytes();
    record.assign(a.begin(), a.end());
    changed_at_end = ConfigChanged;
  }
  // The last of 25 rows, where the hints appear.
  std::string StatusRow() const { return term.Row(24); }
};

TEST(ConfigApplicationTest, NoFileCreatesDefaultsAfterTheNotice) {
  Session s;
  // Enter closes the notice and Alt-X quits. No question follows, because saving the defaults left
  // ConfigChanged false.
  s.Keys({tui::key::kEnter, tui::key::kAltX});
  s.Go();
  EXPECT_TRUE(s.term.EverShowed("CALPRV.CFG does not exist!"));
  EXPECT_TRUE(s.store.notice_before_write);
  ASSERT_TRUE(s.store.file);
  EXPECT_EQ(*s.store.file, Defaults());
  EXPECT_EQ(s.store.writes, 1);
  EXPECT_FALSE(s.term.EverShowed("Save changes?"));
  EXPECT_EQ(s.term.pending(), 0u);
}

TEST(ConfigApplicationTest, ConvertsAVersion1File) {
  Session s;
  // 315 is the length that LoadConfig recognizes as version 1.
  Bytes v1(315, 0);
  config::ConfigRecordV1 old;
  old.ModemInit.assign_clean("ATZ");
  old.BusyResponse.assign_clean("BUSY!");
  old.WarnOnFailure = 1;
  old.ComPort.assign_clean("2");
  old.Write(v1.data());
  s.store.file = v1;
  // Esc closes the notice but does not call off the conversion: LoadConfig ignores how the box was
  // closed.
  s.Keys({tui::key::kEsc, tui::key::kAltX});
  s.Go();
  EXPECT_TRUE(s.term.EverShowed("This will now be converted into the"));
  EXPECT_TRUE(s.store.notice_before_write);
  config::ConfigRecord want;
  // The expected bytes come from the same conversion function, so this checks the path through
  // LoadConfig and not the field mapping.
  config::ConvertConfigV1(old, &want);
  auto w = want.ToBytes();
  EXPECT_EQ(*s.store.file, Bytes(w.begin(), w.end()));
}

TEST(ConfigApplicationTest, Version1FileThatFailsToReadIsNotConverted) {
  Session s;
  s.store.file = Bytes(315, 'x');
  s.store.fail_read = true;
  // One Enter for the conversion notice, one for the read error, then the quit.
  s.Keys({tui::key::kEnter, tui::key::kEnter, tui::key::kAltX});
  s.Go();
  EXPECT_TRUE(s.term.EverShowed("Your existing CALPRV.CFG file is in"));
  EXPECT_TRUE(s.term.EverShowed("Could not read from CALPRV.CFG"));
  EXPECT_EQ(s.store.writes, 0);
  EXPECT_EQ(*s.store.file, Bytes(315, 'x'));
  // The record still has the constructor's zeros; none of the bytes that were read got into it.
  EXPECT_EQ(s.record, Bytes(596, 0));
}

// A cut file: what it holds whole, field by field, is kept; the fields past
// the cut (and one cut in two) get their defaults; the box names the byte it
// ends at and the settings reset; nothing is written.
TEST(ConfigApplicationTest, ShortFilesKeepWhatWasReadAndTheRestIsTheDefaults) {
  const struct {
    size_t size;
    size_t kept;  // the record's bytes taken from the file
    const char* reset;
  } cases[] = {
      {0, 0, "Modem, International, Failure and Logging"},
      {316, config::offset::kMessageBaseKind, "Failure and Logging"},
      {config::offset::kLevelChanges, config::offset::kLevelChanges, "Failure and Logging"},
      {595, config::offset::kLogFileName, "Logging"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    Session s;
    Bytes file = Patterned();
    for (size_t i = 0; i < config::offset::kReserved; ++i) file[i] = uint8_t('A' + i % 26);
    file.resize(c.size);
    s.store.file = file;
    s.Keys({tui::key::kEnter, tui::key::kAltX});
    s.Go();
    EXPECT_TRUE(s.term.EverShowed("Could not read from CALPRV.CFG"));
    EXPECT_TRUE(s.term.EverShowed("The file ends at byte " + std::to_string(c.size) + " of 596."));
    EXPECT_TRUE(s.term.EverShowed(std::string("Defaults in: ") + c.reset + " settings."));
    EXPECT_EQ(s.store.writes, 0);
    Bytes want = Defaults();
    std::copy_n(file.begin(), c.kept, want.begin());
    EXPECT_EQ(s.record, want);
    EXPECT_FALSE(s.term.EverShowed("Save changes?"));
  }
}

// A file that is there but may not be written: never "does not exist", the
// reason in the box, its own settings shown, the file kept.
TEST(ConfigApplicationTest, ReadOnlyFileShowsItsSettingsAndIsKept) {
  Session s;
  s.store.file = Patterned();
  s.store.writable = false;
  s.Keys({tui::key::kEnter, tui::key::kAltX});
  s.Go();
  EXPECT_FALSE(s.term.EverShowed("CALPRV.CFG does not exist!"));
  EXPECT_TRUE(s.term.EverShowed("Could not write to /h/CALPRV.CFG: Permission denied"));
  EXPECT_EQ(*s.store.file, Patterned());
  EXPECT_EQ(s.record, Patterned());
  EXPECT_EQ(s.store.writes, 0);
  EXPECT_FALSE(s.term.EverShowed("Save changes?"));
}

TEST(ConfigApplicationTest, ModemDialogEditsItsSliceOnly) {
  Session s;
  s.store.file = Patterned();
  // Alt-S M opens the Modem dialog with the focus on the COM port.
  s.Keys({Alt('s'), 'm', '5', '6', tui::key::kTab, 'A', 'T', 'Z', tui::key::kEnter,
          tui::key::kAltX, tui::key::kEnter});
  s.Go();
  EXPECT_TRUE(s.term.EverShowed("Save changes?"));
  // The expected record is the loaded one with just the edited bytes replaced, so damage to a
  // neighbouring field would fail the test. The port holds one character, which is why the '6'
  // leaves no trace.
  Bytes want = Patterned();
  want[config::offset::kComPort + 1] = '5';
  // Texts are stored as a length byte followed by the characters: 3, then A, T, Z in bytes 1 to 3.
  // Bytes behind the new text keep their old values.
  want[config::offset::kModemInit] = 3;
  want[1] = 'A';
  want[2] = 'T';
  want[3] = 'Z';
  EXPECT_EQ(*s.store.file, want);
  EXPECT_EQ(s.store.writes, 1);
  EXPECT_FALSE(s.changed_at_end);
}

TEST(ConfigApplicationTest, CancelEscAndCloseBoxChangeNothing) {
  Session s;
  s.store.file = Patterned();
  // Three ways out of a dialog follow, each after keys that would have changed something: Esc, the
  // Cancel button and the close box.
  s.Keys({Alt('s'), 'm', '9', tui::key::kTab, 'x', tui::key::kEsc});
  // Cancel is the stop before the last (the radio group holding the focus).
  s.Keys({Alt('s'), 'f', tui::key::kUp, tui::key::kShiftTab, tui::key::kEnter});
  s.term.PushClick(21 + 3, 1 + 1);  // nothing open: a click on the desktop
  s.Keys({Alt('s'), 'l', 'q'});
  s.term.PushClick(17 + 3, 1 + 5);  // the Logging dialog's close box
  s.Keys({tui::key::kAltX});
  s.Go();
  EXPECT_EQ(s.store.writes, 0);
  EXPECT_EQ(s.record, Patterned());
  EXPECT_FALSE(s.term.EverShowed("Save changes?"));
  // An empty queue shows that Alt-X ended the run; a question about saving would have been left
  // waiting for a key.
  EXPECT_EQ(s.term.pending(), 0u);
}

TEST(ConfigApplicationTest, QuitQuestion) {
  // Esc keeps the program running; No then ends it without writing.
  Session s;
  s.store.file = Patterned();
  // Enter accepts the dialog unedited, which is enough to bring up the question on Alt-X.
  s.Keys({Alt('s'), 'l', tui::key::kEnter, tui::key::kAltX, tui::key::kEsc});
  s.Keys({Alt('s'), 'l', tui::key::kEnter});  // still running: the dialog opens again
  s.Keys({tui::key::kAltX, 'n'});
  s.Keys({Alt('s'), 'l'});  // never reached
  s.Go();
  EXPECT_EQ(s.store.writes, 0);
  // The two keys are the last Alt-S and 'l': the program had ended at No.
  EXPECT_EQ(s.term.pending(), 2u);
  EXPECT_EQ(*s.store.file, Patterned());
}

TEST(ConfigApplicationTest, QuitQuestionFocusAndHints) {
  Session s;
  s.store.file = Patterned();
  s.Keys({Alt('s'), 'l', tui::key::kEnter, tui::key::kAltX});
  s.Go();  // ends while the question is open
  // The question opens with the focus on Yes, so its hint is shown without a key being pressed.
  EXPECT_TRUE(s.term.EverShowed("Save changes and close dialog box"));
  EXPECT_EQ(s.store.writes, 0);
  Session t;
  t.store.file = Patterned();
  // Tab moves the focus on to No, and the status line follows.
  t.Keys({Alt('s'), 'l', tui::key::kEnter, tui::key::kAltX, tui::key::kTab});
  t.Go();
  EXPECT_NE(t.StatusRow().find("Close dialog box and abandon all changes"), std::string::npos);
}

TEST(ConfigApplicationTest, FailureActionWithoutAChoiceSurvivesOK) {
  Session s;
  // 5 matches none of the radio buttons. Accepting the dialog must write it back as it was, not
  // replace it with the first choice.
  s.store.file = Patterned(5);
  s.Keys({Alt('s'), 'f', tui::key::kEnter, tui::key::kAltX, 'y'});
  s.Go();
  EXPECT_EQ(s.store.writes, 1);
  EXPECT_EQ(*s.store.file, Patterned(5));
}

TEST(ConfigApplicationTest, FailureHintFollowsTheCursor) {
  Session s;
  s.store.file = Patterned(0);
  // The script stops with the dialog open, so the status row still shows the hint of the choice
  // under the cursor.
  s.Keys({Alt('s'), 'f'});
  s.Go();
  EXPECT_NE(s.StatusRow().find("Do nothing if the user fails the Callprover"), std::string::npos);
  Session t;
  t.store.file = Patterned(0);
  t.Keys({Alt('s'), 'f', tui::key::kDown});
  t.Go();
  EXPECT_NE(t.StatusRow().find("Display a warning message if the user fails the check"),
            std::string::npos);
}

TEST(ConfigApplicationTest, FailureDialogStoresTheGroups) {
  Session s;
  s.store.file = Patterned(2);
  // Success only (plus the carried bit 8), Leave message, JAM, Warning.
  s.Keys({Alt('s'), 'f', Alt('s'), Alt('l'), Alt('j'), Alt('w'), tui::key::kEnter,
          tui::key::kAltX, 'y'});
  s.Go();
  Bytes want = Patterned(1);
  // 0x0100 was in the file and has no box of its own; ticking Success adds 0x0002, and the two
  // together give 0x0102.
  bytes::PutU16(&want[config::offset::kLevelChanges], 0x0102);
  bytes::PutU16(&want[config::offset::kLeaveMessage], 1);
  bytes::PutU16(&want[config::offset::kMessageBaseKind], 0);
  EXPECT_EQ(*s.store.file, want);
}

TEST(ConfigApplicationTest, InternationalYesIsZeroNoIsOne) {
  Session s;
  s.store.file = Patterned();
  // The stored word runs against the usual sense of a flag: choosing No writes 1.
  s.Keys({Alt('s'), 'i', Alt('n'), tui::key::kEnter, tui::key::kAltX, 'y'});
  s.Go();
  Bytes want = Patterned();
  bytes::PutU16(&want[config::offset::kVerifyInternational], 1);
  EXPECT_EQ(*s.store.file, want);
}

// The file loads, but every write fails: Yes on leaving shows BAD_CONFIG,
// keeps the old content and still ends the program.
struct WriteFails : MemoryStore {
  // Probe still succeeds here, unlike with `writable` set to false, so the record loads normally
  // and the failure comes only on saving.
  bool WriteRecord(const std::string&, const uint8_t*, size_t) override {
    ++writes;
    return false;
  }
};

// A store that tells why: the box gives the file's full name and the reason
// on one line, as a sysop who may not write the home sees it.
struct WriteDenied : MemoryStore {
  bool WriteRecord(const std::string&, const uint8_t*, size_t) override {
    ++writes;
    return false;
  }
  std::string WriteError() const override { return "Permission denied"; }
};

TEST(ConfigApplicationTest, WriteFailureNamesTheFileAndTheReason) {
  tui::ScriptedTerminal term;
  // The casts give the braced list a single element type, without which the loop would not
  // compile.
  for (uint16_t k : {uint16_t(tui::key::kEnter), uint16_t(tui::key::kEnter), tui::key::kAltX}) term.PushKey(k);
  WriteDenied store;  // no CALPRV.CFG yet: NO_CONFIG, then the write fails
  ConfigChanged = false;
  {
    ConfigApplication app(&term, &store, "/var/lib/callprover/");
    app.StartUp();
    app.Run();
  }
  EXPECT_TRUE(term.EverShowed("Could not write to /var/lib/callprover/CALPRV.CFG: Permission denied"));
  // A single attempt: the failed save is not tried again on quitting, as ConfigChanged is already
  // false.
  EXPECT_EQ(store.writes, 1);
  EXPECT_EQ(term.pending(), 0u);
}

TEST(ConfigApplicationTest, SaveFailureShowsBadConfigAndEnds) {
  tui::ScriptedTerminal term;
  // In order: open the Logging dialog, press a key in it, accept, quit, answer Yes, close the
  // error box. The last Alt-S is there to be left over.
  for (uint16_t k : {Alt('s'), uint16_t('l'), uint16_t(' '), uint16_t(tui::key::kEnter),
                     tui::key::kAltX, uint16_t('y'), uint16_t(tui::key::kEnter), Alt('s')})
    term.PushKey(k);
  WriteFails store;
  store.file = Patterned();
  ConfigChanged = false;
  {
    ConfigApplication app(&term, &store, "/h/");
    app.StartUp();
    app.Run();
  }
  EXPECT_TRUE(term.EverShowed("Could not write to /h/CALPRV.CFG"));
  EXPECT_EQ(store.writes, 1);
  EXPECT_EQ(*store.file, Patterned());
  EXPECT_FALSE(ConfigChanged);
  EXPECT_EQ(term.pending(), 1u);  // ended after the notice: Alt-S was never read
}

TEST(ConfigApplicationTest, MenusByKeyboardAndMouse) {
  {
    Session s;
    s.store.file = Patterned();
    // Opening the menu selects its first entry, so the hint is the one for About. Row 4 has Exit:
    // the entries start at row 2, and the separator takes row 3.
    s.Keys({tui::key::kAltSpace});
    s.Go();
    EXPECT_NE(s.StatusRow().find("About Callprover v2.0"), std::string::npos);
    EXPECT_NE(s.term.Row(4).find("Alt-X"), std::string::npos);
  }
  {
    Session s;
    s.store.file = Patterned();
    // F10 goes to the menu bar without opening a menu, so the hint is that of the menu title.
    s.Keys({tui::key::kF10});
    s.Go();
    EXPECT_NE(s.StatusRow().find("About Callprover, or Exit"), std::string::npos);
  }
  {
    Session s;  // F10, Right, Enter, Down, Enter: Failure
    s.store.file = Patterned();
    s.Keys({tui::key::kF10, tui::key::kRight, tui::key::kEnter, tui::key::kDown,
            tui::key::kEnter});
    s.Go();
    EXPECT_NE(s.term.Row(3).find("Failure Settings"), std::string::npos);
  }
  {
    Session s;  // mouse: Settings, then International
    s.store.file = Patterned();
    // The first click opens Settings from the top row. Its entries start at row 2, so row 4 is the
    // third one, International.
    s.term.PushClick(6, 0);
    s.term.PushClick(8, 4);
    s.Go();
    EXPECT_NE(s.term.Row(5).find("International Settings"), std::string::npos);
    EXPECT_NE(s.term.Row(8).find("\"Are you calling from within"), std::string::npos);
  }
  {
    Session s;  // about box by the menu, closed by its button
    s.store.file = Patterned();
    s.Keys({tui::key::kAltSpace, tui::key::kEnter});
    s.term.PushClick(20 + 13 + 4, 1 + 4 + 12);
    s.Keys({tui::key::kAltX});
    s.Go();
    EXPECT_TRUE(s.term.EverShowed("Callprover v2.0"));
    EXPECT_EQ(s.term.pending(), 0u);
  }
}

// The real file layer in a directory of its own.
class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the finished name into this buffer, so it has to be a writable array.
    char tmpl[] = "/tmp/cfgapp_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // The application joins directory and file name without adding a slash, so it must be here.
    dir_ = std::string(tmpl) + "/";
  }
  void TearDown() override {
    // The environment belongs to the whole process; left set, the variable would carry over into
    // later tests.
    unsetenv("CALPRV_FAIL_WRITES");
    std::filesystem::remove_all(dir_);
  }
  void WriteFile(const Bytes& b) {
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before the program under test opens it.
    std::ofstream(dir_ + "CALPRV.CFG", std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }
  Bytes ReadFile() {
    std::ifstream in(dir_ + "CALPRV.CFG", std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  void Run(tui::ScriptedTerminal& term) {
    FileConfigStore store;
    ConfigChanged = false;
    ConfigApplication app(&term, &store, dir_);
    app.StartUp();
    app.Run();
  }
  std::string dir_;
};

// A new file is the defaults; a longer one keeps what it held past the
// record through a save.
TEST_F(ConfigFileTest, NewFileThenLongFileKeepsItsTailThroughASave) {
  tui::ScriptedTerminal term;
  term.PushKey(tui::key::kEnter);
  Run(term);
  Bytes b = ReadFile();
  config::ConfigRecord r;
  config::SetDefaults(&r, dir_);
  auto d = r.ToBytes();
  EXPECT_EQ(b, Bytes(d.begin(), d.end()));

  Bytes longer = b;
  longer.resize(1000, 0x55);
  WriteFile(longer);
  tui::ScriptedTerminal t2;
  for (uint16_t k : {Alt('s'), uint16_t('l'), uint16_t(tui::key::kEnter), tui::key::kAltX,
                     uint16_t('y')})
    t2.PushKey(k);
  Run(t2);
  EXPECT_FALSE(t2.EverShowed("CALPRV.CFG does not exist!"));
  EXPECT_FALSE(t2.EverShowed("Could not"));
  EXPECT_TRUE(t2.EverShowed("Save changes?"));
  EXPECT_EQ(ReadFile(), longer);
}

TEST_F(ConfigFileTest, FullDiskKeepsTheOldContent) {
  Bytes old = Patterned();
  WriteFile(old);
  // Has to be set before the run; it makes the real store's write in this directory fail as on a
  // full disk.
  setenv("CALPRV_FAIL_WRITES", (dir_ + ":100").c_str(), 1);
  tui::ScriptedTerminal term;
  for (uint16_t k : {Alt('s'), uint16_t('l'), uint16_t('x'), uint16_t(tui::key::kEnter),
                     tui::key::kAltX, uint16_t('y'), uint16_t(tui::key::kEnter)})
    term.PushKey(k);
  Run(term);
  // The box names the file and the reason.
  EXPECT_TRUE(term.EverShowed("Could not write to " + dir_ + "CALPRV.CFG:"));
  EXPECT_TRUE(term.EverShowed("No space left on device"));
  EXPECT_EQ(ReadFile(), old);
  // CALPRV.CFG is the one entry left, so the failed write leaves no partial or temporary file
  // behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

}  // namespace
}  // namespace cfgapp
