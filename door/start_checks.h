// The causes the start-up names after its failure texts, and the check of
// the door's settings (settings/environment_check.h) at start-up.
#pragma once

#include <cstdint>
#include <string>

namespace door {

struct Run;
class Line;

// Why CALPRV.CFG `name` could not be read as a record of `size` bytes:
// missing, another size (both sizes named; 315 bytes is a version 1.x
// file) or the system's reason, each ending "run calpcfg to create or
// convert it".
// `error` is what the read gave.
std::string ConfigFileCause(const std::string& name, size_t size, uint16_t error);

// Every CALPRV_* variable and every FOSSIL_COM<n> value of the environment
// through its rule; the first refused ends the start-up with its message
// (the variable, the value, what is accepted). The bindings of the
// caller's port and of the check modem's are left to their opens, which
// name them after their own failure texts (PortCause).
void CheckSettings(Run& run);

// Why `line` on `port` (0 = COM1) did not open: the binding's rule when it
// refuses the value, else what the device said, else the binding and the
// system's reason as the port layer has them.
std::string PortCause(uint8_t port, Line& line);

}  // namespace door
