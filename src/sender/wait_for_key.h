// The wait between messages: one tick first (a key held down does not
// race through the file), then keys and commands are polled, and between
// polls the console blocks in the program's one wait
// (devices/core/waiting.h), which the other sources of commands end too.
#ifndef VARN_SENDER_WAIT_FOR_KEY_H_
#define VARN_SENDER_WAIT_FOR_KEY_H_

#include "devices/core/command_queue.h"
#include "sender/program.h"

namespace varn {

// Returns the next command: a console key is kNext (ESC ends the program
// with the stop report, as does kStop from another source, once answered),
// the rest come from program.commands, oldest first. kStatus is never
// returned.
QueuedCommand WaitForCommand(Program& program);

// The oldest command of program.commands, kStop acted on (kStatus passed
// over); nothing when none waits.
std::optional<QueuedCommand> TakeCommand(Program& program);

// Ends the program with the stop report, after answering `command`.
[[noreturn]] void StopAtCommand(Program& program, const QueuedCommand& command);

}  // namespace varn

#endif  // VARN_SENDER_WAIT_FOR_KEY_H_
