/*
 * Writes all the bytes to a descriptor, waiting for room whenever it is full, and reports how far
 * it got and what cut it short.
 */
#include "devices/core/write_all.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "devices/core/console.h"
#include "devices/core/waiting.h"

namespace varn {

WriteResult WriteAll(int fd, std::string_view bytes, const std::function<bool()>& stop) {
  WriteResult result;
  std::int64_t look_again_ns = kNoDeadline;
  while (result.written < bytes.size()) {
    const ssize_t count = write(fd, bytes.data() + result.written, bytes.size() - result.written);
    if (count >= 0) {
      result.written += static_cast<std::size_t>(count);
    } else if (errno == EAGAIN) {
      // Asked only when the descriptor is full, before each wait.
      if (stop && stop()) {
        result.stopped = true;
        return result;
      }
      const WaitOutcome outcome =
          stop ? WaitForOrKeys(fd, POLLOUT, look_again_ns) : WaitFor(fd, POLLOUT, kNoDeadline);
      if (outcome == WaitOutcome::kTerminated) {
        result.terminated = true;
        return result;
      }
      // After input the next wait is bounded, so that stop is asked again even if no further key
      // comes.
      look_again_ns =
          outcome == WaitOutcome::kInput ? MonotonicNowNs() + kLoneEscLookNs : kNoDeadline;
    } else if (errno != EINTR) {
      result.error = -errno;
      return result;
    }
  }
  return result;
}

}  // namespace varn
