// The one way the program blocks. Every wait (for a key, for the next clock
// tick, for room on the port or on standard output) polls what it waits for
// together with the signal wake pipe and the keyboard, so that:
// - a SIGTERM or SIGHUP ends the wait at once, and once one has arrived no
//   wait blocks any more: it only looks whether what it waits for is ready;
// - the keyboard is read as keys arrive, whatever the program waits for,
//   into the console's own type-ahead queue with the time they came.
// - a port that hangs up (a USB adapter unplugged) is seen in any wait, at
//   once: the wait polls it beside the rest and hands the hangup to its
//   watcher, which closes it, so that the kernel can give a replugged
//   device its old name; what the program does about it waits for the
//   next step that asks AnswerLostPort, outside any wait.
// - other sources of commands (an input device, the control socket and its
//   clients) are read the same way: each is polled in every wait and handed
//   its events as they come, and a wait for keys ends when one was.
// The console registers the keyboard, the serial channel its port, the
// command sources themselves; the other devices only wait.
#ifndef VARN_DEVICES_CORE_WAITING_H_
#define VARN_DEVICES_CORE_WAITING_H_

#include <time.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

namespace varn {

inline constexpr std::int64_t kNsPerSecond = 1'000'000'000;

// CLOCK_MONOTONIC in nanoseconds: the time of every deadline.
std::int64_t MonotonicNowNs();

// `ns` (not negative) as the timespec of a pause or a poll's limit.
inline timespec TimespecOf(std::int64_t ns) {
  return {static_cast<time_t>(ns / kNsPerSecond), static_cast<long>(ns % kNsPerSecond)};
}

inline constexpr std::int64_t kNoDeadline = std::numeric_limits<std::int64_t>::max();

enum class WaitOutcome {
  kReady,       // the descriptor is ready
  kTimedOut,    // the deadline passed
  kTerminated,  // a termination signal has arrived (and the descriptor is not ready)
  kInput,       // WaitForInput only: keyboard input was taken, or another signal came
  kHungUp,      // the watched port hung up (and the descriptor is not ready)
  kWoken,       // the wake descriptor is readable (WaitForInput: kInput)
};

// Has `take_input` called with the poll events of `fd` whenever it polls
// readable or hung up, during every wait and at every TakeArrivedInput. A
// callback that finds the input gone calls StopWatchingInput.
void WatchInput(int fd, std::function<void(short revents)> take_input);
void StopWatchingInput();

// Has `take` called with the poll events of `fd` whenever it polls readable
// or hung up, during every wait (and at TakeArrivedInput); a wait for keys
// (WaitForInput) returns kInput after it. Returns a handle for
// StopWatchingSource, or -1 when kMaxSources are watched already. `take`
// may watch and stop watching sources, its own included; a source whose
// descriptor is gone (POLLHUP, POLLERR, POLLNVAL) must stop being watched,
// or every wait hands it the same events again.
inline constexpr int kMaxSources = 64;
int WatchSource(int fd, std::function<void(short revents)> take);
void StopWatchingSource(int handle);

// The port whose loss every wait watches for (the serial channel's).
class WatchedPort {
 public:
  // Takes the events polled (POLLHUP and POLLERR, and what it was watched
  // for besides); whether the port is gone.
  virtual bool Gone(short revents) = 0;
  // Inside the wait, once it is gone: closes it at once. It is never
  // polled again until watched anew.
  virtual void Drop() = 0;
  // At the next AnswerLostPort, outside any wait, once per loss: what the
  // program does about it (it may end the program).
  virtual void AnswerLoss() = 0;
  virtual ~WatchedPort() = default;
};

// From now on every wait polls `fd` for its hangup, and for `events`
// besides when the port must be read to learn that it is gone (a
// connection its server closed), and hands what came to `port`.
void WatchHangup(WatchedPort& port, int fd, short events);
void StopWatchingHangup();

// Has the watched port answer its loss, once, when a wait saw it go; every
// step that takes a key, reads a line or hands a byte to the port asks
// (AnswerSignalOrLoss, signal_state.h).
void AnswerLostPort();
// Forgets a loss not answered yet (the program is ending and closes the
// port itself).
void ForgetHangup();

// While set, every wait for keys also ends when `fd` polls readable:
// WaitForInput returns kInput, WaitForKeys kWoken. For the wait for a port
// to come back, which waits for keys and for its watch alike.
void WakeOn(int fd);
void StopWakingOn();

// While set, every wait for keys also ends once the time `due` gives
// (CLOCK_MONOTONIC) has passed, as for WakeOn; nullopt: no time. For what
// the port sent back, which goes into the log once the line has gone quiet,
// also while the program waits at a prompt.
void WakeAt(std::function<std::optional<std::int64_t>()> due);

// Blocks until `fd` is ready for `events` (no descriptor when `fd` < 0),
// until `deadline_ns`, or until a termination signal arrives.
WaitOutcome WaitFor(int fd, short events, std::int64_t deadline_ns);

// As WaitFor, and also returns kInput once keyboard input was taken (or
// another signal came): for a wait that a key may end, such as a connect.
WaitOutcome WaitForOrKeys(int fd, short events, std::int64_t deadline_ns);

// Blocks until `fd` (redirected keys) is readable, a termination signal
// arrives, or the wake descriptor is.
WaitOutcome WaitForKeys(int fd);

// Blocks until keyboard input was taken, a signal arrived, or `deadline_ns`.
WaitOutcome WaitForInput(std::int64_t deadline_ns);

// Takes what the keyboard has, without blocking; for the steps between
// waits that do not block (a fast port takes its bytes without a wait).
// Looks once in a few calls, so that it costs nothing when called for
// every byte.
void TakeArrivedInput();

}  // namespace varn

#endif  // VARN_DEVICES_CORE_WAITING_H_
