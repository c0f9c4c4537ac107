// The system's random source.
#pragma once

#include <cstdint>
#include <span>

namespace platform {

// Fills `out` from getrandom (the kernel's pool, waiting until it is
// ready); false when the source fails.
bool RandomBytes(std::span<uint8_t> out);

}  // namespace platform
