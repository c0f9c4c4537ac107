// Introduction and consent: the banner above every verification screen, the
// yes/no reader and the first screen, whose text lives in introduction.cc.
#pragma once

#include <string_view>

namespace door {

struct Run;

// The banner: screen cleared in light grey on blue, the title box in rows 2
// to 4, rows 5 to 7 empty.
void ShowBanner(Run& run);

// Shows `question`, waits for Y or N (either case) and returns it in
// capitals. With `drop_type_ahead`, keys typed before the question are
// dropped first, before it shows: a key typed once the question is there is
// never lost, however slow the machine.
char AskYesNo(Run& run, std::string_view question, bool drop_type_ahead);

// The introduction screen and its question; returns only when the caller
// consents.
void ShowIntroduction(Run& run);

}  // namespace door
