/*
 * Keeps virtual time within one day, wrapping at midnight.
 */
#include "fake_time_source.h"

namespace varn {

std::int64_t FakeTimeSource::NowSinceMidnight() { return now_; }

void FakeTimeSource::SleepUntil(std::int64_t ns_since_midnight) {
  sleep_targets.push_back(ns_since_midnight);
  Advance(TimeUntil(now_, ns_since_midnight));
}

void FakeTimeSource::set_now(std::int64_t now_ns) {
  now_ns %= kDayNs;
  // The remainder keeps its sign, so -1 becomes kDayNs - 1.
  now_ = now_ns < 0 ? now_ns + kDayNs : now_ns;
}

}  // namespace varn
