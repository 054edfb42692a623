// The waits of a connect, which a key may end: the program's one wait, and
// whenever keys came, a call of the waiter's `on_keys` (which may end the
// program: ESC in the wait for a lost port). A lone ESC is known as a key
// only once nothing has followed it for a moment, so `on_keys` is called
// once more a little after the last keys came, input or not.
#ifndef VARN_DEVICES_NETWORK_KEYED_WAIT_H_
#define VARN_DEVICES_NETWORK_KEYED_WAIT_H_

#include <cstdint>
#include <functional>

#include "devices/core/waiting.h"

namespace varn {

class KeyedWait {
 public:
  explicit KeyedWait(const std::function<void()>& on_keys) : on_keys_(on_keys) {}

  // As WaitFor: kReady, kTimedOut, kTerminated (or kHungUp); keys are
  // handed to `on_keys` meanwhile.
  WaitOutcome For(int fd, short events, std::int64_t deadline_ns);

 private:
  const std::function<void()>& on_keys_;
  std::int64_t look_again_ns_ = kNoDeadline;
};

}  // namespace varn

#endif  // VARN_DEVICES_NETWORK_KEYED_WAIT_H_
