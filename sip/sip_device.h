// The SIP check line as a device kind of the FOSSIL layer: FOSSIL_COM<n> =
// sip:USER@HOST... (the binding's options in sip_binding.h).
#pragma once

#include <memory>
#include <string>

#include "port/fossil_device.h"

namespace fossil {

// `binding` is the FOSSIL_COM value without "sip:"; when it returns nullptr,
// SipOpenFailure says why (never with the password).
std::unique_ptr<Device> OpenSipDevice(const std::string& binding);
const std::string& SipOpenFailure();

// Adds the "sip:" kind to the FOSSIL layer's list of kinds (once; later calls
// change nothing). Every program that opens ports by their FOSSIL_COM<n>
// value, or lists the kinds, calls it first.
void AddSipDeviceKind();

}  // namespace fossil
