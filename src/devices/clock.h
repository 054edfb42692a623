// The time-of-day clock, stepping once per PC timer tick.
#ifndef VARN_DEVICES_CLOCK_H_
#define VARN_DEVICES_CLOCK_H_

#include <cstdint>

namespace varn {

// One PC timer tick, 65536 / 1193182 s, in nanoseconds (about 54.925 ms).
inline constexpr std::int64_t kTickNs = 54'925'493;
inline constexpr std::int64_t kDayNs = 86'400'000'000'000;

// The Part's formula: (((h*60+m)*60+s)*100+c)/100 computed in double and
// rounded to the nearest float.
float ClockReadingFromTimeOfDay(int hours, int minutes, int seconds, int hundredths);

// The reading at `ns_since_midnight`: the start of the timer tick it falls
// in, truncated to hundredths, by the formula above.
float ClockReadingAt(std::int64_t ns_since_midnight);

// The start of the tick after the one `ns_since_midnight` falls in (the last
// tick of a day ends at midnight, kDayNs).
std::int64_t NextTickStart(std::int64_t ns_since_midnight);

// Where the local time of day comes from. Tests inject a fake.
class TimeSource {
 public:
  virtual ~TimeSource() = default;
  // Local time of day, nanoseconds since midnight, 0 <= t < kDayNs.
  virtual std::int64_t NowSinceMidnight() = 0;
  // Blocks until the time of day is at least `ns_since_midnight` (taken as
  // tomorrow's when it is earlier than now), or a signal arrives.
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

#endif  // VARN_DEVICES_CLOCK_H_
