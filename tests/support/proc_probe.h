// What /proc tells about a running process, for tests that must act at a
// given point of it: the system call it is blocked in, its pending
// signals, its peak memory.
#ifndef VARN_TESTS_SUPPORT_PROC_PROBE_H_
#define VARN_TESTS_SUPPORT_PROC_PROBE_H_

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>

namespace varn {

struct BlockedCall {
  long number;          // SYS_read, SYS_write, ...
  long first_argument;  // for read and write: the descriptor
};

// The system call `pid` sleeps in, or nothing while it runs (or is gone).
std::optional<BlockedCall> BlockedIn(pid_t pid);

// The lowest descriptor of `pid` open on the character device `device`, or -1.
int DescriptorOn(pid_t pid, dev_t device);

// Whether `pid` sleeps in a read of `fd` or a write to it.
bool BlockedReading(pid_t pid, int fd);
bool BlockedWriting(pid_t pid, int fd);

// Whether `pid` sleeps in poll or select, waiting for any of its inputs.
bool BlockedPolling(pid_t pid);
// Whether `pid` sleeps in poll or ppoll with `fd` among the descriptors
// polled, waiting for `events` on it (read from its memory).
bool BlockedPollingFor(pid_t pid, int fd, short events);
// Whether `pid` waits for a key and nothing else: in poll or ppoll on its
// standard input with no timeout (not in a timed pause that also takes
// keys).
bool WaitingForKeys(pid_t pid);
// Whether `pid` waits to read from `fd` or to write to it, in the call
// itself or in a poll for it.
bool WaitingToRead(pid_t pid, int fd);
bool WaitingToWrite(pid_t pid, int fd);

// The bytes `pid` has read so far with read calls (rchar), or -1. Still
// there while it is a zombie.
long long BytesRead(pid_t pid);
// Whether `pid` has ended (a zombie not yet reaped, or gone).
bool Ended(pid_t pid);

// Whether `signal_number` is sent but not yet taken by `pid`.
bool SignalPending(pid_t pid, int signal_number);

// The peak resident memory of `pid` (VmHWM) in KiB, or -1.
long PeakResidentKib(pid_t pid);

// How many times `pid` has gone to sleep and been woken so far
// (voluntary_ctxt_switches), or -1: a wait that wakes on a timer counts up.
long Wakeups(pid_t pid);

// The CPU time (user + system) `pid` has used, in clock ticks, or -1.
long CpuTicks(pid_t pid);
// The CPU time `pid` uses in the next `span`, in clock ticks: a wait that
// spins uses about all of it (100 a second), a sound one nothing.
long CpuTicksDuring(pid_t pid, std::chrono::milliseconds span);

// Asks `done` every few milliseconds until it holds or `timeout` passes.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace varn

#endif  // VARN_TESTS_SUPPORT_PROC_PROBE_H_
