#include "devices/clock/system_time_source.h"

#include <time.h>

#include "devices/clock/tick_clock.h"

namespace varn {
namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

}  // namespace

std::int64_t SystemTimeSource::NowSinceMidnight() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  tm local;
  localtime_r(&now.tv_sec, &local);
  std::int64_t seconds = (static_cast<std::int64_t>(now.tv_sec) + local.tm_gmtoff) % kSecondsPerDay;
  if (seconds < 0) seconds += kSecondsPerDay;
  return seconds * kNsPerSecond + now.tv_nsec;
}

void SystemTimeSource::SleepUntil(std::int64_t ns_since_midnight) {
  const std::int64_t span = TimeUntil(NowSinceMidnight(), ns_since_midnight);
  if (span == 0) return;
  const timespec duration = {static_cast<time_t>(span / kNsPerSecond),
                             static_cast<long>(span % kNsPerSecond)};
  // EINTR ends the sleep early; the caller reads the clock and loops.
  clock_nanosleep(CLOCK_MONOTONIC, 0, &duration, nullptr);
}

}  // namespace varn
