// Error numbers of the failure report, the call sites they are raised at,
// and the system's texts of an errno.
#ifndef VARN_DEVICES_CORE_ERROR_NUMBER_H_
#define VARN_DEVICES_CORE_ERROR_NUMBER_H_

#include <cstdint>
#include <string>

namespace varn {

// The error numbers VARN can raise; the texts of these and of the numbers
// no path raises are in devices/ending/error_messages.cc.
enum ErrorNumber : int {
  kIllegalFunctionCall = 5,
  kOutOfMemory = 7,
  kOutOfStringSpace = 14,
  kDeviceTimeout = 24,
  kDeviceFault = 25,
  kOutOfPaper = 27,
  kBadFileNameOrNumber = 52,  // a channel used before it is open
  kFileNotFound = 53,
  kFileAlreadyOpen = 55,
  kDeviceIoError = 57,
  kDiskFull = 61,
  kInputPastEndOfFile = 62,
  kBadFileName = 64,  // a device string that cannot be read
  kTooManyFiles = 67,
  kDeviceUnavailable = 68,
  kPermissionDenied = 70,
  kDiskNotReady = 71,
  kDiskMediaError = 72,
  kPathFileAccessError = 75,
  kPathNotFound = 76,
  kUnprintableError = 255,
};

// The step whose system call failed, for the report's number of its errno.
enum class FailedStep {
  kOpen,     // of a file the program reads or writes
  kRead,     // of the message file
  kWrite,    // of the send log
  kConnect,  // to a port on the network
};

// The report's number for `error`, a -errno, at `step`: every errno the
// program reports goes through this one table (error_number.cc).
ErrorNumber ErrorNumberFor(int error, FailedStep step);

// The system's own text for `error`, a -errno ("No such file or
// directory"), for the messages that name the cause in words.
std::string SystemErrorText(int error);

// The place in the program's code right after the call of an operation that
// can end the program. The operations that take one are never inlined and
// read it with VARN_CALLER() on entry, so it names their caller.
struct CallSite {
  std::uintptr_t return_address = 0;
};

#define VARN_CALLER() \
  (::varn::CallSite{reinterpret_cast<std::uintptr_t>(__builtin_return_address(0))})

}  // namespace varn

#endif  // VARN_DEVICES_CORE_ERROR_NUMBER_H_
