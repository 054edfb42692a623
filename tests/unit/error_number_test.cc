// The one table from an errno to the report's number.
#include "devices/core/error_number.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace varn {
namespace {

// Runs one table through ErrorNumberFor, because the same errno can mean different things at
// different steps: -ENOENT becomes kFileNotFound on open, kPathFileAccessError on read and
// kDeviceUnavailable on connect. A change to the mapping for one step therefore needs its own rows
// here; the rows of another step do not cover it.
TEST(ErrorNumberForTest, EachStepReportsItsErrnosAsTheUserNeedsThem) {
  struct Case {
    // Negative, the form ErrorNumberFor is given; the trace below negates it again to look up its
    // name.
    int error;  // -errno
    FailedStep step;
    ErrorNumber expected;
  };
  const Case cases[] = {
      // Opening the message file or the send log.
      {-ENOENT, FailedStep::kOpen, kFileNotFound},
      {-ENOTDIR, FailedStep::kOpen, kPathNotFound},
      {-EMFILE, FailedStep::kOpen, kTooManyFiles},
      {-ENFILE, FailedStep::kOpen, kTooManyFiles},
      {-EACCES, FailedStep::kOpen, kPathFileAccessError},
      {-EPERM, FailedStep::kOpen, kPathFileAccessError},
      {-EISDIR, FailedStep::kOpen, kPathFileAccessError},
      {-EAGAIN, FailedStep::kOpen, kPermissionDenied},
      {-ENOMEM, FailedStep::kOpen, kOutOfMemory},
      {-EIO, FailedStep::kOpen, kDeviceIoError},
      {-ENXIO, FailedStep::kOpen, kDeviceUnavailable},
      {-ENODEV, FailedStep::kOpen, kDeviceUnavailable},
      {-ELOOP, FailedStep::kOpen, kFileNotFound},
      // Reading the message file.
      {-EIO, FailedStep::kRead, kDeviceIoError},
      {-EAGAIN, FailedStep::kRead, kPermissionDenied},
      {-ENOENT, FailedStep::kRead, kPathFileAccessError},
      {-EMFILE, FailedStep::kRead, kPathFileAccessError},
      {-EINVAL, FailedStep::kRead, kPathFileAccessError},
      // Writing the send log.
      {-ENOSPC, FailedStep::kWrite, kDiskFull},
      {-EDQUOT, FailedStep::kWrite, kDiskFull},
      {-EFBIG, FailedStep::kWrite, kDiskFull},
      {-EIO, FailedStep::kWrite, kDeviceIoError},
      {-EACCES, FailedStep::kWrite, kDeviceIoError},
      {-EPIPE, FailedStep::kWrite, kDeviceIoError},
      // Connecting to a port on the network.
      {-EMFILE, FailedStep::kConnect, kTooManyFiles},
      {-ENFILE, FailedStep::kConnect, kTooManyFiles},
      {-ECONNREFUSED, FailedStep::kConnect, kDeviceUnavailable},
      {-ENETUNREACH, FailedStep::kConnect, kDeviceUnavailable},
      {-ENOENT, FailedStep::kConnect, kDeviceUnavailable},
  };
  for (const Case& c : cases) {
    // strerrorname_np takes a positive errno and returns null for one it does not know, and a
    // std::string cannot be built from null. So each row must hold a negated errno that the C
    // library can name.
    SCOPED_TRACE(std::string(strerrorname_np(-c.error)) + " at step " +
                 std::to_string(static_cast<int>(c.step)));
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
    EXPECT_EQ(ErrorNumberFor(c.error, c.step), c.expected);
  }
}

}  // namespace
}  // namespace varn
