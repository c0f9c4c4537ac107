// A certificate authority of the test's own, made with the openssl command
// in the test's temporary directory, and the server certificates a TLS
// peer presents: signed by it (in date, or expired), by another CA, or by
// no one (self-signed). Keys are P-256, made afresh each run.
#pragma once

#include <string>

namespace sippeers {

struct Issued {
  std::string cert;  // PEM files
  std::string key;
};

class TestCa {
 public:
  // Its own directory under `dir`, named for `name`.
  TestCa(const std::string& dir, const std::string& name);
  // The CA's certificate (what a ;ca= file holds).
  const std::string& cert() const { return cert_; }
  // A server certificate for `host` (its common name, and its
  // subjectAltName as DNS and, for an IPv4 address, as IP too), valid now,
  // or `expired` (valid in January 2020 only).
  Issued Issue(const std::string& host, bool expired = false);

  // A certificate for `host` signed by its own key.
  static Issued SelfSigned(const std::string& dir, const std::string& host);

 private:
  std::string dir_;
  std::string cert_, key_;
  int issued_ = 0;
};

}  // namespace sippeers
