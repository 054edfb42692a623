/*
 * Turns a time of day into a reading that steps at tick starts, and sleeps until the next one.
 * TickClock asks its source for the time on every call and keeps no reading.
 */
#include "devices/clock/tick_clock.h"

#include "devices/core/signal_state.h"

namespace varn {
namespace {

constexpr std::int64_t kNsPerHundredth = 10'000'000;

std::int64_t TimeOfDay(std::int64_t ns) {
  ns %= kDayNs;
  return ns < 0 ? ns + kDayNs : ns;
}

}  // namespace

float ClockReadingFromTimeOfDay(int hours, int minutes, int seconds, int hundredths) {
  const double total = ((hours * 60.0 + minutes) * 60.0 + seconds) * 100.0 + hundredths;
  return static_cast<float>(total / 100.0);
}

float ClockReadingAt(std::int64_t ns_since_midnight) {
  // Integer division drops the part of the tick already gone: 60'000'000 ns falls in tick 1, which
  // starts at 54'925'493 ns and reads 0.05.
  const std::int64_t tick_start = TimeOfDay(ns_since_midnight) / kTickNs * kTickNs;
  const std::int64_t hundredths = tick_start / kNsPerHundredth;
  const int c = static_cast<int>(hundredths % 100);
  const int s = static_cast<int>(hundredths / 100 % 60);
  const int m = static_cast<int>(hundredths / 6000 % 60);
  const int h = static_cast<int>(hundredths / 360000);
  return ClockReadingFromTimeOfDay(h, m, s, c);
}

std::int64_t NextTickStart(std::int64_t ns_since_midnight) {
  const std::int64_t next = (TimeOfDay(ns_since_midnight) / kTickNs + 1) * kTickNs;
  // A day is 1'573'040 whole ticks and 2'491'280 ns, so the last tick is cut short at midnight.
  return next < kDayNs ? next : kDayNs;
}

std::int64_t TimeUntil(std::int64_t from_ns, std::int64_t to_ns) {
  const std::int64_t ahead = TimeOfDay(to_ns - from_ns);
  return ahead > kDayNs / 2 ? 0 : ahead;
}

float TickClock::ReadClock() { return ClockReadingAt(source_.NowSinceMidnight()); }

void TickClock::AwaitNextTick() {
  if (before_wait_) before_wait_();
  // Midnight is time of day 0 of tomorrow.
  source_.SleepUntil(NextTickStart(source_.NowSinceMidnight()) % kDayNs);
  if (end_ != nullptr) AnswerSignalOrLoss(*end_);
}

}  // namespace varn
