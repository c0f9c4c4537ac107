/*
 * Carries out the calls of a door line by handing each to the FOSSIL driver under the number port_
 * refers to, unpacking the driver's packed words where a plain answer is wanted. The tick calls
 * pass no port number, so they don't belong to one line.
 */
#include "door/line.h"

#include "port/fossil.h"
#include "sip/sip_device.h"

namespace door {

bool FossilLine::Open() {
  // Comes before Initialize, so that the sip: kind is known when the port's device is opened.
  fossil::AddSipDeviceKind();
  return fossil::Initialize(port_) == fossil::kInitOk;
}
// No port is passed, so ask right after the failed Open.
std::string FossilLine::OpenFailure() { return fossil::InitializeFailure(); }
void FossilLine::Close() { fossil::Deinitialize(port_); }
uint16_t FossilLine::Send(uint8_t byte) { return fossil::TransmitWait(port_, byte); }
uint16_t FossilLine::Receive() { return fossil::ReceiveWait(port_); }
bool FossilLine::ReceiveTimed(uint8_t* byte, int timeout_ms) { return fossil::ReceiveTimed(port_, byte, timeout_ms); }
// A high byte of 0 means a character waits: 0x0041 gives true, 0xFFFF (nothing there) gives false.
bool FossilLine::ByteWaiting() { return (fossil::PeekAhead(port_) >> 8) == 0; }
uint16_t FossilLine::Status() { return fossil::Status(port_); }
void FossilLine::WaitForInput(int extra_fd, int timeout_ms) { fossil::WaitForInput(port_, extra_fd, timeout_ms); }
void FossilLine::Flush() { fossil::FlushOutput(port_); }
void FossilLine::PurgeOutput() { fossil::PurgeOutput(port_); }
void FossilLine::PurgeInput() { fossil::PurgeInput(port_); }
void FossilLine::SetDtr(bool raise) { fossil::SetDtr(port_, raise); }
std::vector<std::string> FossilLine::TakeNotes() { return fossil::TakeLineNotes(port_); }
bool FossilLine::SetVoicePrompt(std::shared_ptr<const std::vector<int16_t>> pcm8k, int max_seconds) {
  return fossil::SetVoicePrompt(port_, std::move(pcm8k), max_seconds);
}
bool FossilLine::SetVoicePromptMaker(fossil::VoicePromptMaker maker, int max_seconds) {
  return fossil::SetVoicePromptMaker(port_, std::move(maker), max_seconds);
}
void FossilLine::Watchdog(bool enable) { fossil::Watchdog(port_, enable); }
// Ticks a second are in the high byte: 0x121C gives 18.
uint16_t FossilLine::TicksPerSecond() { return uint16_t(fossil::TimerTickParams() >> 8); }
void FossilLine::StartTick(std::function<void()> handler) { fossil::InstallTickHandler(std::move(handler)); }
void FossilLine::StopTick() { fossil::RestoreTickHandler(); }
int FossilLine::TickPeriodMs() { return fossil::TickPeriodMs(); }

}  // namespace door
