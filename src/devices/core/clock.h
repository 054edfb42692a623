// The time of day as the program sees it: a source of the local time of day
// and the tick clock the sender reads. The PC timer tick is the unit of
// every pause the program makes.
#ifndef VARN_DEVICES_CORE_CLOCK_H_
#define VARN_DEVICES_CORE_CLOCK_H_

#include <cstdint>

namespace varn {

// One PC timer tick, 65536 / 1193182 s, in nanoseconds (about 54.925 ms).
inline constexpr std::int64_t kTickNs = 54'925'401;
inline constexpr std::int64_t kDayNs = 86'400'000'000'000;

// Where the local time of day comes from. Tests inject a fake.
class TimeSource {
 public:
  virtual ~TimeSource() = default;
  // Local time of day, nanoseconds since midnight, 0 <= t < kDayNs.
  virtual std::int64_t NowSinceMidnight() = 0;
  // Blocks until the time of day reaches `ns_since_midnight` (tomorrow's,
  // across midnight), or a signal arrives.
  virtual void SleepUntil(std::int64_t ns_since_midnight) = 0;
};

// The clock as the sender uses it.
class Clock {
 public:
  virtual ~Clock() = default;
  // Never waits.
  virtual float ReadClock() = 0;
  // Blocks until the reading can have changed: the start of the next tick.
  virtual void AwaitNextTick() = 0;
};

}  // namespace varn

#endif  // VARN_DEVICES_CORE_CLOCK_H_
