// The tick pause, on virtual time: one call waits until the clock's reading
// changes, two calls between one and two ticks.
#include "sender/wait_one_tick.h"

#include <gtest/gtest.h>

#include "virtual_clock.h"

namespace varn {
namespace {

constexpr std::int64_t kMs = 1'000'000;

// Nanoseconds from midnight to the start of a tick, so that a case can sit a chosen distance from
// its edge.
std::int64_t TickStart(std::int64_t tick) { return tick * kTickNs; }

TEST(WaitOneTickTest, WaitsUntilTheReadingChanges) {
  struct Case {
    const char* name;
    std::int64_t start;
    std::int64_t min_wait, max_wait;
  };
  const std::int64_t tick = 700'000;  // mid-afternoon
  // The bounds bracket what is left of the tick: 0.1 ms into it, kTickNs - 0.1 ms remains, which
  // lies within kTickNs - 1 ms to kTickNs. At midnight both bounds are 1 ms, so the wait must end
  // exactly there.
  const Case cases[] = {
      {"right after a tick", TickStart(tick) + kMs / 10, kTickNs - kMs, kTickNs},
      {"just before a tick", TickStart(tick + 1) - kMs / 10, 0, kMs},
      {"spanning midnight", kDayNs - kMs, kMs, kMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock(c.start);
    float before = clock.ReadClock();
    WaitOneTick(clock);
    EXPECT_GE(clock.elapsed, c.min_wait);
    EXPECT_LE(clock.elapsed, c.max_wait);
    EXPECT_NE(clock.ReadClock(), before);
    EXPECT_LE(clock.waits, 1) << "blocked more than once for one tick";
  }
  VirtualClock midnight(kDayNs - kMs);
  WaitOneTick(midnight);
  EXPECT_EQ(midnight.ReadClock(), 0.0f);
}

TEST(WaitOneTickTest, TwoCallsNeverLessThanOneTickNorMoreThanTwo) {
  // A start 3/7 into a tick waits about 4/7 and then one whole tick, 11/7 in all.
  for (std::int64_t offset = 0; offset < kTickNs; offset += kTickNs / 7) {
    VirtualClock clock(TickStart(123'456) + offset);
    WaitOneTick(clock);
    WaitOneTick(clock);
    EXPECT_GE(clock.elapsed, kTickNs - 1) << offset;
    EXPECT_LE(clock.elapsed, 2 * kTickNs) << offset;
  }
}

}  // namespace
}  // namespace varn
