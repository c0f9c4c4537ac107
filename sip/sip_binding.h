// The value of a FOSSIL_COM<n> variable that names the SIP device:
//   sip:USER@HOST[:PORT][;transport=udp|tcp|tls][;ca=FILE][;noanswer=SECONDS][;secret=FILE]
//       [;register][;rtp=MIN-MAX]
// and the secret file that holds its password.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fossil::sip {

struct Binding {
  std::string user;
  std::string host;  // a name, an IPv4 address or [IPv6]
  int port = 0;      // 0: the default for the transport
  bool tcp = false;
  // Every request over TLS (1.2 or later), the proxy's certificate checked
  // against the system's CA store, or against the certificates of ca_file.
  bool tls = false;
  std::string ca_file;
  int noanswer_s = 45;
  std::string secret_file;  // empty: no credentials
  bool do_register = false;
  // The UDP ports the call's audio may use (the sysop's firewall); 0, 0:
  // any free port.
  int rtp_min = 0, rtp_max = 0;

  // sip:HOST[:PORT];transport=udp|tcp: the proxy that every request goes
  // to, the registrar, and the domain of dialled numbers.
  std::string DomainUri() const;
  // sip:USER@HOST[:PORT]: our own address of record.
  std::string OwnUri() const;
  // sip:NUMBER@HOST[:PORT];transport=udp|tcp: the request URI of a dial.
  std::string TargetUri(std::string_view number) const;
  // sip:NUMBER@HOST[:PORT]: the dialled number as the To header names it.
  std::string NumberUri(std::string_view number) const;
  // HOST:PORT, the port written out (the transport's default when none
  // is given): the proxy as the log names it.
  std::string PeerName() const;
  // The port a binding without one uses: 5060, 5061 over TLS.
  int DefaultPort() const { return tls ? 5061 : 5060; }
  // ";transport=udp", ";transport=tcp" or ";transport=tls".
  std::string TransportParam() const;
  // True when HOST is a loopback address (the stack then binds loopback only).
  bool LoopbackHost() const;
};

// `text` without the "sip:" prefix. On failure returns nothing and says why
// in `err` (never quoting `text`, which may hold a misplaced password).
std::optional<Binding> ParseBinding(std::string_view text, std::string* err);

// The first line of `path` (without its line end, LF or CR LF) into
// `password`. The file must be a regular file of ours that neither group nor
// others may read or write, and the password must hold no ':', CR or NUL;
// otherwise false and `err` says why (never the file's content).
bool ReadSecret(const std::string& path, std::string* password, std::string* err);

}  // namespace fossil::sip
