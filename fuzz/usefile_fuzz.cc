// CALPRV.USE as the door reads it: any bytes give an empty, a whole or a
// damaged file, never a crash; a whole copy written again reads back the
// same, and a call counted on it is still read back whole.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "door/use_file.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const door::UseFileState state = door::ReadUseBytes(bytes);
  if (state.kind != door::UseFileState::Kind::kWhole) {
    Check(state.kind == door::UseFileState::Kind::kEmpty ? size == 0 : !state.damage.empty());
    return 0;
  }
  const std::string slot = door::EncodeUseSlot(state.sequence, door::EncodeDayUse(state.use));
  const door::UseFileState again = door::ReadUseBytes(slot);
  Check(again.kind == door::UseFileState::Kind::kWhole && again.use == state.use);

  door::DayUse use = state.use;
  const door::UseTime now{1799017200, "2027-01-04"};
  const door::Budgets budgets{.number_calls = 5, .user_calls = 5, .day_calls = 100};
  door::StartDay(&use, now);
  door::SpentBudget(use, budgets, now, "Fuzz Caller", "01212345678", 60);
  door::CountCall(&use, budgets, now, "Fuzz\r\nCaller", "01212345678", 60);
  const std::optional<door::DayUse> counted = door::DecodeDayUse(door::EncodeDayUse(use));
  Check(counted && *counted == use);
  return 0;
}
