#include "devices/core/command_queue.h"

#include <utility>

#include "devices/core/waiting.h"

namespace varn {

CommandQueue::Pushed CommandQueue::Push(OperatorCommand command, CommandReply reply) {
  if (refusing_ && CommandSends(command)) return Pushed::kBusy;
  if (waiting_.size() >= kCapacity) return Pushed::kFull;
  waiting_.push_back({command, MonotonicNowNs(), std::move(reply)});
  return Pushed::kQueued;
}

CommandSink CommandQueue::Sink() {
  return [this](OperatorCommand command) { Push(command); };
}

std::optional<QueuedCommand> CommandQueue::Take() {
  if (waiting_.empty()) return std::nullopt;
  QueuedCommand command = std::move(waiting_.front());
  waiting_.pop_front();
  return command;
}

std::optional<QueuedCommand> CommandQueue::TakeStop() {
  for (auto command = waiting_.begin(); command != waiting_.end(); ++command) {
    if (command->command != OperatorCommand::kStop) continue;
    QueuedCommand stop = std::move(*command);
    waiting_.erase(command);
    return stop;
  }
  return std::nullopt;
}

void CommandQueue::BeginRefusing() {
  refusing_ = true;
  // Taken out first: an answer may make its source push again (a client's
  // next line), which is then refused or queued anew.
  std::deque<QueuedCommand> waiting = std::move(waiting_);
  waiting_.clear();
  for (QueuedCommand& command : waiting) {
    if (CommandSends(command.command)) {
      command.Answer(kBusyReply);
    } else {
      waiting_.push_back(std::move(command));
    }
  }
}

}  // namespace varn
