/*
 * Turns the text of a SIP device binding into a Binding and builds the SIP URIs from it, and reads
 * the password file that the binding may name. ParseBinding splits the text at the first ';',
 * checks USER@HOST[:PORT] and then takes the parameters one by one, stopping at the first fault.
 * The TLS switches are compared after the last parameter, so their order in the text is free.
 * ReadSecret is a separate step: parsing stores the path of the secret file but does not open it.
 */
#include "sip/sip_binding.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace fossil::sip {
namespace {

constexpr int kMaxNoAnswer = 255;
// In bytes, without the line end; ReadSecret sizes its reading by this.
constexpr size_t kMaxSecret = 255;

// ':' is not in the set, so USER:PASSWORD@HOST is refused at the user name.
bool UserChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("-_.!~*'()+$,&=%", c) != nullptr;
}

bool HostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

// Decimal digits only, no sign or blanks. The limit of six characters keeps v at 999999 or less,
// so the sum cannot overflow an int before the range check. `out` is written only on success.
bool ParseNumber(std::string_view s, int lo, int hi, int* out) {
  if (s.empty() || s.size() > 6) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Fills host and port of `b`. "pbx:5070" gives host "pbx" and port 5070; "pbx" leaves the port at
// 0, the transport's default; "pbx:" is refused, not taken as the default.
bool ParseHostPort(std::string_view hp, Binding* b) {
  std::string_view host = hp, port;
  if (!hp.empty() && hp.front() == '[') {
    // The shortest form taken is "[::]", whose bracket closes at index 3. Only the characters are
    // checked here, not whether they form a valid IPv6 address.
    size_t close = hp.find(']');
    if (close == std::string_view::npos || close < 3) return false;
    for (char c : hp.substr(1, close - 1))
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return false;
    // The brackets stay part of the host, so HostPort can add ":5062" to "[::1]" without the port
    // running into the address.
    host = hp.substr(0, close + 1);
    std::string_view rest = hp.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      if (port.empty()) return false;
    }
  } else {
    // The first colon splits, so an IPv6 address without brackets leaves colons in the port part
    // and fails as a number.
    size_t colon = hp.find(':');
    if (colon != std::string_view::npos) {
      host = hp.substr(0, colon);
      port = hp.substr(colon + 1);
      if (port.empty()) return false;
    }
    if (host.empty() || host.size() > 253) return false;
    for (char c : host)
      if (!HostChar(c)) return false;
  }
  if (!port.empty() && !ParseNumber(port, 1, 65535, &b->port)) return false;
  b->host = std::string(host);
  return true;
}

// ";transport=VALUE".
bool ParseTransport(std::string_view value, Binding* b) {
  if (value != "udp" && value != "tcp" && value != "tls") return false;
  // Both flags are set on each call, so a later transport= fully replaces an earlier one and tcp
  // and tls are never both true.
  b->tcp = value == "tcp";
  b->tls = value == "tls";
  return true;
}

// Why the TLS switches cannot go together ("" when they can).
std::string TlsSwitchProblem(const Binding& b) {
  // Without this check a ca= would be silently ignored on a connection that is not encrypted.
  if (!b.ca_file.empty() && !b.tls) return "ca= names the CA file of transport=tls, which is not set";
  return "";
}

// Leaves the port out when it is 0; PeerName writes the default instead.
std::string HostPort(const Binding& b) {
  return b.port ? b.host + ":" + std::to_string(b.port) : b.host;
}

}  // namespace

std::string Binding::TransportParam() const {
  return tls ? ";transport=tls" : tcp ? ";transport=tcp" : ";transport=udp";
}

std::string Binding::DomainUri() const { return "sip:" + HostPort(*this) + TransportParam(); }

std::string Binding::OwnUri() const { return "sip:" + user + "@" + HostPort(*this); }

std::string Binding::TargetUri(std::string_view number) const { return NumberUri(number) + TransportParam(); }

std::string Binding::NumberUri(std::string_view number) const {
  return "sip:" + std::string(number) + "@" + HostPort(*this);
}

std::string Binding::PeerName() const {
  return host + ":" + std::to_string(port ? port : DefaultPort());
}

bool Binding::LoopbackHost() const {
  return host == "localhost" || host.rfind("127.", 0) == 0 || host == "[::1]";
}

std::optional<Binding> ParseBinding(std::string_view text, std::string* err) {
  auto fail = [&](const std::string& why) -> std::optional<Binding> {
    // The binding itself is not quoted: a sysop may have written a
    // password into it (sip:USER:PASSWORD@HOST, ;password=...).
    *err = "SIP device binding refused: " + why;
    return std::nullopt;
  };
  Binding b;
  // Without a ';' semi is npos, and substr then takes the whole text as the address.
  size_t semi = text.find(';');
  std::string_view addr = text.substr(0, semi);
  // The first '@' ends the user name; a second one lands in the host and is refused there.
  size_t at = addr.find('@');
  if (at == std::string_view::npos || at == 0) return fail("no USER@HOST");
  std::string_view user = addr.substr(0, at);
  if (user.size() > 64) return fail("user name too long");
  for (char c : user)
    if (!UserChar(c)) return fail("bad character in the user name");
  b.user = std::string(user);
  if (!ParseHostPort(addr.substr(at + 1), &b)) return fail("bad HOST[:PORT]");

  std::string_view rest = semi == std::string_view::npos ? std::string_view() : text.substr(semi + 1);
  while (!rest.empty()) {
    // Each round cuts one parameter off the front. A single ';' at the end is accepted because
    // nothing is left to read, but an empty parameter between two others is refused as unknown.
    size_t next = rest.find(';');
    std::string_view param = rest.substr(0, next);
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    size_t eq = param.find('=');
    std::string_view name = param.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : param.substr(eq + 1);
    // Keeps "register" apart from "register=1", and "secret" from "secret=": a name with the wrong
    // form falls through to the unknown parameter.
    bool has_value = eq != std::string_view::npos;
    if (name == "transport" && has_value) {
      if (!ParseTransport(value, &b)) return fail("transport must be udp, tcp or tls");
    } else if (name == "ca" && has_value) {
      if (value.empty()) return fail("ca names no file");
      b.ca_file = std::string(value);
    } else if (name == "noanswer" && has_value) {
      if (!ParseNumber(value, 1, kMaxNoAnswer, &b.noanswer_s))
        return fail("noanswer must be 1 to " + std::to_string(kMaxNoAnswer) + " seconds");
    } else if (name == "secret" && has_value) {
      if (value.empty()) return fail("secret names no file");
      b.secret_file = std::string(value);
    } else if (name == "rtp" && has_value) {
      // The first dash splits, so "10-20-30" fails on "20-30" and "-10000" on its empty minimum.
      // The || order has both numbers parsed before they are compared.
      size_t dash = value.find('-');
      if (dash == std::string_view::npos || !ParseNumber(value.substr(0, dash), 1, 65535, &b.rtp_min) ||
          !ParseNumber(value.substr(dash + 1), 1, 65535, &b.rtp_max) || b.rtp_min > b.rtp_max)
        return fail("rtp must be MIN-MAX, two ports from 1 to 65535, MIN not above MAX");
    } else if (name == "register" && !has_value) {
      b.do_register = true;
    } else {
      // The reason gives the parameter's name and leaves out its value.
      return fail("unknown parameter " + std::string(name));
    }
  }
  // Done last because ca= may stand before transport=tls, and a later transport= may take TLS away
  // again.
  if (std::string why = TlsSwitchProblem(b); !why.empty()) return fail(why);
  return b;
}

bool ReadSecret(const std::string& path, std::string* password, std::string* err) {
  auto fail = [&](const std::string& why) {
    *err = "SIP secret file " + path + ": " + why;
    return false;
  };
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, and O_NOCTTY
  // keeps a terminal from becoming the controlling one. Both are refused below as not regular.
  int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(std::strerror(errno));
  struct stat st {};
  // Asks about the open descriptor, not the path, so the checks hold for the very file that is
  // read even if the path is replaced meanwhile.
  if (fstat(fd, &st) != 0) {
    // Saved first, since close may change errno.
    int e = errno;
    close(fd);
    return fail(std::strerror(e));
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return fail("not a regular file");
  }
  if (st.st_uid != geteuid()) {
    close(fd);
    return fail("not owned by this user");
  }
  // Any permission bit of group or others refuses the file: 0600 and 0400 pass, 0640 does not.
  if (st.st_mode & (S_IRWXG | S_IRWXO)) {
    close(fd);
    return fail("group or others may read or change it (chmod 600 it)");
  }
  std::string text;
  char buf[512];
  for (;;) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    text.append(buf, size_t(r));
    // A password of 255 bytes with CR LF takes 257. With more than that read, either the line end
    // is already in `text` or the line is too long, so the rest of a big file is not needed.
    if (text.size() > kMaxSecret + 2) break;
  }
  close(fd);
  size_t end = text.find('\n');
  if (end != std::string::npos) text.resize(end);
  // Drops one CR only, also when no LF follows; a further CR stays and is refused below.
  if (!text.empty() && text.back() == '\r') text.pop_back();
  const char* why = nullptr;
  if (text.empty()) why = "no password on its first line";
  else if (text.size() > kMaxSecret) why = "password line too long";
  // The stack takes the credentials as one "scheme:realm:user:password"
  // string and ends the password at its next colon, and its strings end at
  // a NUL: such a password would fail every challenge as if it were wrong.
  else if (text.find(':') != std::string::npos) why = "a password with ':' cannot be used";
  else if (text.find('\0') != std::string::npos) why = "a password with a NUL byte cannot be used";
  else if (text.find('\r') != std::string::npos) why = "a password with a CR (carriage return) cannot be used";
  if (why) {
    // Overwrites the refused password before its memory is released. `*password` is left as the
    // caller had it.
    std::fill(text.begin(), text.end(), '\0');
    return fail(why);
  }
  *password = std::move(text);
  return true;
}

}  // namespace fossil::sip
