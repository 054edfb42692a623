#include "devices/core/waiting.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "devices/core/signal_state.h"

namespace varn {
namespace {

// TakeArrivedInput looks at the keyboard once in so many calls: often enough
// that a key's time is right to well under a millisecond while a fast port
// takes a byte per call, seldom enough to cost nothing per byte.
constexpr int kLookEveryCalls = 32;
constexpr short kGone = POLLHUP | POLLERR | POLLNVAL;

struct WatchedInput {
  int fd = -1;
  std::function<void(short revents)> take;
  int calls_since_look = 0;
};

WatchedInput& Input() {
  static WatchedInput input;
  return input;
}

struct Watch {
  WatchedPort* port = nullptr;
  int fd = -1;  // -1: not polled
  short events = 0;
  bool pending = false;  // a loss seen, until answered
};

// The other sources of commands, each in a slot of its own; handle 0 marks
// a free slot. Handles are never reused, so that a callback that stops a
// source another callback of the same wait replaced cannot hit the new one.
struct WatchedSource {
  int handle = 0;
  int fd = -1;
  std::function<void(short revents)> take;
};

struct Sources {
  WatchedSource slots[kMaxSources];
  int last_handle = 0;
};

Sources& WatchedSources() {
  static Sources sources;
  return sources;
}

// Hands a source its events, if it is still watched; whether there were any.
bool DeliverToSource(int handle, short revents) {
  if ((revents & (POLLIN | kGone)) == 0) return false;
  for (WatchedSource& source : WatchedSources().slots) {
    if (source.handle != handle) continue;
    // A copy: the callback may stop watching, and so free the slot.
    std::function<void(short)> take = source.take;
    take(revents);
    return true;
  }
  return false;
}

// Adds the watched sources to `set` from `count` on, their handles to
// `handles` at the same places; the new count.
nfds_t PollSources(pollfd* set, int* handles, nfds_t count) {
  for (const WatchedSource& source : WatchedSources().slots) {
    if (source.handle == 0) continue;
    handles[count] = source.handle;
    set[count++] = {source.fd, POLLIN, 0};
  }
  return count;
}

// Hands the events of the sources polled in set[from, count) on.
bool DeliverPolledSources(const pollfd* set, const int* handles, nfds_t from, nfds_t count) {
  bool delivered = false;
  for (nfds_t i = from; i < count; ++i) {
    if (DeliverToSource(handles[i], set[i].revents)) delivered = true;
  }
  return delivered;
}

Watch& Port() {
  static Watch watch;
  return watch;
}

// Input taken where nobody waits for it (a pause, room on a descriptor, a
// look between waits): the next wait for input only looks, and returns
// kInput, so that its caller sees what came before it blocks. Else a
// command taken while the screen is flushed, just before the wait for the
// next command, would wait there for the next event.
bool& TakenUnseen() {
  static bool taken = false;
  return taken;
}

int& WakeFd() {
  static int fd = -1;
  return fd;
}

std::function<std::optional<std::int64_t>()>& WakeTime() {
  static std::function<std::optional<std::int64_t>()> due;
  return due;
}

// Hands a hangup of the watched port to its watcher; whether there was one.
bool HangUp(short revents) {
  Watch& watch = Port();
  if (revents == 0 || !watch.port->Gone(revents)) return false;
  watch.pending = true;
  watch.fd = -1;  // never polled again, whatever the watcher does
  watch.port->Drop();
  return true;
}

// Hands the keyboard's events to its callback; whether there were any.
bool Deliver(short revents) {
  if ((revents & (POLLIN | kGone)) == 0) return false;
  WatchedInput& input = Input();
  input.calls_since_look = 0;
  input.take(revents);
  return true;
}

WaitOutcome Wait(int fd, short events, std::int64_t deadline_ns, bool for_input, bool wakeable) {
  for (;;) {
    pollfd set[5 + kMaxSources];
    int handles[5 + kMaxSources];
    nfds_t count = 0;
    int at_fd = -1, at_wake = -1, at_input = -1, at_port = -1, at_woken = -1;
    if (fd >= 0) {
      at_fd = static_cast<int>(count);
      set[count++] = {fd, events, 0};
    }
    if (Port().fd >= 0) {
      // Its hangup (POLLHUP and POLLERR come whatever is asked), and what
      // its watcher reads to learn that it is gone.
      at_port = static_cast<int>(count);
      set[count++] = {Port().fd, Port().events, 0};
    }
    if (wakeable && WakeFd() >= 0) {
      at_woken = static_cast<int>(count);
      set[count++] = {WakeFd(), POLLIN, 0};
    }
    if (SignalWakeFd() >= 0) {
      at_wake = static_cast<int>(count);
      set[count++] = {SignalWakeFd(), POLLIN, 0};
    }
    if (Input().fd >= 0) {
      at_input = static_cast<int>(count);
      set[count++] = {Input().fd, POLLIN, 0};
    }
    const nfds_t at_sources = count;
    count = PollSources(set, handles, count);
    std::int64_t wake_ns = kNoDeadline;
    if (wakeable && WakeTime()) wake_ns = WakeTime()().value_or(kNoDeadline);
    const std::int64_t until = std::min(deadline_ns, wake_ns);
    const bool unseen = for_input && TakenUnseen();
    timespec timeout = {0, 0};
    timespec* limit = &timeout;  // after a termination signal, or input unseen: only a look
    if (TerminationSignal() == 0 && !unseen) {
      if (until == kNoDeadline) {
        limit = nullptr;
      } else {
        const std::int64_t left = until - MonotonicNowNs();
        if (left > 0) timeout = TimespecOf(left);
      }
    }
    const int ready = ppoll(set, count, limit, nullptr);
    bool signalled = ready < 0 && errno == EINTR;
    bool took_input = false;
    if (ready > 0) {
      if (at_wake >= 0 && set[at_wake].revents != 0) {
        DrainWakeFd();
        signalled = true;
      }
      if (at_input >= 0) took_input = Deliver(set[at_input].revents);
      if (DeliverPolledSources(set, handles, at_sources, count)) took_input = true;
      if (took_input) TakenUnseen() = true;
      const bool hung_up = at_port >= 0 && HangUp(set[at_port].revents);
      if (at_fd >= 0 && (set[at_fd].revents & (events | kGone)) != 0) return WaitOutcome::kReady;
      if (hung_up) return WaitOutcome::kHungUp;
      if (at_woken >= 0 && set[at_woken].revents != 0) {
        if (TerminationSignal() != 0) return WaitOutcome::kTerminated;
        if (!for_input) return WaitOutcome::kWoken;
        TakenUnseen() = false;
        return WaitOutcome::kInput;
      }
    }
    if (TerminationSignal() != 0) return WaitOutcome::kTerminated;
    if (for_input && (took_input || signalled || unseen)) {
      TakenUnseen() = false;
      return WaitOutcome::kInput;
    }
    if (wake_ns != kNoDeadline && MonotonicNowNs() >= wake_ns) {
      if (!for_input) return WaitOutcome::kWoken;
      TakenUnseen() = false;
      return WaitOutcome::kInput;
    }
    if (deadline_ns != kNoDeadline && MonotonicNowNs() >= deadline_ns) {
      return WaitOutcome::kTimedOut;
    }
    // A poll that fails outright would fail again: no wait is left to do.
    if (ready < 0 && !signalled) return WaitOutcome::kTimedOut;
  }
}

}  // namespace

std::int64_t MonotonicNowNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

void WatchInput(int fd, std::function<void(short revents)> take_input) {
  WatchedInput& input = Input();
  input.fd = fd;
  input.take = std::move(take_input);
}

void StopWatchingInput() { Input().fd = -1; }

int WatchSource(int fd, std::function<void(short revents)> take) {
  Sources& sources = WatchedSources();
  for (WatchedSource& source : sources.slots) {
    if (source.handle != 0) continue;
    source = {++sources.last_handle, fd, std::move(take)};
    return source.handle;
  }
  return -1;
}

void StopWatchingSource(int handle) {
  if (handle <= 0) return;
  for (WatchedSource& source : WatchedSources().slots) {
    if (source.handle == handle) source = {};
  }
}

void WatchHangup(WatchedPort& port, int fd, short events) {
  Watch& watch = Port();
  watch.port = &port;
  watch.fd = fd;
  watch.events = events;
}

void StopWatchingHangup() { Port().fd = -1; }

void WakeOn(int fd) { WakeFd() = fd; }

void StopWakingOn() { WakeFd() = -1; }

void WakeAt(std::function<std::optional<std::int64_t>()> due) { WakeTime() = std::move(due); }

void AnswerLostPort() {
  Watch& watch = Port();
  if (!watch.pending) return;
  watch.pending = false;
  watch.port->AnswerLoss();
}

void ForgetHangup() { Port().pending = false; }

WaitOutcome WaitFor(int fd, short events, std::int64_t deadline_ns) {
  return Wait(fd, events, deadline_ns, false, false);
}

WaitOutcome WaitForOrKeys(int fd, short events, std::int64_t deadline_ns) {
  return Wait(fd, events, deadline_ns, true, false);
}

WaitOutcome WaitForKeys(int fd) { return Wait(fd, POLLIN, kNoDeadline, false, true); }

WaitOutcome WaitForInput(std::int64_t deadline_ns) { return Wait(-1, 0, deadline_ns, true, true); }

void TakeArrivedInput() {
  WatchedInput& input = Input();
  if (++input.calls_since_look < kLookEveryCalls) return;
  input.calls_since_look = 0;
  pollfd set[1 + kMaxSources];
  int handles[1 + kMaxSources];
  nfds_t count = 0;
  if (input.fd >= 0) set[count++] = {input.fd, POLLIN, 0};
  const nfds_t at_sources = count;
  count = PollSources(set, handles, count);
  if (count == 0 || poll(set, count, 0) <= 0) return;
  bool took = input.fd >= 0 && Deliver(set[0].revents);
  if (DeliverPolledSources(set, handles, at_sources, count)) took = true;
  if (took) TakenUnseen() = true;
}

}  // namespace varn
