#include "door/session.h"

namespace door {

Session& S() {
  static Session session;
  return session;
}

}  // namespace door
