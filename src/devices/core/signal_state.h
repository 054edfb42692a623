// What the signals of the run have asked for, as every device sees it: the
// handlers (installed by the program's end, devices/ending/signals.h) only
// record a signal here and wake a pipe, so that any blocking wait that
// polls SignalWakeFd() returns at once.
#ifndef VARN_DEVICES_CORE_SIGNAL_STATE_H_
#define VARN_DEVICES_CORE_SIGNAL_STATE_H_

#include "devices/core/program_end.h"
#include "devices/core/waiting.h"

namespace varn {

// The number of the first SIGTERM or SIGHUP received, or 0.
int TerminationSignal();

// How many SIGTERM and SIGHUP have been received, so that a wait can tell a
// further one from the one that began the end.
int TerminationCount();

// Ends the program quietly with 128 + the signal once one has arrived.
inline void EndIfTerminated(ProgramEnd& end) {
  if (const int signal_number = TerminationSignal()) end.EndProgram(128 + signal_number);
}

// What every step that takes a key, reads a line or hands a byte to the
// port asks first, outside any wait: a termination signal ends the
// program, then a port a wait saw go is answered (the failure end, or
// --reconnect's wait for it to come back: AnswerLostPort).
inline void AnswerSignalOrLoss(ProgramEnd& end) {
  EndIfTerminated(end);
  AnswerLostPort();
}

// True once for each batch of SIGWINCH received since the last call.
bool TakeResizeRequest();

// A descriptor that becomes readable when any caught signal arrives, for
// poll() sets; drain it with DrainWakeFd() after it polled readable. -1
// until OpenSignalWakePipe() has run.
int SignalWakeFd();
void DrainWakeFd();

// For the handlers: creates the wake pipe (once), and records a signal
// (async-signal-safe).
void OpenSignalWakePipe();
void RecordSignal(int signal_number);

}  // namespace varn

#endif  // VARN_DEVICES_CORE_SIGNAL_STATE_H_
