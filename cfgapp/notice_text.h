// A notice that carries a text of its own, longer than the one its table
// gives it: "Could not write to /var/lib/callprover/CALPRV.CFG: Permission
// denied" in the BAD_CONFIG box, for instance. The notice keeps its title,
// its button and its text's left margin; the box grows to the text (wrapped
// into lines of at most 70 characters: after ": " where it comes, else at a
// space or after a '/'), centred across the desktop, with the button moved down and
// centred below the text.
#pragma once

#include <string>
#include <vector>

#include "cfgapp/resources.h"
#include "tui/geometry.h"

namespace cfgapp {

// `text` cut into lines of at most `width` characters; a '\n' in it ends a
// line.
std::vector<std::string> WrapNoticeText(const std::string& text, size_t width);

// `notice` (a table of one static text and its buttons) with `text` in
// place of its static text, laid out for a desktop of `desktop` (desktop
// coordinates, from 0). A short text gives the table's own layout.
DialogDef NoticeWithText(const DialogDef& notice, const std::string& text, tui::Rect desktop);

}  // namespace cfgapp
