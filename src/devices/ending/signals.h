// Signal handling for the whole run: the break and stop signals are
// ignored, SIGTERM and SIGHUP ask for the quiet end, SIGWINCH for a redraw.
// What arrived is kept in devices/core/signal_state.h for the devices.
#ifndef VARN_DEVICES_ENDING_SIGNALS_H_
#define VARN_DEVICES_ENDING_SIGNALS_H_

namespace varn {

// Ignores SIGINT, SIGQUIT, SIGTSTP, SIGPIPE and SIGXFSZ (a write past the
// file size limit then fails with EFBIG, and the program ends through its
// report, putting the terminal and the port right); catches SIGTERM,
// SIGHUP and SIGWINCH without SA_RESTART, so that a blocking wait returns
// with EINTR.
void InstallSignalHandling();

}  // namespace varn

#endif  // VARN_DEVICES_ENDING_SIGNALS_H_
