// The libphonenumber module loaded when first needed.
#include "numbers/phone_numbers.h"

#include <dlfcn.h>

#include <mutex>
#include <vector>

#include "numbers/phone_numbers_abi.h"
#include "os/system.h"

namespace numbers {

namespace {

constexpr const char* kModuleName = "calprv_phonenumbers.so";

// The pointers may be called only when loaded is true. After a failed check some of them can be
// set while others are null; error then holds the reason.
struct Module {
  bool loaded = false;
  std::string error;
  decltype(&calprv_pn_known_region) known_region = nullptr;
  decltype(&calprv_pn_region_of_name) region_of_name = nullptr;
  decltype(&calprv_pn_judge) judge = nullptr;
};

// Where the module may lie, in order: beside the running program, in
// ../lib/callprover/ from it (where the package installs it), where a build
// tree made it.
std::vector<std::string> Places() {
  std::vector<std::string> places;
  const std::string dir = platform::ProgramDir();
  if (!dir.empty()) {
    // The parts are joined without a separator, so ProgramDir has to end in a slash.
    places.push_back(dir + kModuleName);
    places.push_back(dir + "../lib/callprover/" + kModuleName);
  }
  if (*CALPRV_PHONENUMBERS_BUILT) places.push_back(CALPRV_PHONENUMBERS_BUILT);
  return places;
}

Module Load() {
  Module m;
  std::string tried;
  for (const std::string& path : Places()) {
    // RTLD_NOW resolves the module's functions here, so a missing dependency shows up as a load
    // error and not in the middle of a later call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      // Only the first place's reason is kept for the final message.
      if (const char* why = dlerror(); why && tried.empty()) tried = why;
      continue;
    }
    m.known_region = reinterpret_cast<decltype(m.known_region)>(dlsym(handle, "calprv_pn_known_region"));
    m.region_of_name = reinterpret_cast<decltype(m.region_of_name)>(dlsym(handle, "calprv_pn_region_of_name"));
    m.judge = reinterpret_cast<decltype(m.judge)>(dlsym(handle, "calprv_pn_judge"));
    if (m.known_region && m.region_of_name && m.judge) {
      // The handle stays open, because the pointers lead into the module.
      m.loaded = true;
      return m;
    }
    // A file that opens but lacks one of the functions ends the search; later places are not
    // tried.
    m.error = path + " is not the libphonenumber module of this program";
    return m;
  }
  m.error = std::string("the libphonenumber module ") + kModuleName + " cannot be loaded" +
            (tried.empty() ? std::string() : ": " + tried);
  return m;
}

const Module& TheModule() {
  static std::once_flag once;
  static Module module;
  // A failure is kept like a success: a module installed later is seen only after a restart.
  std::call_once(once, [] { module = Load(); });
  return module;
}

}  // namespace

bool LoadPhoneNumbers(std::string* error) {
  const Module& m = TheModule();
  if (!m.loaded && error) *error = m.error;
  return m.loaded;
}

bool KnownRegion(const std::string& code, std::string* error) {
  if (!LoadPhoneNumbers(error)) return false;
  // False also means the module is not loaded; only then is *error set.
  return TheModule().known_region(code.c_str()) == 1;
}

std::optional<std::string> RegionOfName(const std::string& lower_name, std::string* error) {
  if (!LoadPhoneNumbers(error)) return std::nullopt;
  char region[3] = {0, 0, 0};
  if (TheModule().region_of_name(lower_name.c_str(), region) != 1) return std::nullopt;
  return std::string(region, 2);
}

Verdict Judge(std::string_view digits, bool abroad, std::string_view prefix_digits, const std::string& region,
              int* kind) {
  *kind = 11;
  if (!LoadPhoneNumbers(nullptr)) return Verdict::kNoModule;
  // A string_view need not end in a zero byte, so the digits are copied for the C interface; the
  // copies live until the call returns.
  return Verdict(TheModule().judge(std::string(digits).c_str(), abroad ? 1 : 0, std::string(prefix_digits).c_str(),
                                   region.c_str(), kind));
}

}  // namespace numbers
