/*
 * Reads and checks a PEM file of CA certificates, and probes a TLS server to name what stands in
 * the way of a trusted connection. The probe looks the host up and connects, runs a handshake that
 * records the certificate's verdict instead of stopping at it, then turns that verdict into short
 * words. One steady-clock deadline, set when the probe starts, limits the waits of both the
 * connect and the handshake. The socket is a plain descriptor that has to be closed on each way
 * out, while the OpenSSL objects free themselves.
 */
#include "sip/sip_tls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

namespace fossil::sip {
namespace {

// In bytes, 4 * 1024 * 1024 = 4194304. The cap also keeps the size within the int that
// BIO_new_mem_buf takes.
constexpr size_t kMaxCaFile = 4 << 20;

// Takes the oldest entry of OpenSSL's error queue and drops the rest, so that a later call does
// not report a stale error.
std::string OpenSslError() {
  unsigned long e = ERR_get_error();
  if (!e) return "unknown error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

// An empty result means that the certificate passed; FindTlsProblem relies on this. Codes without
// a wording here fall through to OpenSSL's own text.
std::string VerifyProblem(long v) {
  switch (v) {
    case X509_V_OK: return "";
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN: return "self-signed";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED: return "signed by an unknown authority";
    case X509_V_ERR_CERT_HAS_EXPIRED: return "expired";
    case X509_V_ERR_CERT_NOT_YET_VALID: return "not valid yet";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return "name mismatch";
    default: break;
  }
  return X509_verify_cert_error_string(v);
}

// A TCP connection to host:port within the time left, or -1 and `why`.
int Connect(const std::string& host, int port, int64_t deadline_ms, std::string* why) {
  using Clock = std::chrono::steady_clock;
  auto now_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
  };
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list); rc != 0) {
    *why = std::string("cannot look it up: ") + gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  *why = "cannot connect";
  for (addrinfo* a = list; a && fd < 0; a = a->ai_next) {
    // Non-blocking, so that connect() returns at once and the poll below can be cut off by the
    // deadline. The handshake needs the same mode for its own waits.
    int s = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (s < 0) continue;
    if (connect(s, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
      *why = std::string("cannot connect: ") + std::strerror(errno);
      close(s);
      continue;
    }
    pollfd p{s, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    const int64_t left = deadline_ms - now_ms();
    // poll() reports a refused connection as ready too, so only SO_ERROR tells success from
    // failure. The deadline is shared by all addresses; once it has passed, err is still 0 and the
    // reason becomes "no answer".
    if (left <= 0 || poll(&p, 1, int(left)) != 1 || getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err) {
      *why = err ? std::string("cannot connect: ") + std::strerror(err) : "no answer";
      close(s);
      continue;
    }
    fd = s;
  }
  freeaddrinfo(list);
  return fd;
}

}  // namespace

bool ReadCaFile(const std::string& path, std::string* pem, std::string* err) {
  auto fail = [&](const std::string& why) {
    *err = "SIP TLS CA file " + path + ": " + why;
    return false;
  };
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one.
  int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(std::strerror(errno));
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      // close() may change errno, so the reason is saved first.
      int e = errno;
      close(fd);
      return fail(std::strerror(e));
    }
    if (r == 0) break;
    text.append(buf, size_t(r));
    // Tested after each chunk: exactly 4194304 bytes still pass, and an endless source is dropped
    // at most 8192 bytes past the limit.
    if (text.size() > kMaxCaFile) {
      close(fd);
      return fail("larger than 4 MB");
    }
  }
  close(fd);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), int(text.size())), &BIO_free);
  int certs = 0;
  // The certificates are only counted, as the caller gets the text itself. The call that ends the
  // loop leaves an error queued, hence the clearing after it.
  while (X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    X509_free(x);
    ++certs;
  }
  ERR_clear_error();
  if (certs == 0) return fail("holds no PEM certificate");
  *pem = std::move(text);
  return true;
}

TlsProblem FindTlsProblem(const std::string& host, int port, const std::string& ca_file, int timeout_ms) {
  auto problem = [](TlsProblem::Kind kind, std::string why) { return TlsProblem{kind, std::move(why)}; };
  using Clock = std::chrono::steady_clock;
  const int64_t deadline =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count() + timeout_ms;
  std::string name = host;
  const bool v6 = !name.empty() && name.front() == '[';
  // "[::1]" becomes "::1", the form that getaddrinfo and inet_pton accept.
  if (v6) name = name.substr(1, name.size() - 2);
  std::string why;
  int fd = Connect(name, port, deadline, &why);
  if (fd < 0) return problem(TlsProblem::kConnection, why);
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
  if (!ctx || !SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION)) {
    close(fd);
    return problem(TlsProblem::kHandshake, OpenSslError());
  }
  const bool loaded = ca_file.empty() ? SSL_CTX_set_default_verify_paths(ctx.get()) == 1
                                      : SSL_CTX_load_verify_locations(ctx.get(), ca_file.c_str(), nullptr) == 1;
  if (!loaded) {
    close(fd);
    return problem(TlsProblem::kHandshake, "the CA certificates cannot be loaded: " + OpenSslError());
  }
  // The handshake runs to its end whatever the certificate; its verdict is
  // read afterwards. Nothing is sent on the connection after it.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), &SSL_free);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
  unsigned char ip[16];
  // An address is matched against the certificate's IP entries, a name against its DNS names. Only
  // a name is also sent as SNI, which does not allow literal addresses.
  const bool numeric = inet_pton(AF_INET, name.c_str(), ip) == 1 || inet_pton(AF_INET6, name.c_str(), ip) == 1;
  if (numeric) {
    X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str());
  } else {
    X509_VERIFY_PARAM_set1_host(param, name.c_str(), 0);
    SSL_set_tlsext_host_name(ssl.get(), name.c_str());
  }
  // SSL_free does not close a descriptor set this way, so the close(fd) calls stay necessary.
  SSL_set_fd(ssl.get(), fd);
  int rc;
  while ((rc = SSL_connect(ssl.get())) != 1) {
    const int e = SSL_get_error(ssl.get(), rc);
    const int64_t left =
        deadline - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    if ((e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) || left <= 0) {
      close(fd);
      if (left <= 0) return problem(TlsProblem::kHandshake, "no handshake within the time");
      if (long v = SSL_get_verify_result(ssl.get()); v != X509_V_OK)
        return problem(TlsProblem::kCertificate, VerifyProblem(v));
      return problem(TlsProblem::kHandshake, OpenSslError());
    }
    // A handshake step may wait for either direction, and polling for the wrong one could stall or
    // spin. The result of poll() is not needed: the loop tries again and checks the time itself.
    pollfd p{fd, short(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
    poll(&p, 1, int(left));
  }
  TlsProblem found;
  // Must come before the verdict, because OpenSSL reports X509_V_OK when the peer presented no
  // certificate at all.
  if (!SSL_get0_peer_certificate(ssl.get())) found = problem(TlsProblem::kCertificate, "no certificate");
  else if (std::string v = VerifyProblem(SSL_get_verify_result(ssl.get())); !v.empty())
    found = problem(TlsProblem::kCertificate, v);
  close(fd);
  return found;
}

}  // namespace fossil::sip
