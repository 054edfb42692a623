// The local time of day from the operating system.
#ifndef VARN_DEVICES_CLOCK_SYSTEM_TIME_SOURCE_H_
#define VARN_DEVICES_CLOCK_SYSTEM_TIME_SOURCE_H_

#include <cstdint>

#include "devices/core/clock.h"

namespace varn {

class SystemTimeSource : public TimeSource {
 public:
  // The realtime clock shifted to the local time zone (daylight saving
  // included), so the day starts at local midnight.
  std::int64_t NowSinceMidnight() override;
  // Sleeps the span to the target on the monotonic clock: when the system
  // time is set while it sleeps, the sleep still ends within the span (at
  // most a tick), where an absolute realtime sleep would last as long as a
  // step back. Keys are taken while it sleeps (devices/core/waiting.h);
  // returns early on a termination signal.
  void SleepUntil(std::int64_t ns_since_midnight) override;
};

}  // namespace varn

#endif  // VARN_DEVICES_CLOCK_SYSTEM_TIME_SOURCE_H_
