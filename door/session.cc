#include "door/session.h"

namespace door {

Session& S() {
  // Never destroyed: ExitRoutine and the timer tick use the session at
  // program end, after the destructors of statics made once the exit hook
  // was registered (the session is first used after that) have run.
  static Session* session = new Session;
  return *session;
}

}  // namespace door
