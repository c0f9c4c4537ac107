// The kinds of device a FOSSIL_COM<n> value can name: the one list that the
// FOSSIL layer opens devices from and that the door's usage text, calprv(1)
// and the README are checked against. The kinds of this room are rows of
// fossil_kinds.cc; a kind that lives in a room above (the SIP line, sip/)
// joins the list through AddDeviceKind before the first port is opened. A
// new kind also needs its row in the README's table and its paragraph in
// calprv(1), which Usage.NamesEveryDeviceKindAsItsDocumentsDo checks.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace fossil {

class Device;

struct DeviceKind {
  std::string_view prefix;  // a binding of this kind starts with it ("fd:")...
  bool whole;               // ...or is exactly it ("stdio")
  std::string_view form;    // as the usage text shows it ("fd:N")
  // Opens the device from the binding without its prefix; nullptr when it
  // cannot be opened.
  std::unique_ptr<Device> (*open)(const std::string& rest);
  // Why the last open failed, where the kind can say; nullptr otherwise.
  const std::string& (*failure)();
};

// In the order the usage text lists them.
std::span<const DeviceKind> DeviceKinds();

// Appends `kind` to the list (once: a kind whose prefix is listed already is
// left as it is). Not for use while ports are being opened on other threads.
void AddDeviceKind(const DeviceKind& kind);

// The kind `binding` names; nullptr for none.
const DeviceKind* KindOf(std::string_view binding);

// "a device, fd:N, ... or sip:USER@HOST": every kind's form, for texts.
std::string DeviceKindForms();

}  // namespace fossil
