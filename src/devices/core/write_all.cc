/*
 * Repeats write from the first unwritten byte until the buffer is done, a write fails for good or
 * a termination signal ends the wait; written holds the progress in each case.
 */
#include "devices/core/write_all.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "devices/core/waiting.h"

namespace varn {

WriteResult WriteAll(int fd, std::string_view bytes) {
  WriteResult result;
  while (result.written < bytes.size()) {
    const ssize_t count = write(fd, bytes.data() + result.written, bytes.size() - result.written);
    if (count >= 0) {
      result.written += static_cast<std::size_t>(count);
    } else if (errno == EAGAIN) {
      // Other outcomes, a hangup included, lead to another write, which settles the matter.
      if (WaitFor(fd, POLLOUT, kNoDeadline) == WaitOutcome::kTerminated) {
        result.terminated = true;
        return result;
      }
    } else if (errno != EINTR) {
      result.error = -errno;
      return result;
    }
  }
  return result;
}

}  // namespace varn
