/*
 * Derives the time of day from the realtime clock, and sleeps by turning the target into a span
 * from that reading, added to a monotonic deadline.
 */
#include "devices/clock/system_time_source.h"

#include <time.h>

#include "devices/clock/tick_clock.h"
#include "devices/core/waiting.h"

namespace varn {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

}  // namespace

std::int64_t SystemTimeSource::NowSinceMidnight() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  tm local;
  localtime_r(&now.tv_sec, &local);
  std::int64_t seconds = (static_cast<std::int64_t>(now.tv_sec) + local.tm_gmtoff) % kSecondsPerDay;
  // The remainder keeps the sign of the sum, so -3600 becomes 82800, 23:00 of the day before.
  if (seconds < 0) seconds += kSecondsPerDay;
  return seconds * kNsPerSecond + now.tv_nsec;
}

void SystemTimeSource::SleepUntil(std::int64_t ns_since_midnight) {
  const std::int64_t span = TimeUntil(NowSinceMidnight(), ns_since_midnight);
  if (span == 0) return;
  // Keys are taken meanwhile; a termination signal ends the sleep early.
  WaitFor(-1, 0, MonotonicNowNs() + span);
}

}  // namespace varn
