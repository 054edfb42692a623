#include "fake_time_source.h"

namespace varn {

std::int64_t FakeTimeSource::NowSinceMidnight() {
  const std::int64_t now = now_;
  Advance(read_cost_ns);
  return now;
}

void FakeTimeSource::SleepUntil(std::int64_t ns_since_midnight) {
  sleep_targets.push_back(ns_since_midnight);
  const std::int64_t span = TimeUntil(now_, ns_since_midnight);
  slept_ns += span;
  Advance(span);
}

void FakeTimeSource::set_now(std::int64_t now_ns) {
  now_ns %= kDayNs;
  now_ = now_ns < 0 ? now_ns + kDayNs : now_ns;
}

}  // namespace varn
