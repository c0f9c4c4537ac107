// Placeholder until the serial-line operations land.
#include "door/caller_port.h"
#include "door/exits.h"
#include "door/modem.h"
#include "door/terminal.h"

namespace door {
void OpenCallerPort() {}
void TimerTick() {}
uint16_t IdleSeconds() { return 0; }
void ResetIdleSeconds() {}
uint16_t MinutesLeft() { return 0; }
void SendRemote(std::string_view) {}
void LostCarrier() { ReturnToBbs(); }
// The colours are sent as offsets from the character '0' (48): Colour(7, 0) gives the lead byte,
// then '7' and '0'.
std::string Colour(int fg, int bg) { return std::string{char(0xAA), char(48 + fg), char(48 + bg)}; }
void Show(std::string_view) {}
void ShowPlain(std::string_view) {}
void SetColour(int, int) {}
void ClearScreen() {}
void GotoXY(int, int) {}
bool InputReady() { return false; }
// 13 is the carriage return, so a loop that reads keys until Enter stops at its first key.
uint8_t GetKey() { return 13; }
std::string ReadLine(uint8_t) { return {}; }
void Delay(unsigned) {}
// Both limit screens go straight to Disconnect without showing or logging anything here.
void TimeLimitScreen() { Disconnect(); }
void InactivityScreen() { Disconnect(); }
void OpenCheckModem() {}
void SendModem(std::string_view) {}
std::string ReadModemLine(int) { return {}; }
}  // namespace door
