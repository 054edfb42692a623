/*
 * Keeps what the signals asked for in flags that a handler can set, and wakes polls through a
 * pipe. RecordSignal sets its flag before it writes the byte, so a wait woken by the pipe finds
 * the flag already set.
 */
#include "devices/core/signal_state.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace varn {
namespace {

volatile std::sig_atomic_t termination_signal = 0;
volatile std::sig_atomic_t termination_count = 0;
volatile std::sig_atomic_t resize_requested = 0;
int wake_pipe[2] = {-1, -1};

}  // namespace

void OpenSignalWakePipe() {
  if (wake_pipe[0] < 0 && pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    wake_pipe[0] = wake_pipe[1] = -1;
  }
}

void RecordSignal(int signal_number) {
  // The handler can run between a failed call and the caller's look at errno, and write may change
  // it.
  int saved_errno = errno;
  if (signal_number == SIGWINCH) {
    resize_requested = 1;
  } else {
    // The first signal decides the exit status: SIGTERM, then SIGHUP, leaves SIGTERM here and a
    // count of 2.
    if (termination_signal == 0) termination_signal = signal_number;
    termination_count = termination_count + 1;
  }
  if (wake_pipe[1] >= 0) {
    char byte = 0;
    // A full pipe already wakes the poll; nothing is lost.
    [[maybe_unused]] ssize_t written = write(wake_pipe[1], &byte, 1);
  }
  errno = saved_errno;
}

int TerminationSignal() { return termination_signal; }

int TerminationCount() { return termination_count; }

bool TakeResizeRequest() {
  if (!resize_requested) return false;
  resize_requested = 0;
  return true;
}

int SignalWakeFd() { return wake_pipe[0]; }

void DrainWakeFd() {
  if (wake_pipe[0] < 0) return;
  char buffer[64];
  // The pipe is non-blocking, so read fails once it is empty and ends the loop.
  while (read(wake_pipe[0], buffer, sizeof buffer) > 0) {
  }
}

}  // namespace varn
