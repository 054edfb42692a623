#include "devices/ending/failure_location.h"

#include "devices/ending/error_messages.h"

// Provided by the linker: the first byte of the executable's image.
extern "C" char __executable_start;

namespace varn {

FailureLocation LocateCallSite(std::uintptr_t load_address, CallSite site) {
  // Load addresses are page aligned; the bits above the page offset are
  // the ones that address randomisation moves.
  auto code_area = static_cast<std::uint16_t>(load_address >> 12);
  auto call_site = static_cast<std::uint16_t>(site.return_address - load_address);
  return {code_area, call_site};
}

std::uintptr_t ExecutableLoadAddress() {
  return reinterpret_cast<std::uintptr_t>(&__executable_start);
}

std::string FailureLocationText(CallSite site) {
  FailureLocation location = LocateCallSite(ExecutableLoadAddress(), site);
  return FormatFailureLocation(location.code_area, location.call_site);
}

}  // namespace varn
