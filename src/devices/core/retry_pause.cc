/*
 * Keeps a doubling pause on a one-shot timerfd: the constructor and Next arm it, Over reads it
 * without blocking.
 */
#include "devices/core/retry_pause.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "devices/core/waiting.h"

namespace varn {

RetryPause::RetryPause(std::int64_t first_ns)
    : fd_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)),
      pause_ns_(std::min(first_ns, kLongestNs)) {
  Arm();
}

RetryPause::~RetryPause() {
  if (fd_ >= 0) close(fd_);
}

void RetryPause::Arm() {
  over_ = false;
  if (fd_ < 0) return;
  itimerspec timer{};
  timer.it_value = TimespecOf(pause_ns_);
  // Setting the timer again also clears an expiration nobody has read.
  timerfd_settime(fd_, 0, &timer, nullptr);
}

bool RetryPause::Over() {
  if (fd_ < 0 || over_) return true;
  std::uint64_t expirations = 0;
  // The read consumes the expiration, so over_ keeps the answer for later calls.
  over_ = read(fd_, &expirations, sizeof expirations) == sizeof expirations && expirations > 0;
  return over_;
}

std::int64_t RetryPause::next_ns() const { return std::min(pause_ns_ * 2, kLongestNs); }

void RetryPause::Next() {
  pause_ns_ = next_ns();
  Arm();
}

}  // namespace varn
