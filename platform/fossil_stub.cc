// Placeholder until the FOSSIL layer lands: no port can be taken.
#include "platform/fossil.h"

namespace fossil {
// Reports a timeout without waiting, so a caller learns that the byte was not sent.
uint16_t TransmitWait(uint8_t, uint8_t) { return kStatusTimeout; }
uint16_t ReceiveWait(uint8_t) { return 0; }
uint16_t Status(uint8_t) { return 0; }
uint16_t Initialize(uint8_t) { return 0; }
void Deinitialize(uint8_t) {}
void SetDtr(uint8_t, bool) {}
// The high byte holds the ticks per second: the value is 0x1200, and shifting it right by 8 gives
// 18.
uint16_t TimerTickParams() { return 18 << 8; }
void FlushOutput(uint8_t) {}
void PurgeOutput(uint8_t) {}
void PurgeInput(uint8_t) {}
uint16_t PeekAhead(uint8_t) { return kPeekNone; }
void Watchdog(uint8_t, bool) {}
bool ReceiveTimed(uint8_t, uint8_t*, int) { return false; }
void WaitForInput(uint8_t, int, int) {}
void InstallTickHandler(void (*)()) {}
void RestoreTickHandler() {}
TickLock::TickLock() {}
TickLock::~TickLock() {}
}  // namespace fossil
