/*
 * Drives the application through a scripted terminal: a test queues keys and clicks, lets Run or
 * ExecView consume them, then checks the recorded commands and the last screen drawn. When the
 * script is empty the terminal reports that it has gone, which ends the loop, so a test needs no
 * Quit of its own. The last tests work on dialogs, one of them without an application.
 */
#include "tui/application.h"

#include <gtest/gtest.h>

#include "tui/commands.h"
#include "tui/keys.h"
#include "tui/message_box.h"
#include "tui/scripted_terminal.h"

namespace tui {
namespace {

// Clear of the numbers in tui/commands.h, so that none of them closes a dialog or quits.
constexpr uint16_t cmOne = 100, cmTwo = 101, cmThree = 102;

// A small application that records the commands it gets and names them in
// its hints.
class Recorder : public Application {
 public:
  using Application::Application;
  std::vector<uint16_t> commands;

  void HandleEvent(Event& ev) override {
    // Recorded before the base handler runs, since that clears the event on Quit and Menu.
    if (ev.kind == EventKind::kCommand) commands.push_back(ev.command);
    Application::HandleEvent(ev);
  }

 protected:
  // Titles and items have distinct help numbers, and Hint prints the current one, so the status
  // line shows which is highlighted.
  std::unique_ptr<MenuBar> InitMenuBar(Rect r) override {
    return std::make_unique<MenuBar>(
        r, std::vector<Menu>{{"~\xF0~", 1, {{"~O~ne", "", 0, cmOne, 11}, {"", "", 0, 0, 0},
                                            {"E~x~it", "Alt-X", key::kAltX, cmQuit, 13}}},
                             {"~F~ile", 2, {{"~T~wo", "", 0, cmTwo, 21},
                                            {"T~h~ree", "", 0, cmThree, 22}}}});
  }
  std::unique_ptr<StatusLine> InitStatusLine(Rect r) override {
    struct Hints : StatusLine {
      using StatusLine::StatusLine;
      std::string Hint(uint16_t h) const override { return "hint " + std::to_string(h); }
    };
    return std::make_unique<Hints>(
        r, std::vector<StatusItem>{{"~Alt-X~ Exit", key::kAltX, cmQuit},
                                   {"~F10~ Menu", key::kF10, cmMenu}});
  }
};

// The terminal is declared first because the application keeps a pointer to it and must be
// destroyed before it.
struct Fixture {
  ScriptedTerminal term;
  Recorder app{&term};
  Fixture() { app.InitScreen(); }
  void Keys(std::initializer_list<uint16_t> keys) {
    for (uint16_t k : keys) term.PushKey(k);
  }
};

TEST(ApplicationTest, MenusByKeyboard) {
  // F10 leaves a cmMenu in the record because the status line turns it into a command that reaches
  // HandleEvent. Alt with a title's letter opens the menu inside Run and records nothing until an
  // item is chosen.
  struct Case {
    const char* name;
    std::vector<uint16_t> keys;
    std::vector<uint16_t> want;
  } cases[] = {
      {"Alt-Space and a hot letter", {key::kAltSpace, 'o'}, {cmOne}},
      {"Alt and a title, then Enter", {key::Alt('f'), key::kEnter}, {cmTwo}},
      {"F10 moves along the bar", {key::kF10, key::kRight, key::kDown, key::kDown, key::kEnter},
       {cmMenu, cmThree}},
      {"Down skips the separator", {key::kAltSpace, key::kDown, key::kEnter}, {cmQuit}},
      {"Esc closes the menu", {key::kAltSpace, key::kEsc, 'o'}, {}},
      {"an item's key from within the menu", {key::Alt('f'), key::kAltX}, {cmQuit}},
  };
  for (const Case& c : cases) {
    // A new fixture for each case: once a script has run out the application stays terminated, and
    // Run would return at once.
    Fixture f;
    for (uint16_t k : c.keys) f.term.PushKey(k);
    f.app.Run();
    EXPECT_EQ(f.app.commands, c.want) << c.name;
  }
}

TEST(ApplicationTest, QuitEndsTheRunAndTheStatusLineShowsHints) {
  Fixture f;
  f.Keys({key::kF10});
  f.app.Run();
  // Run redraws before it reads, so the last screen already shows the effect of the last key. Hint
  // 1 is the help number of the first title.
  EXPECT_EQ(f.term.Row(24).substr(0, 30), " Alt-X Exit  F10 Menu \xB3 hint 1");
  // Column 1 is the A of "Alt-X", inside the tildes and so in the hot colour; column 8 is the x of
  // "Exit", outside them.
  EXPECT_EQ(f.term.screen().At(1, 24)->attr, 0x74);
  EXPECT_EQ(f.term.screen().At(8, 24)->attr, 0x70);
  EXPECT_EQ(f.term.screen().At(2, 0)->ch, 0xF0);
  EXPECT_EQ(f.term.screen().At(2, 0)->attr, 0x24);  // the highlighted title's hot letter
  Fixture g;
  g.Keys({key::Alt('f'), key::kDown});
  g.app.Run();
  EXPECT_NE(g.term.Row(24).find("hint 22"), std::string::npos);
  // The drop-down starts one column left of its title's rectangle, so that
  // its corner stands under the blank before the title ("File" at 5, the
  // corner at 4); the chosen item in 0x20.
  EXPECT_EQ(g.term.screen().At(4, 1)->ch, 0xDA);
  // Row 1 is the box's top edge and row 2 \"Two\", so \"Three\" is on row 3, its T at column 6 and
  // its hot h at 7.
  EXPECT_EQ(g.term.screen().At(7, 3)->ch, 'h');
  EXPECT_EQ(g.term.screen().At(7, 3)->attr, 0x24);
  EXPECT_EQ(g.term.screen().At(6, 3)->attr, 0x20);
  // The first title's box begins at the screen's left edge.
  Fixture m;
  m.Keys({key::kAltSpace});
  m.app.Run();
  EXPECT_EQ(m.term.screen().At(0, 2)->ch, ' ');
  EXPECT_EQ(m.term.screen().At(1, 1)->ch, 0xDA);
  EXPECT_EQ(m.term.screen().At(3, 2)->ch, 'O');
  Fixture h;
  // Alt-X ends Run before F10 is read, which leaves one event pending.
  h.Keys({key::kAltX, key::kF10});
  h.app.Run();
  EXPECT_EQ(h.app.commands, std::vector<uint16_t>{cmQuit});
  EXPECT_EQ(h.term.pending(), 1u);
}

TEST(ApplicationTest, MenusByMouse) {
  Fixture f;
  f.term.PushClick(6, 0);  // "File"
  f.term.PushClick(8, 3);  // its second item
  f.term.PushClick(2, 0);  // the 0xF0 menu
  f.term.PushClick(50, 10);  // outside: closes
  // This click reaches the status line only because the one before closed the menu: in menu mode
  // GetEvent translates nothing.
  f.term.PushClick(2, 24);  // the status line's Alt-X
  f.app.Run();
  EXPECT_EQ(f.app.commands, (std::vector<uint16_t>{cmThree, cmQuit}));
}

TEST(ApplicationTest, ModalDialogGetsTheEventsAndIgnoresOtherCommands) {
  Fixture f;
  Dialog d({10, 5, 40, 12}, "D");
  d.Make<Button>(Rect{3, 3, 13, 5}, "~Y~es", cmYes, false);
  auto* no = d.Make<Button>(Rect{15, 3, 25, 5}, "~N~o", cmNo, false);
  d.Focus(no);
  // The status line turns F10 and Alt-X into cmMenu and cmQuit, which the dialog drops; Enter then
  // presses the focused No.
  f.Keys({key::kF10, key::kAltX, key::kEnter});
  EXPECT_EQ(f.app.ExecView(&d), cmNo);
  EXPECT_TRUE(f.term.EverShowed("D"));
  // The terminal going away ends a dialog with Cancel.
  Dialog e({10, 5, 40, 12}, "E");
  // The script is used up, so the first event read is the terminal going away.
  EXPECT_EQ(f.app.ExecView(&e), cmCancel);
  EXPECT_TRUE(f.app.terminated());
}

}  // namespace
}  // namespace tui

namespace tui {
namespace {

TEST(MessageBoxTest, CentredWithItsButtons) {
  // 23 is the desktop's height on a 25-row screen, without the two bars.
  auto d = MakeMessageBox(80, 23, "Really?", kMfConfirmation | kMfYesButton | kMfNoButton |
                                                 kMfCancelButton);
  EXPECT_EQ(d->title(), "Confirm");
  EXPECT_EQ(d->bounds().ax, 20);
  EXPECT_EQ(d->bounds().ay, 7);
  ASSERT_EQ(d->count(), 4u);
  auto* yes = dynamic_cast<Button*>(d->At(1));
  ASSERT_NE(yes, nullptr);
  EXPECT_EQ(d->focused(), yes);
  EXPECT_EQ(yes->bounds().ax, 3);
  // A plain letter is enough here: the focused Yes lets it pass, and the hot-key round finds No.
  Event ev = Event::Key('n');
  d->HandleEvent(ev, {0, 1, 80, 24});
  EXPECT_EQ(d->end_command(), cmNo);
}

}  // namespace
}  // namespace tui
