// A clock on virtual time for in-process tests: waiting for the next tick
// moves time to it at once.
#ifndef VARN_TESTS_SUPPORT_VIRTUAL_CLOCK_H_
#define VARN_TESTS_SUPPORT_VIRTUAL_CLOCK_H_

#include <cstdint>

#include "devices/clock/tick_clock.h"

namespace varn {

class VirtualClock : public Clock {
 public:
  explicit VirtualClock(std::int64_t now_ns = 12 * 3600 * 1'000'000'000LL) : now_(now_ns) {}
  float ReadClock() override {
    ++reads;
    return ClockReadingAt(now_);
  }
  void AwaitNextTick() override {
    ++waits;
    std::int64_t next = NextTickStart(now_);
    elapsed += next - now_;
    now_ = next >= kDayNs ? next - kDayNs : next;
  }
  std::int64_t now() const { return now_; }
  void set_now(std::int64_t now_ns) { now_ = now_ns; }

  std::int64_t elapsed = 0;  // virtual time spent waiting
  int reads = 0;
  int waits = 0;

 private:
  std::int64_t now_;
};

}  // namespace varn

#endif  // VARN_TESTS_SUPPORT_VIRTUAL_CLOCK_H_
