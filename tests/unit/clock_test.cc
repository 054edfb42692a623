// The clock reading on ticks, and the tick clock and system time source.
#include <gtest/gtest.h>
#include <time.h>

#include <cmath>
#include <limits>

#include "devices/clock/system_time_source.h"
#include "devices/clock/tick_clock.h"
#include "fake_time_source.h"

namespace varn {
namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSecond = 1'000 * kMs;
constexpr std::int64_t kHour = 3600 * kSecond;
constexpr std::int64_t kTicksPerDay = kDayNs / kTickNs;  // whole ticks; a short one follows

TEST(ClockReadingTest, FromTimeOfDay) {
  struct Case {
    int h, m, s, c;
    float reading;
  };
  // Each literal is the float nearest its decimal value.
  const Case cases[] = {
      {0, 0, 0, 0, 0.0f},          {0, 0, 0, 5, 0.05f},         {12, 0, 0, 0, 43200.0f},
      {13, 46, 40, 25, 49600.25f}, {23, 59, 59, 99, 86399.99f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClockReadingFromTimeOfDay(c.h, c.m, c.s, c.c), c.reading)
        << c.h << ":" << c.m << ":" << c.s << "." << c.c;
  }
}

// Floats between 65536 and 131072 lie 1/128 apart, about 0.0078. That is finer than a hundredth,
// so neighbouring readings stay distinct even late in the evening.
TEST(ClockReadingTest, EveryHundredthOfTheDayReadsHigherThanTheLast) {
  // Below any reading, so that the 0 of midnight passes the first comparison.
  float last = -1;
  for (int h = 0; h < 24; ++h) {
    for (int m = 0; m < 60; ++m) {
      for (int s = 0; s < 60; ++s) {
        for (int c = 0; c < 100; ++c) {
          const float reading = ClockReadingFromTimeOfDay(h, m, s, c);
          ASSERT_GT(reading, last) << h << ":" << m << ":" << s << "." << c;
          last = reading;
        }
      }
    }
  }
}

TEST(ClockReadingTest, ReadsTheStartOfTheTickTruncatedToHundredths) {
  struct Case {
    std::int64_t ns;
    float reading;
  };
  // The readings are cut off, not rounded: two ticks are 109.85 ms and read 0.10, not 0.11. The
  // last case lies in the short tick before midnight and reads as that tick's start.
  const Case cases[] = {
      {0, 0.0f},
      {kTickNs - 1, 0.0f},
      {kTickNs, 0.05f},          // 54.925 ms
      {2 * kTickNs + 1, 0.10f},  // 109.85 ms
      {3 * kTickNs, 0.16f},      // 164.78 ms
      {kDayNs - 1, ClockReadingAt(kTicksPerDay * kTickNs)},
  };
  for (const Case& c : cases) EXPECT_EQ(ClockReadingAt(c.ns), c.reading) << c.ns;
  EXPECT_LT(ClockReadingAt(kDayNs - 1), 86400.0f);
  EXPECT_GT(ClockReadingAt(kDayNs - 1), 86399.9f);
}

// Over a whole day: each tick reads once, differently from the tick before,
// a step of 5 or 6 hundredths (as near as a float gets), up to the fall at
// midnight.
TEST(ClockReadingTest, StepsOncePerTickAllDay) {
  float previous = ClockReadingAt(0);
  for (std::int64_t tick = 1; tick <= kTicksPerDay; ++tick) {
    const std::int64_t start = tick * kTickNs;
    // The last nanosecond before a tick still belongs to the previous one: its next tick is this
    // start, and it still gives the previous reading.
    ASSERT_EQ(NextTickStart(start - 1), start) << tick;
    ASSERT_EQ(ClockReadingAt(start - 1), previous) << tick;
    const float reading = ClockReadingAt(start);
    const double step = static_cast<double>(reading) - previous;
    // The gap to the next float at this reading. Both readings are rounded by up to half a gap, so
    // their difference can be off by about one, which the limits below allow for.
    const double ulp = std::nextafter(reading, std::numeric_limits<float>::infinity()) - reading;
    ASSERT_GE(step, 0.05 - ulp) << tick;
    ASSERT_LE(step, 0.06 + ulp) << tick;
    previous = reading;
  }
  // The short last tick ends at midnight, given as kDayNs and not as 0; whoever keeps a time of
  // day has to wrap it.
  EXPECT_EQ(NextTickStart(kDayNs - 1), kDayNs);
  EXPECT_EQ(NextTickStart(kTicksPerDay * kTickNs), kDayNs);
  EXPECT_EQ(ClockReadingAt(kDayNs - 1), previous);
  EXPECT_LT(ClockReadingAt(0), previous);
}

// The span tells a target just missed from one on the next day: from 1:00 back to 0:00 gives 0,
// but from 23:00 to 1:00 gives two hours.
TEST(TimeUntilTest, CountsForwardAcrossMidnightButNotIntoThePast) {
  struct Case {
    const char* name;
    std::int64_t from, to, span;
  };
  const Case cases[] = {
      {"ahead", 10 * kHour, 10 * kHour + kMs, kMs},     {"now", 10 * kHour, 10 * kHour, 0},
      {"just passed", 10 * kHour, 10 * kHour - kMs, 0}, {"midnight", kDayNs - kMs, 0, kMs},
      {"early tomorrow", 23 * kHour, kHour, 2 * kHour}, {"earlier today", kHour, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TimeUntil(c.from, c.to), c.span) << c.name;
}

TEST(TickClockTest, ReadsTheSourceAndSleepsToTheNextTick) {
  struct Case {
    const char* name;
    std::int64_t now;
    std::int64_t target;
  };
  const std::int64_t tick_start = 700'000 * kTickNs;
  // At the very start of a tick the wait is a whole tick, not zero. From the last tick of the day
  // the target is 0, the wrapped form of kDayNs.
  const Case cases[] = {
      {"at a tick's start", tick_start, tick_start + kTickNs},
      {"within a tick", tick_start + kMs, tick_start + kTickNs},
      {"in the last tick", kDayNs - kMs, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTimeSource source(c.now);
    TickClock clock(source);
    const float before = clock.ReadClock();
    EXPECT_EQ(before, ClockReadingAt(c.now));
    // Reading the clock must not wait; only AwaitNextTick sleeps, and once per call.
    EXPECT_TRUE(source.sleep_targets.empty());
    clock.AwaitNextTick();
    ASSERT_EQ(source.sleep_targets.size(), 1u);
    EXPECT_EQ(source.sleep_targets[0], c.target);
    EXPECT_EQ(source.now(), c.target);
    // Waking at the target is enough to see a new reading, so a loop that waits for a change
    // cannot meet the same tick twice. In the last case the reading falls to 0.
    EXPECT_NE(clock.ReadClock(), before);
  }
}

TEST(TickClockTest, HeldBackOutputGoesOutBeforeEverySleep) {
  FakeTimeSource source(1000 * kTickNs);
  TickClock clock(source);
  std::vector<std::size_t> sleeps_seen;
  // Notes how many sleeps had been made when the callback ran. Called before each sleep it sees 0
  // and then 1; called after, it would see 1 and 2.
  clock.set_before_wait([&] { sleeps_seen.push_back(source.sleep_targets.size()); });
  clock.AwaitNextTick();
  clock.AwaitNextTick();
  EXPECT_EQ(sleeps_seen, (std::vector<std::size_t>{0, 1}));
}

TEST(SystemTimeSourceTest, GivesTheLocalTimeOfDay) {
  SystemTimeSource source;
  const std::int64_t now = source.NowSinceMidnight();
  // Whole seconds only, so the expected time can lie up to a second behind the finer reading taken
  // just before.
  const time_t seconds = time(nullptr);
  tm local;
  localtime_r(&seconds, &local);
  const std::int64_t expected =
      ((local.tm_hour * 60LL + local.tm_min) * 60 + local.tm_sec) * kSecond;
  ASSERT_GE(now, 0);
  ASSERT_LT(now, kDayNs);
  // Within two seconds of it, across midnight too.
  EXPECT_LE(std::min(TimeUntil(now, expected), TimeUntil(expected, now)), 2 * kSecond);
}

TEST(SystemTimeSourceTest, SleepsUntilTheTargetAndNotForAPassedOne) {
  SystemTimeSource source;
  // The remainder keeps the target a time of day when the two milliseconds cross midnight.
  const std::int64_t target = (source.NowSinceMidnight() + 2 * kMs) % kDayNs;
  source.SleepUntil(target);
  // Zero means the target has been reached or passed; waking early would leave a positive span.
  EXPECT_EQ(TimeUntil(source.NowSinceMidnight(), target), 0);
  // A target just passed is no sleep until tomorrow; this returns.
  source.SleepUntil((source.NowSinceMidnight() + kDayNs - kMs) % kDayNs);
}

}  // namespace
}  // namespace varn
