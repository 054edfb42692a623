#include "devices/core/error_number.h"

#include <cerrno>
#include <cstring>

namespace varn {
namespace {

// A row's error is a -errno, the program's one form; a 0 in a column: the
// step's usual number, in the first row.
struct Row {
  int error;
  int open, read, write, connect;
};

constexpr Row kUsual = {0, kFileNotFound, kPathFileAccessError, kDeviceIoError, kDeviceUnavailable};

constexpr Row kRows[] = {
    {-ENOENT, kFileNotFound, 0, 0, 0},
    {-ENOTDIR, kPathNotFound, 0, 0, 0},
    // Out of descriptors: "unavailable" or "not found" would send the user
    // looking for the file or the device.
    {-EMFILE, kTooManyFiles, 0, 0, kTooManyFiles},
    {-ENFILE, kTooManyFiles, 0, 0, kTooManyFiles},
    {-EACCES, kPathFileAccessError, 0, 0, 0},
    {-EPERM, kPathFileAccessError, 0, 0, 0},
    {-EISDIR, kPathFileAccessError, 0, 0, 0},
    // A lock or lease held by another program.
    {-EAGAIN, kPermissionDenied, kPermissionDenied, 0, 0},
    {-ENOMEM, kOutOfMemory, 0, 0, 0},
    {-EIO, kDeviceIoError, kDeviceIoError, 0, 0},
    {-ENXIO, kDeviceUnavailable, 0, 0, 0},
    {-ENODEV, kDeviceUnavailable, 0, 0, 0},
    {-ENOSPC, 0, 0, kDiskFull, 0},
    {-EDQUOT, 0, 0, kDiskFull, 0},
    {-EFBIG, 0, 0, kDiskFull, 0},
};

int Column(const Row& row, FailedStep step) {
  switch (step) {
    case FailedStep::kOpen:
      return row.open;
    case FailedStep::kRead:
      return row.read;
    case FailedStep::kWrite:
      return row.write;
    case FailedStep::kConnect:
      return row.connect;
  }
  return 0;
}

}  // namespace

ErrorNumber ErrorNumberFor(int error, FailedStep step) {
  for (const Row& row : kRows) {
    if (row.error == error && Column(row, step) != 0) {
      return static_cast<ErrorNumber>(Column(row, step));
    }
  }
  return static_cast<ErrorNumber>(Column(kUsual, step));
}

std::string SystemErrorText(int error) { return std::strerror(-error); }

}  // namespace varn
