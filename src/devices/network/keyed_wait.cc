#include "devices/network/keyed_wait.h"

#include <algorithm>

namespace varn {
namespace {

// Longer than a terminal's pause after a lone ESC (the key decoder's 100 ms).
constexpr std::int64_t kLookAgainNs = 150'000'000;

}  // namespace

WaitOutcome KeyedWait::For(int fd, short events, std::int64_t deadline_ns) {
  for (;;) {
    const WaitOutcome outcome = WaitForOrKeys(fd, events, std::min(deadline_ns, look_again_ns_));
    const std::int64_t now = MonotonicNowNs();
    if (outcome == WaitOutcome::kInput) {
      look_again_ns_ = now + kLookAgainNs;
    } else if (outcome == WaitOutcome::kTimedOut && now >= look_again_ns_) {
      look_again_ns_ = kNoDeadline;
    } else {
      return outcome;
    }
    if (on_keys_) on_keys_();
    if (now >= deadline_ns) return WaitOutcome::kTimedOut;
  }
}

}  // namespace varn
