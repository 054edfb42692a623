// What the operator asks of the program, whichever source it comes from:
// a key at the console, a key on an input device (a clicker, a pedal), or
// a line on the control socket. Every source hands its commands to one
// sink, which keeps them in one queue in arrival order, so that the
// sender takes them one at a time, between frames, never inside one.
#ifndef VARN_DEVICES_CORE_OPERATOR_COMMAND_H_
#define VARN_DEVICES_CORE_OPERATOR_COMMAND_H_

#include <functional>

namespace varn {

enum class OperatorCommand {
  kNext,    // the next message (what any console key does)
  kPrev,    // the message before the one sent last, in file order
  kFirst,   // the file's first message
  kBlank,   // the frame with empty text; moves nothing
  kStop,    // as ESC: the stop report
  kStatus,  // the control socket's status line; sends nothing
};

// Where a source hands each command it reads, as it reads it.
using CommandSink = std::function<void(OperatorCommand)>;

}  // namespace varn

#endif  // VARN_DEVICES_CORE_OPERATOR_COMMAND_H_
