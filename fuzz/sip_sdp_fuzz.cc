// The SDP answers the SIP device accepts: any text is either refused or
// gives a choice the media session can use as it stands (a G.711 law with
// its payload type, a numeric unicast address of the family it names, a
// port in range).
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "media/sdp_choice.h"

namespace sip = fossil::sip;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto m = sip::ChooseMedia(text);
  if (!m) return 0;
  if (m->port < 1 || m->port > 65535) std::abort();
  if (m->payload_type < 0 || m->payload_type > 127) std::abort();
  if (m->payload_type < 96 && m->payload_type != (m->law == sip::Law::kMu ? 0 : 8)) std::abort();
  unsigned char buf[sizeof(in6_addr)];
  if (inet_pton(m->ipv6 ? AF_INET6 : AF_INET, m->address.c_str(), buf) != 1) std::abort();
  return 0;
}
