// The kinds of telephone number the check line may dial, judged by
// libphonenumber with the metadata the system's package ships: a number is
// read in the board's country (a caller at home) or as an international
// number after the international prefix (a caller abroad), and dialled only
// when it is valid and of a kind the sysop allows. The kinds and the
// setting that names them are settings/dial_limit_settings.h's.
#pragma once

#include <string>
#include <string_view>

#include "settings/dial_limit_settings.h"

namespace door {

using settings::KindBit;
using settings::KindSet;
using settings::NumberKind;
using settings::kDefaultKinds;

// How the log names a kind ("premium rate").
std::string_view KindText(NumberKind kind);

// What the screening made of a number.
struct NumberJudgement {
  bool dial = false;
  NumberKind kind = NumberKind::kUnknown;
  std::string reason;  // why it is not dialled ("premium rate", "too short")
};

// `dial_number` (digits only) judged for a caller at home, read in
// `region`, or for a caller abroad, whose number begins with the digits of
// the international prefix `prefix_digits` and is read after them as an
// international number. A caller at home who dials abroad himself is not
// dialled ("an international number"). With `kinds` holding kUnknown, a
// number libphonenumber cannot place but whose length is possible for its
// country is dialled.
NumberJudgement JudgeNumber(std::string_view dial_number, bool abroad, std::string_view prefix_digits,
                            const std::string& region, KindSet kinds);

// libphonenumber and its metadata loaded now (they are otherwise loaded at
// the first judgement), so that a caller never waits for them; false with
// why when the module cannot be loaded.
bool LoadNumberMetadata(std::string* error);

}  // namespace door
