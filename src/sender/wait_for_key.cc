#include "sender/wait_for_key.h"

#include <cstdlib>

#include "sender/wait_one_tick.h"

namespace varn {
namespace {

// Kept out of line so that the stop report names the place of this call in
// WaitForCommand.
[[gnu::noinline]] [[noreturn]] void StopProgram(ProgramEnd& end) {
  end.StopProgram(VARN_CALLER());
  std::abort();  // StopProgram never returns
}

}  // namespace

std::optional<QueuedCommand> TakeCommand(Program& program) {
  if (!program.commands) return std::nullopt;
  while (std::optional<QueuedCommand> command = program.commands->Take()) {
    if (command->command == OperatorCommand::kStop) StopAtCommand(program, *command);
    if (command->command != OperatorCommand::kStatus) return command;
  }
  return std::nullopt;
}

QueuedCommand WaitForCommand(Program& program) {
  WaitOneTick(program.clock);
  for (;;) {
    if (program.show_notes) program.show_notes();
    // In arrival order: a command that came before the console's key first.
    if (program.commands && !program.commands->empty()) {
      const std::optional<std::int64_t> key_at = program.console.KeyArrivedNs();
      if (!key_at || program.commands->oldest_arrived_ns() < *key_at) {
        if (std::optional<QueuedCommand> command = TakeCommand(program)) return std::move(*command);
      }
    }
    const KeyResult key = program.console.PollKey();
    if (IsEscKey(key)) StopProgram(program.end);
    if (!key.empty()) return {OperatorCommand::kNext, 0, {}};
    if (std::optional<QueuedCommand> command = TakeCommand(program)) return std::move(*command);
    // What the device answered, once it has gone quiet: the wait for a key
    // ends for it.
    if (program.log) program.log->WriteEndedReplies();
    program.console.AwaitKey();
  }
}

void StopAtCommand(Program& program, const QueuedCommand& command) {
  command.Answer("ok stop");
  StopProgram(program.end);
}

}  // namespace varn
