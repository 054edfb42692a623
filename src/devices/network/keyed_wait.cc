/*
 * Splits one wait into rounds, so that keys are handled in between.
 */
#include "devices/network/keyed_wait.h"

#include <algorithm>

#include "devices/core/console.h"

namespace varn {

WaitOutcome KeyedWait::For(int fd, short events, std::int64_t deadline_ns) {
  for (;;) {
    const WaitOutcome outcome = WaitForOrKeys(fd, events, std::min(deadline_ns, look_again_ns_));
    const std::int64_t now = MonotonicNowNs();
    if (outcome == WaitOutcome::kInput) {
      look_again_ns_ = now + kLoneEscLookNs;
    } else if (outcome == WaitOutcome::kTimedOut && now >= look_again_ns_) {
      // Left in the past, this time would cut every later round short.
      look_again_ns_ = kNoDeadline;
    } else {
      return outcome;
    }
    if (on_keys_) on_keys_();
    // Tested after input too, so steady typing cannot stretch the wait past its deadline.
    if (now >= deadline_ns) return WaitOutcome::kTimedOut;
  }
}

}  // namespace varn
