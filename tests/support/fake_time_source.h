// A time source on virtual time: sleeping moves the time to the target at
// once and is recorded.
#ifndef VARN_TESTS_SUPPORT_FAKE_TIME_SOURCE_H_
#define VARN_TESTS_SUPPORT_FAKE_TIME_SOURCE_H_

#include <cstdint>
#include <vector>

#include "devices/clock/tick_clock.h"

namespace varn {

class FakeTimeSource : public TimeSource {
 public:
  explicit FakeTimeSource(std::int64_t now_ns = 0) { set_now(now_ns); }

  std::int64_t NowSinceMidnight() override;
  void SleepUntil(std::int64_t ns_since_midnight) override;

  std::int64_t now() const { return now_; }
  void set_now(std::int64_t now_ns);
  void Advance(std::int64_t ns) { set_now(now_ + ns); }

  std::vector<std::int64_t> sleep_targets;  // every SleepUntil argument

 private:
  std::int64_t now_ = 0;
};

}  // namespace varn

#endif  // VARN_TESTS_SUPPORT_FAKE_TIME_SOURCE_H_
