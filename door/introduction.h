// Introduction and consent: the banner above every verification screen, the
// yes/no reader and the first screen, whose text lives in introduction.cc.
#pragma once

namespace door {

// The banner: screen cleared in light grey on blue, the title box in rows 2
// to 4, rows 5 to 7 empty.
void ShowBanner();

// Waits for Y or N (either case) and returns it in capitals; keys typed
// ahead are dropped first when `flush_first` is set.
char AskYesNo(bool flush_first);

// The introduction screen and its question; returns only when the caller
// consents.
void ShowIntroduction();

}  // namespace door
