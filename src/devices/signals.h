// Signal handling for the whole run: the break and stop signals are
// ignored, SIGTERM and SIGHUP ask for the quiet end, SIGWINCH for a redraw.
#ifndef VARN_DEVICES_SIGNALS_H_
#define VARN_DEVICES_SIGNALS_H_

namespace varn {

// Ignores SIGINT, SIGQUIT, SIGTSTP and SIGPIPE; catches SIGTERM, SIGHUP and
// SIGWINCH without SA_RESTART, so that a blocking wait returns with EINTR.
void InstallSignalHandling();

// The number of the first SIGTERM or SIGHUP received, or 0.
int TerminationSignal();

// True once for each batch of SIGWINCH received since the last call.
bool TakeResizeRequest();

// A descriptor that becomes readable when any caught signal arrives, for
// poll() sets; drain it with DrainWakeFd() after it polled readable.
int SignalWakeFd();
void DrainWakeFd();

}  // namespace varn

#endif  // VARN_DEVICES_SIGNALS_H_
