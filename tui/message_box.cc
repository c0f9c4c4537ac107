/*
 * Builds a dialog from a flags word and runs it modally. The low two bits pick the title and the
 * higher bits pick buttons, which appear in the order of kButtons whatever the caller wrote.
 * MakeMessageBox only builds the box, while MessageBox sizes it to the desktop and keeps it alive
 * until ExecView returns.
 */
#include "tui/message_box.h"

#include "tui/commands.h"

namespace tui {

std::unique_ptr<Dialog> MakeMessageBox(int desktop_width, int desktop_height,
                                       const std::string& text, unsigned flags) {
  static const char* const kTitles[] = {"Warning", "Error", "Information", "Confirm"};
  struct ButtonKind {
    unsigned flag;
    const char* title;
    uint16_t command;
  };
  static const ButtonKind kButtons[] = {{kMfYesButton, "~Y~es", cmYes},
                                        {kMfNoButton, "~N~o", cmNo},
                                        {kMfOKButton, "O~K~", cmOK},
                                        {kMfCancelButton, "Cancel", cmCancel}};
  const int w = 40, h = 9;
  int ax = (desktop_width - w) / 2, ay = (desktop_height - h) / 2;
  auto d = std::make_unique<Dialog>(Rect{ax, ay, ax + w, ay + h}, kTitles[flags & 3]);
  d->Make<StaticText>(Rect{3, 2, w - 2, h - 3}, text);
  int count = 0;
  for (const ButtonKind& b : kButtons)
    if (flags & b.flag) ++count;
  // Buttons are 10 wide with gaps of 2, so two take 2 * 12 - 2 = 22 columns and start at (40 - 22)
  // / 2 = 9 and 21.
  int x = (w - (count * 12 - 2)) / 2;
  View* first = nullptr;
  for (const ButtonKind& b : kButtons) {
    if (!(flags & b.flag)) continue;
    View* v = d->Make<Button>(Rect{x, h - 3, x + 10, h - 1}, b.title, b.command, false);
    if (!first) first = v;
    x += 12;
  }
  if (first) d->Focus(first);
  return d;
}

uint16_t MessageBox(Application& app, const std::string& text, unsigned flags) {
  Rect desk = app.DesktopRect();
  auto d = MakeMessageBox(desk.width(), desk.height(), text, flags);
  return app.ExecView(d.get());
}

}  // namespace tui
