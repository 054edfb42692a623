// The tick clock: the reading of a time of day, stepped once per PC timer
// tick, and the waits for the next tick. The reading functions are pure;
// TickClock applies them to a TimeSource.
#ifndef VARN_DEVICES_CLOCK_TICK_CLOCK_H_
#define VARN_DEVICES_CLOCK_TICK_CLOCK_H_

#include <cstdint>
#include <functional>
#include <utility>

#include "devices/core/clock.h"
#include "devices/core/program_end.h"

namespace varn {

// The reading of a time of day: (((h*60+m)*60+s)*100+c)/100 computed in
// double and rounded to the nearest float.
float ClockReadingFromTimeOfDay(int hours, int minutes, int seconds, int hundredths);

// The reading at `ns_since_midnight`: the start of the timer tick it falls
// in, truncated to hundredths, by the formula above.
float ClockReadingAt(std::int64_t ns_since_midnight);

// The start of the tick after the one `ns_since_midnight` falls in (the last
// tick of a day ends at midnight, kDayNs).
std::int64_t NextTickStart(std::int64_t ns_since_midnight);

// How long from the time of day `from` until `to`, 0 when `to` has passed.
// A `to` less than half a day behind `from` has passed (a sleep that
// starts late must not last a day); one further behind is tomorrow's.
std::int64_t TimeUntil(std::int64_t from_ns, std::int64_t to_ns);

// The clock over a time source: the reading is ClockReadingAt of its time,
// and AwaitNextTick sleeps until the next tick starts. No spinning.
class TickClock : public Clock {
 public:
  // A termination signal ends the wait and, through `end` when given, the
  // program.
  explicit TickClock(TimeSource& source, ProgramEnd* end = nullptr) : source_(source), end_(end) {}
  float ReadClock() override;
  // May return early when a signal arrives; the caller reads again.
  void AwaitNextTick() override;
  // Runs before every sleep: output held back for batching goes out before
  // the program pauses.
  void set_before_wait(std::function<void()> before_wait) { before_wait_ = std::move(before_wait); }

 private:
  TimeSource& source_;
  ProgramEnd* end_;
  std::function<void()> before_wait_;
};

}  // namespace varn

#endif  // VARN_DEVICES_CLOCK_TICK_CLOCK_H_
