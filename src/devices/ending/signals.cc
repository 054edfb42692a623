/*
 * Sets what the process does on eight signals; a caught one runs a handler that just passes its
 * number to RecordSignal, leaving the reaction to ordinary code.
 */
#include "devices/ending/signals.h"

#include <signal.h>

#include "devices/core/signal_state.h"

namespace varn {
namespace {

void OnSignal(int signal_number) { RecordSignal(signal_number); }

void Catch(int signal_number) {
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: waits return with EINTR
  sigaction(signal_number, &action, nullptr);
}

void Ignore(int signal_number) {
  struct sigaction action = {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

}  // namespace

void InstallSignalHandling() {
  // Comes before the first Catch, so no handler can run ahead of it.
  OpenSignalWakePipe();
  Ignore(SIGINT);
  Ignore(SIGQUIT);
  Ignore(SIGTSTP);
  Ignore(SIGPIPE);
  Ignore(SIGXFSZ);
  Catch(SIGTERM);
  Catch(SIGHUP);
  Catch(SIGWINCH);
}

}  // namespace varn
