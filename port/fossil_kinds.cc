/*
 * Turns the text of a binding into the function that opens its device. KindOf picks the first row
 * that matches, OpenDevice cuts off that row's prefix, and the row's opener gets the rest. The
 * built-in rows are copied into one growable list without a lock, which lookups and the usage text
 * share.
 */
#include "port/fossil_kinds.h"

#include <cstdlib>
#include <vector>

#include "port/fossil_device.h"

namespace fossil {
namespace {

// The N of fd:N and telnet:N: decimal digits only; -1 otherwise.
int DescriptorNumber(const std::string& num) {
  // Nine digits at most, so the largest value, 999999999, fits an int and atoi cannot overflow.
  if (num.empty() || num.size() > 9 || num.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  return std::atoi(num.c_str());
}

// The prefix cut off was the path's own slash: "dev/ttyS0" becomes "/dev/ttyS0" again.
std::unique_ptr<Device> OpenTerminal(const std::string& rest) { return OpenTerminalDevice("/" + rest); }

std::unique_ptr<Device> OpenFd(const std::string& rest) {
  int fd = DescriptorNumber(rest);
  return fd < 0 ? nullptr : OpenFdDevice(fd);
}

std::unique_ptr<Device> OpenStdio(const std::string&) { return OpenStdioDevice(); }

// telnet:N or telnet:N,negotiate.
std::unique_ptr<Device> OpenTelnet(const std::string& rest) {
  const size_t comma = rest.find(',');
  const bool negotiate = comma != std::string::npos && rest.substr(comma + 1) == "negotiate";
  // Any other text after the comma, even none ("telnet:5,"), refuses the binding.
  if (comma != std::string::npos && !negotiate) return nullptr;
  int fd = DescriptorNumber(rest.substr(0, comma));
  return fd < 0 ? nullptr : OpenTelnetDevice(fd, negotiate);
}

constexpr DeviceKind kKinds[] = {
    {"/", false, "a device", &OpenTerminal, nullptr},
    {"fd:", false, "fd:N", &OpenFd, nullptr},
    {"stdio", true, "stdio", &OpenStdio, nullptr},
    {"telnet:", false, "telnet:N", &OpenTelnet, nullptr},
    {"sim:", false, "sim:REPLY", &OpenSimDevice, nullptr},
};

std::vector<DeviceKind>& Kinds() {
  // Built on first use, so the list is ready whenever AddDeviceKind is called.
  static std::vector<DeviceKind> kinds(std::begin(kKinds), std::end(kKinds));
  return kinds;
}

}  // namespace

std::span<const DeviceKind> DeviceKinds() { return Kinds(); }

void AddDeviceKind(const DeviceKind& kind) {
  for (const DeviceKind& k : Kinds())
    if (k.prefix == kind.prefix) return;
  // May move the rows: pointers from KindOf and spans from DeviceKinds taken earlier then dangle.
  Kinds().push_back(kind);
}

const DeviceKind* KindOf(std::string_view binding) {
  for (const DeviceKind& k : Kinds())
    if (k.whole ? binding == k.prefix : binding.substr(0, k.prefix.size()) == k.prefix) return &k;
  return nullptr;
}

std::string DeviceKindForms() {
  std::string out;
  const std::span<const DeviceKind> kinds = DeviceKinds();
  const size_t n = kinds.size();
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += i + 1 == n ? " or " : ", ";
    out += kinds[i].form;
  }
  return out;
}

}  // namespace fossil
