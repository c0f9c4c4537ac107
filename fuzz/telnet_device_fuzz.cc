// The telnet line (telnet:N,negotiate) over a scripted client: what the
// client sent against what the door read, and what the door wrote against
// what the client received.
//
// Input: a program of steps, one byte each plus its operands: the client
// sends data (a data CR goes as CR NUL, 255 doubled), an option request
// repeated or flipped on and off, a subnegotiation or a two-byte command; the door reads one slice of a
// given size or writes bytes; the client's room to receive changes (none:
// he reads nothing). Checks: the data read is exactly the data sent, each
// read takes at most its slice from the line; the client receives exactly
// the bytes each write reported taken, with whole commands between them;
// a run of the same request draws at most one answer (for each side and
// option, no more answers than changes of verb among the requests), an
// option is refused at most once, and nothing is offered or accepted that
// the door does not have; once the answers left unread pass the bound the
// line is lost for reads, writes and the carrier.
#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "port/fossil_device.h"
#include "port/telnet.h"

namespace {

using namespace telnet;

class ScriptedClient : public fossil::Device {
 public:
  std::string sent;  // what the client sent, in wire form
  size_t read_pos = 0;
  size_t last_read = 0;
  std::string received;
  size_t room = 0;
  bool granted_after_none = false;

  // Always ready for writing, so that a wait for room returns at once.
  int InputFd() const override { return -1; }
  int OutputFd() const override {
    static const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    return null_fd;
  }
  ssize_t Write(const uint8_t* data, size_t n) override {
    size_t k = std::min(n, room);
    // A client that reads nothing now reads a byte later: a line that
    // never drains is not what the device waits on.
    if (k == 0 && n > 0) {
      granted_after_none = !granted_after_none;
      if (!granted_after_none) k = 1;
    } else {
      room -= k;
    }
    received.append(reinterpret_cast<const char*>(data), k);
    return ssize_t(k);
  }
  ssize_t Read(uint8_t* data, size_t n) override {
    size_t k = std::min(n, sent.size() - read_pos);
    sent.copy(reinterpret_cast<char*>(data), k, read_pos);
    read_pos += k;
    last_read = k;
    return ssize_t(k);
  }
  bool Carrier() override { return true; }
  bool Gone() const override { return false; }
  void SetDtr(bool) override {}
  void Close() override {}
};

bool WeOffer(uint8_t o) { return o == kOptEcho || o == kOptSuppressGoAhead || o == kOptBinary; }
bool WeAccept(uint8_t o) {
  return o == kOptSuppressGoAhead || o == kOptBinary || o == kOptTerminalType || o == kOptWindowSize;
}

using Key = std::pair<bool, uint8_t>;  // the door's side (DO/DONT asked of it), option

// The door's commands as the client decodes them, against the client's
// requests: the changes of verb among them per side and option (a run of
// the same request is one).
void CheckAnswers(std::vector<OptionRequest> commands, const std::map<Key, int>& changes, bool lost) {
  // The door's own opening offers are not answers.
  const std::vector<OptionRequest> start = {{kWill, kOptEcho}, {kWill, kOptSuppressGoAhead}};
  if (!lost && (commands.size() < 2 || !std::equal(start.begin(), start.end(), commands.begin()))) std::abort();
  if (commands.size() < 2) return;
  commands.erase(commands.begin(), commands.begin() + 2);
  std::map<Key, int> answers;
  std::map<Key, int> refusals;
  for (const auto& c : commands) {
    const Key key(c.verb == kWill || c.verb == kWont, c.option);
    auto it = changes.find(key);
    if (++answers[key] > (it == changes.end() ? 0 : it->second)) std::abort();
    if (c.verb == kWill && !WeOffer(c.option)) std::abort();
    if (c.verb == kDo && !WeAccept(c.option)) std::abort();
    const bool refusal = (c.verb == kWont && !WeOffer(c.option)) || (c.verb == kDont && !WeAccept(c.option));
    if (refusal && ++refusals[key] > 1) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t size) {
  auto owned = std::make_unique<ScriptedClient>();
  ScriptedClient* client = owned.get();
  auto dev = fossil::TelnetOver(std::move(owned), true);

  std::string expected;  // the data the client sent
  std::string read;      // what the door read
  std::string written;   // what the door's writes reported taken
  size_t slice = 16;
  std::map<Key, int> changes;
  std::map<Key, uint8_t> last_verb;
  bool lost = false;
  size_t i = 0;
  auto next = [&]() -> uint8_t { return i < size ? in[i++] : 0; };

  auto read_once = [&] {
    uint8_t buf[256];
    const size_t before = client->read_pos;
    ssize_t r = dev->Read(buf, slice);
    if (client->read_pos - before > slice || r > ssize_t(slice)) std::abort();
    if (r < 0) {
      lost = true;
      return;
    }
    read.append(reinterpret_cast<char*>(buf), size_t(r));
  };

  while (i < size && !lost) {
    switch (next() % 8) {
      case 0: {  // data
        const size_t n = next() % 32;
        for (size_t k = 0; k < n; ++k) {
          const uint8_t b = next();
          expected.push_back(char(b));
          client->sent.push_back(char(b));
          if (b == kIac) client->sent.push_back(char(kIac));
          if (b == '\r') client->sent.push_back('\0');
        }
        break;
      }
      case 1: {  // an option request, repeated, or flipped on and off
        const uint8_t how = next(), option = next();
        const size_t times = 1 + next();
        uint8_t verb = uint8_t(kWill + how % 4);
        const Key key(verb == kDo || verb == kDont, option);
        for (size_t k = 0; k < times; ++k) {
          auto it = last_verb.find(key);
          if (it == last_verb.end() || it->second != verb) ++changes[key];
          last_verb[key] = verb;
          client->sent += std::string{char(kIac), char(verb), char(option)};
          if (how & 4) {  // WILL <-> WONT, DO <-> DONT
            verb = verb == kWill ? kWont : verb == kWont ? kWill : verb == kDo ? kDont : kDo;
          }
        }
        break;
      }
      case 2: {  // a subnegotiation
        client->sent += std::string{char(kIac), char(kSb), char(std::min<uint8_t>(next(), 254))};
        const size_t n = next() % 32;
        for (size_t k = 0; k < n; ++k) {
          const uint8_t b = next();
          client->sent.push_back(char(b));
          if (b == kIac) client->sent.push_back(char(kIac));
        }
        client->sent += std::string{char(kIac), char(kSe)};
        break;
      }
      case 3:  // NOP, AYT, GA and the like
        client->sent += std::string{char(kIac), char(241 + next() % 9)};
        break;
      case 4:
        slice = 1 + next() % 200;
        break;
      case 5:
        client->room = next() % 4 == 0 ? 0 : client->room + next();
        break;
      case 6: {  // the door writes
        const size_t n = next() % 16;
        std::string data;
        for (size_t k = 0; k < n; ++k) data.push_back(char(next()));
        size_t off = 0;
        for (int tries = 0; off < data.size() && tries < 64; ++tries) {
          ssize_t r = dev->Write(reinterpret_cast<const uint8_t*>(data.data()) + off, data.size() - off);
          if (r < 0) {
            lost = true;
            break;
          }
          written.append(data, off, size_t(r));
          off += size_t(r);
        }
        break;
      }
      case 7:
        read_once();
        break;
    }
  }
  // The rest of what the client sent, with room for every answer.
  client->room = SIZE_MAX;
  for (size_t guard = 0; !lost && client->read_pos < client->sent.size() && guard < 1000000; ++guard) read_once();
  // A write of nothing sends the answers still waiting.
  uint8_t none = 0;
  if (!lost && dev->Write(&none, 0) != 0) std::abort();

  if (lost) {
    // Only a client that left the answers unread loses the line, and then
    // for good.
    uint8_t b;
    if (dev->Carrier() || !dev->Gone() || dev->Read(&b, 1) != -1 || dev->Write(&b, 1) != -1) std::abort();
    if (expected.compare(0, read.size(), read) != 0) std::abort();
  } else {
    if (read != expected || !dev->Carrier()) std::abort();
  }

  // The door sends only data with 255 doubled and three-byte option
  // commands; a lost line may end inside one.
  std::string data;
  std::vector<OptionRequest> commands;
  const std::string& wire = client->received;
  for (size_t k = 0; k < wire.size(); ++k) {
    if (uint8_t(wire[k]) != kIac) {
      data.push_back(wire[k]);
    } else if (k + 1 < wire.size() && uint8_t(wire[k + 1]) == kIac) {
      data.push_back(wire[k]);
      ++k;
    } else if (k + 2 < wire.size() && uint8_t(wire[k + 1]) >= kWill) {
      commands.push_back({uint8_t(wire[k + 1]), uint8_t(wire[k + 2])});
      k += 2;
    } else if (!lost || k + 3 <= wire.size()) {
      std::abort();
    } else {
      break;
    }
  }
  if (data != written) std::abort();
  CheckAnswers(commands, changes, lost);
  return 0;
}
