// Asterisk 16 (chan_sip) as a PBX for the tests and benchmarks, on
// loopback: its own config, run, spool and log directories in the caller's
// temporary directory (asterisk -f -C FILE), ports the kernel called free,
// stopped by its own process id.
//
// One account, "door", with the password given (type=friend: its INVITEs
// and its REGISTER are challenged, 401); "plain", the same without a
// password (for benchmarks that compare like with like). Their numbers
// (context "door"):
//   486            Busy(): 486 Busy Here
//   180            rings (180 Ringing) until cancelled
//   4801           rings, then the PBX ends the ring (no answer, 480)
//   403            refused (call rejected: 403 Forbidden, after 100 Trying)
//   200            answers and hangs up after 60 s
//   300            answers and hangs up after 300 s
//   0...           any number beginning with 0 (a caller's telephone):
//                  answers, records what it hears into recording.wav
//                  (Record(), 16-bit 8 kHz) and hangs up after 90 s
//   line           the registered line "line" (no password), rung through
//   anything else  404 Not Found
// Every SIP message it reads or sends is in its log (sipdebug), each
// beginning "<--- SIP read from " or "<--- Transmitting".
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "tools/sippeers/sip_peers.h"

namespace sippeers {

struct PbxOptions {
  // Session timers (RFC 4028) that the PBX asks for in its 200 OK:
  // "" none (it only accepts them), "uas" it refreshes, "uac" we must.
  std::string refresher;
  int session_expires = 90;
  // With a certificate and key: it listens on TLS too (tls_port), and the
  // door's account may use it.
  std::string tls_cert, tls_key;
};

class Pbx {
 public:
  Pbx(const std::string& dir, const std::string& password, const PbxOptions& options = {});
  ~Pbx();
  int port() const { return port_; }
  int tls_port() const { return tls_port_; }
  pid_t pid() const { return child_->pid(); }
  // Waits until the log holds `text` `count` times.
  bool WaitForLog(std::string_view text, Duration timeout, size_t count = 1);
  size_t CountLog(std::string_view text);
  std::string Log();
  // Where the numbers beginning with 0 record (a WAV file, 8 kHz).
  std::string RecordingPath() const { return home_ + "/recording.wav"; }

 private:
  int port_;
  int tls_port_ = 0;
  std::string home_;
  std::unique_ptr<Child> child_;
};

}  // namespace sippeers
