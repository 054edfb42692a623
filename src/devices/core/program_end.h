// The three ways the program ends: the stop report, the failure report and
// the quiet end. None of them returns to its caller.
#ifndef VARN_DEVICES_CORE_PROGRAM_END_H_
#define VARN_DEVICES_CORE_PROGRAM_END_H_

#include <string_view>

#include "devices/core/error_number.h"

namespace varn {

// Thrown once the ending is done (report written, channels closed, key
// pause over); caught only by the entry point, or by a test that runs the
// cycle in-process. Carries the exit status.
struct ProgramExit {
  int status;
};

class ProgramEnd {
 public:
  virtual ~ProgramEnd() = default;
  // ESC at a prompt: the stop report, exit status 0.
  [[noreturn]] virtual void StopProgram(CallSite site) = 0;
  // Any failure: the failure report for `error_number`, exit status 255.
  [[noreturn]] virtual void RaiseFatalError(ErrorNumber error_number, CallSite site) = 0;
  // The quiet end: nothing written, no key pause. Status 0 at the end of
  // redirected input, 128 + the signal number after SIGTERM or SIGHUP.
  [[noreturn]] virtual void EndProgram(int status = 0) = 0;
};

// A channel the program's end closes (the serial port, the message file).
class Channel {
 public:
  virtual ~Channel() = default;
  // Closes the channel if it is open; never fails and never ends the program
  // (the program is already ending). The serial channel sends every queued
  // byte first.
  virtual void CloseAtEnd() = 0;
};

// Told how the program ends, once, after the channels are closed and before
// any key pause (the send log writes its last line).
class EndWatcher {
 public:
  virtual ~EndWatcher() = default;
  // `status` is the exit status; `how` is the report in one line ("STOP in
  // module VARN     at address 0001:02A4"), "end of input", or the signal
  // ("signal SIGTERM"). Must not end the program: it is already ending.
  virtual void ProgramEnds(int status, std::string_view how) = 0;
};

}  // namespace varn

#endif  // VARN_DEVICES_CORE_PROGRAM_END_H_
