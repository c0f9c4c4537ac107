// Real SIP peers for the tests and benchmarks, on loopback: Debian's
// kamailio as the provider (digest authentication, a user location table,
// scripted final responses for some numbers) and baresip as the lines.
// Each runs from a config written into the caller's temporary directory,
// on ports the kernel called free, and is stopped by its own process id.
//
// Every peer listens on 127.0.0.1 only (baresip's net_interface too), so
// the tests pass where loopback is the only interface.
//
// The provider's numbers:
//   100            100 Trying, and nothing after it
//   600            600 Busy Everywhere
//   480            480 with Reason: Q.850;cause=17 (user busy)
//   4800           480 without a Reason
//   4801           180 Ringing, then 480 without a Reason (a ring the network ends)
//   4819           480 with Reason: Q.850;cause=19 (no answer from the user)
//   484, 503, 603  those responses
//   302, 305       that redirect, to ProviderOptions::redirect_to
//   407            a challenge in the realm "stranger.example", before any other
//   anything else  the registered line of that name, else 404
// Requests from user "door" are challenged (407; REGISTER 401) against
// the password given. Each request is logged as
//   REQ <method> <request-URI user> from <From user> over <udp|tcp>
// so a test reads from the provider's own record which protocol carried it;
// an INVITE it takes as authenticated is logged "ANSWER " and the
// Proxy-Authorization that answered (never a password: the digest).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sippeers {

using Duration = std::chrono::milliseconds;

// A port free on 127.0.0.1 for UDP and TCP, and with `run` - 1 more free
// after it (baresip takes its TLS port next to its SIP port).
int FreePort(int run = 1);

// A child process with its standard output and error kept as text.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args, const std::string& dir);
  ~Child();  // SIGTERM to its process group, SIGKILL to what lingers
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Waits until the output holds `text` `count` times.
  bool WaitFor(std::string_view text, Duration timeout, size_t count = 1);
  size_t Count(std::string_view text);
  std::string Output();

 private:
  void Pump();
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread pump_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_;
};

struct ProviderOptions {
  bool udp = true;          // listen on UDP as well as on TCP
  std::string realm;        // of its challenges; empty: the request's domain (127.0.0.1)
  std::string redirect_to;  // the Contact of its 302 and 305
  bool one_time_nonces = false;  // each nonce is taken once (auth's one_time_nonce)
  // With a certificate: it listens on TLS as well (tls_port), with this
  // certificate and key, TLS 1.2 or later (or only up to tls_max, e.g.
  // "TLSv1.1", for a peer too old).
  std::string tls_cert, tls_key, tls_method = "TLSv1.2+";
  bool qop = false;              // its challenges ask for qop=auth
};

class Provider {
 public:
  // `dir` holds its config (a directory of its own in it); users named
  // "door" must know `password`.
  Provider(const std::string& dir, const std::string& password, const ProviderOptions& options = {});
  int port() const { return port_; }
  int tls_port() const { return tls_port_; }
  Child& process() { return *child_; }

 private:
  int port_;
  int tls_port_ = 0;
  std::unique_ptr<Child> child_;
};

// One line: a baresip user agent with account `user`.
class Line {
 public:
  // kAnswerAndRecord answers, and writes what it hears into a WAV file of
  // each call (baresip's sndfile module; see Recordings).
  enum class Mode { kRing, kAnswer, kBusyWhenInCall, kAnswerAndRecord };
  // Registers at `provider_port` (0: no registration). With `dial`, the
  // line calls that URI as soon as it is up (baresip takes commands on
  // standard input only from a terminal). `account_params` are added to
  // the account (";audio_codecs=PCMA" for a line that takes A-law only).
  Line(const std::string& dir, const std::string& user, Mode mode, int provider_port,
       const std::string& dial = "", const std::string& account_params = "");
  int port() const { return port_; }
  Child& process() { return *child_; }
  // SIP URI of this line itself, reached directly.
  std::string DirectUri() const;
  // The line has received a request of `method` (CANCEL, BYE, INVITE).
  bool WaitForRequest(std::string_view method, Duration timeout);
  // For kAnswerAndRecord: the WAV files of what the line heard, one a call,
  // oldest first.
  std::vector<std::string> Recordings() const;

 private:
  int port_;
  std::string user_;
  std::string dir_;
  std::unique_ptr<Child> child_;
};

// `d` times CALPRV_TEST_TIMEOUT_SCALE.
Duration Scaled(Duration d);

}  // namespace sippeers
