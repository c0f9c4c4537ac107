// The devices behind the FOSSIL ports (internal to the FOSSIL layer).
//
// A Device is one line as the layer's port code sees it: a descriptor to
// poll for input, non-blocking reads and writes, the carrier, DTR. The port
// code (fossil.cc) adds the transmit buffer, its drain thread and the
// read-ahead buffer on top, the same for every kind.
//
// Threads: Write and Cancel are called by the port's drain thread, all
// other members by the main flow. Implementations keep their shared state
// (the "line gone" flag) atomic.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "os/clock.h"
#include "port/fossil.h"

namespace fossil {

class Device {
 public:
  virtual ~Device() = default;

  // Descriptor that becomes readable when input (or a hang-up) waits; -1
  // when there is none.
  virtual int InputFd() const = 0;
  // Descriptor to wait on for room to write; -1 when writes never block.
  virtual int OutputFd() const = 0;

  // Non-blocking. > 0: bytes taken; 0: no room now; -1: the line is gone.
  virtual ssize_t Write(const uint8_t* data, size_t n) = 0;
  // Non-blocking. > 0: bytes read; 0: nothing waiting; -1: the line is gone
  // (end of input, hang-up, reset).
  virtual ssize_t Read(uint8_t* data, size_t n) = 0;

  // The line is connected, tested now (DCD, the peer still there).
  virtual bool Carrier() = 0;
  // The descriptor itself is finished (end of input, hang-up, shut down):
  // nothing more can ever be read or written.
  virtual bool Gone() const = 0;

  virtual void SetDtr(bool raise) = 0;

  // True for a device that takes command lines (a modem of its own): each
  // line leaves the transmit buffer as soon as its CR is queued, not after
  // the gather time.
  virtual bool TakesCommandLines() const { return false; }

  // Makes a Write that is waiting return soon (used before the drain thread
  // is joined).
  virtual void Cancel() {}

  // Lines for the door's log, given once each (fossil.h: TakeLineNotes).
  // Any thread.
  virtual std::vector<std::string> TakeNotes() { return {}; }
  // The voice prompt for the next answered call (fossil.h); false for a
  // line that has no audio.
  virtual bool SetVoicePrompt(std::shared_ptr<const std::vector<int16_t>>, int) { return false; }
  // The voice prompt made only for a call that needs it (fossil.h).
  virtual bool SetVoicePromptMaker(fossil::VoicePromptMaker, int) { return false; }

  // Restores the settings found at opening and releases what was opened.
  virtual void Close() = 0;
};

// The device named by a FOSSIL_COM<n> value (see fossil.h); nullptr when it
// cannot be opened.
std::unique_ptr<Device> OpenDevice(const std::string& binding);

// The kinds, one file each.
std::unique_ptr<Device> OpenTerminalDevice(const std::string& path);  // fossil_tty.cc
std::unique_ptr<Device> OpenFdDevice(int fd);                         // fossil_fd.cc
// fd:N with the telnet protocol on it; `negotiate` sends the door's own
// option requests and answers the client's.
std::unique_ptr<Device> OpenTelnetDevice(int fd, bool negotiate);     // fossil_telnet.cc
// The telnet layer of OpenTelnetDevice over any line (for tests).
std::unique_ptr<Device> TelnetOver(std::unique_ptr<Device> line, bool negotiate);
std::unique_ptr<Device> OpenStdioDevice();                            // fossil_stdio.cc
std::unique_ptr<Device> OpenSimDevice(const std::string& reply);      // fossil_sim.cc
// The same taking its dial's reply time on `clock` (the other on SteadyClock).
std::unique_ptr<Device> OpenSimDevice(const std::string& reply, platform::Clock& clock);
// Kinds of the rooms above this one (the SIP line) join the table through
// AddDeviceKind (fossil_kinds.h).

}  // namespace fossil
