// What the SIP device makes of any sequence of stack reports: statuses,
// Reason headers, challenges, tones heard in early media, timers and
// hang-ups in any order. Checks that a call gives at most one result line
// (a note only with it), ends (handle dropped once) and never acts after it
// has ended; and that the dial number and binding parsers keep to their
// character sets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sip/sip_binding.h"
#include "sip/sip_call.h"

namespace sip = fossil::sip;

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t Byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  uint16_t Word() { return uint16_t(Byte() | (Byte() << 8)); }
  std::string_view Text(size_t max) {
    size_t len = std::min<size_t>(Byte() % (max + 1), n);
    std::string_view s(reinterpret_cast<const char*>(p), len);
    p += len;
    n -= len;
    return s;
  }
};

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view whole(reinterpret_cast<const char*>(data), size);
  sip::HayesCommand cmd = sip::ParseHayes(whole);
  for (char c : cmd.number) Check((c >= '0' && c <= '9') || c == '*' || c == '+' || c == '%');
  std::string err;
  if (auto b = sip::ParseBinding(whole, &err)) {
    Check(!b->user.empty() && !b->host.empty());
    Check(b->user.find_first_of(";@: ") == std::string::npos);
    Check(b->noanswer_s >= 1 && b->noanswer_s <= 255);
  }

  Reader in{data, size};
  int64_t now = 0;
  const int64_t noanswer = 1000 + in.Byte() * 100;
  sip::RealmPin pin;
  sip::DialCall call(now, noanswer, (in.Byte() & 1) ? &pin : nullptr);
  int results = 0, destroys = 0, byes = 0;
  bool answered = false;
  auto take = [&](const sip::CallStep& s) {
    if (s.result != sip::Result::kNone) ++results;
    if (s.result == sip::Result::kConnect) Check(answered);
    if (s.actions & sip::kDestroy) ++destroys;
    if (s.actions & sip::kBye) ++byes;
    if (s.actions & sip::kAuthenticate) Check(!call.Over());
    Check(s.note.empty() || s.result != sip::Result::kNone);
  };
  while (in.n > 0 && !call.Over()) {
    now += in.Byte() * 37;
    switch (in.Byte() % 7) {
      case 0:
      case 1: {
        sip::Response r;
        r.status = in.Word() % 1000;
        r.from_peer = in.Byte() & 1;
        std::string_view proto = in.Text(6), cause = in.Text(4);
        r.reasons.push_back({proto, cause});
        r.digest = in.Byte() & 1;
        r.realm = in.Text(3);
        if (r.from_peer && r.status >= 200 && r.status < 300) answered = true;
        take(call.OnResponse(now, r));
        break;
      }
      case 2: take(call.OnTimer(std::max(now, call.Deadline() == INT64_MAX ? now : call.Deadline()))); break;
      case 3: take(call.OnHangUp(now)); break;
      case 4: take(call.OnByeDone()); break;
      case 5: take(call.OnTone(now, sip::Tone(in.Byte() % 4))); break;
      default: take(call.OnTimer(now)); break;
    }
  }
  // Left alone, every call ends within a few deadlines.
  for (int i = 0; i < 4 && !call.Over(); ++i) {
    int64_t due = call.Deadline();
    Check(due != INT64_MAX);
    now = std::max(now, due);
    take(call.OnTimer(now));
  }
  Check(call.Over());
  Check(results <= 1);
  Check(destroys == 1);
  Check(byes <= 1);
  Check(call.OnTimer(now + 100000).actions == 0);
  return 0;
}
