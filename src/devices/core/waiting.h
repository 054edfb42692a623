// The one way the program blocks. Every wait (for a key, for the next clock
// tick, for room on the port or on standard output) polls what it waits for
// together with the signal wake pipe and the keyboard, so that:
// - a SIGTERM or SIGHUP ends the wait at once, and once one has arrived no
//   wait blocks any more: it only looks whether what it waits for is ready;
// - the keyboard is read as keys arrive, whatever the program waits for,
//   into the console's own type-ahead queue with the time they came.
// The console registers the keyboard; the other devices only wait.
#ifndef VARN_DEVICES_CORE_WAITING_H_
#define VARN_DEVICES_CORE_WAITING_H_

#include <cstdint>
#include <functional>
#include <limits>

namespace varn {

// CLOCK_MONOTONIC in nanoseconds: the time of every deadline.
std::int64_t MonotonicNowNs();

inline constexpr std::int64_t kNoDeadline = std::numeric_limits<std::int64_t>::max();

enum class WaitOutcome {
  kReady,       // the descriptor is ready
  kTimedOut,    // the deadline passed
  kTerminated,  // a termination signal has arrived (and the descriptor is not ready)
  kInput,       // WaitForInput only: keyboard input was taken, or another signal came
};

// Has `take_input` called with the poll events of `fd` whenever it polls
// readable or hung up, during every wait and at every TakeArrivedInput. A
// callback that finds the input gone calls StopWatchingInput.
void WatchInput(int fd, std::function<void(short revents)> take_input);
void StopWatchingInput();

// Blocks until `fd` is ready for `events` (no descriptor when `fd` < 0),
// until `deadline_ns`, or until a termination signal arrives.
WaitOutcome WaitFor(int fd, short events, std::int64_t deadline_ns);

// Blocks until keyboard input was taken, a signal arrived, or `deadline_ns`.
WaitOutcome WaitForInput(std::int64_t deadline_ns);

// Takes what the keyboard has, without blocking; for the steps between
// waits that do not block (a fast port takes its bytes without a wait).
// Looks once in a few calls, so that it costs nothing when called for
// every byte.
void TakeArrivedInput();

}  // namespace varn

#endif  // VARN_DEVICES_CORE_WAITING_H_
