// Where a failure happened, as the report shows it.
#ifndef VARN_DEVICES_ENDING_FAILURE_LOCATION_H_
#define VARN_DEVICES_ENDING_FAILURE_LOCATION_H_

#include <cstdint>
#include <string>

#include "devices/core/error_number.h"

namespace varn {

// Group 1 stands for the program's code area: taken from the address the
// executable was loaded at, so it is the same for every call site of a run
// and moves with address randomisation. Group 2 is the call site's offset
// from that address: fixed for a build, different for different sites.
struct FailureLocation {
  std::uint16_t code_area;
  std::uint16_t call_site;
};

FailureLocation LocateCallSite(std::uintptr_t load_address, CallSite site);

// The address the running executable's image starts at.
std::uintptr_t ExecutableLoadAddress();

// "XXXX:XXXX" for a call site of the running program.
std::string FailureLocationText(CallSite site);

}  // namespace varn

#endif  // VARN_DEVICES_ENDING_FAILURE_LOCATION_H_
