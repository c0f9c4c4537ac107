// What the SIP line needs of TLS beside the stack's own transport (which
// carries every request and refuses a certificate that fails): the CA file
// a binding names, checked at start-up, and, when a TLS connection has
// failed, why, found by a handshake of our own that sends nothing (OpenSSL:
// TLS 1.2 or later, the same CA certificates, the name checked against the
// host).
#pragma once

#include <string>

namespace fossil::sip {

// The certificates of the PEM file `path`, for the stack's CA list. False,
// and `err` says why, when it cannot be read or holds no certificate.
bool ReadCaFile(const std::string& path, std::string* pem, std::string* err);

struct TlsProblem {
  enum Kind {
    kNone,         // the certificate is trusted
    kConnection,   // no connection to look at
    kHandshake,    // no TLS 1.2 (or later) handshake came about
    kCertificate,  // the certificate is not trusted
  } kind = kNone;
  // kCertificate: "self-signed", "signed by an unknown authority",
  // "expired", "not valid yet", "name mismatch", or what else OpenSSL says;
  // otherwise what went wrong.
  std::string why;
};

// What is wrong with a TLS connection to HOST:PORT and the certificate it
// presents. `ca_file` empty: the system's CA store. `host` is a name, an
// IPv4 address or [IPv6]. Bounded by `timeout_ms`.
TlsProblem FindTlsProblem(const std::string& host, int port, const std::string& ca_file, int timeout_ms);

}  // namespace fossil::sip
