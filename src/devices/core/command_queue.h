// The one queue of the operator's commands from the sources beside the
// console (input devices, the control socket), in arrival order. Each
// source pushes a command as it reads it, from inside the program's one
// wait (waiting.h); the sender takes them one at a time between frames, so
// that nothing mixes inside one, and compares their arrival times with the
// console's keys. Nothing is dropped when a message starts: the console's
// rule that a key typed ahead is dropped then holds for the console alone,
// as a press on a clicker or a line from a script is meant, each one. The
// queue holds at most kCapacity commands; beyond them a push is refused.
// While the port is waited for (--reconnect), commands that would send are
// refused as busy, and those waiting when the wait began are answered so
// and dropped, so that none goes out in a burst when the port is back.
#ifndef VARN_DEVICES_CORE_COMMAND_QUEUE_H_
#define VARN_DEVICES_CORE_COMMAND_QUEUE_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string_view>

#include "devices/core/operator_command.h"

namespace varn {

// The answer to a command, one line without its line end ("ok ...",
// "error ..."), for a source that takes answers; empty for one that takes
// none (an input device).
using CommandReply = std::function<void(std::string_view line)>;

// The answer to a command refused while the port is waited for.
inline constexpr std::string_view kBusyReply = "error busy: waiting for the port to come back";

struct QueuedCommand {
  OperatorCommand command = OperatorCommand::kNext;
  std::int64_t arrived_ns = 0;  // CLOCK_MONOTONIC
  CommandReply reply;

  // Answers the command's source, when it takes answers.
  void Answer(std::string_view line) const {
    if (reply) reply(line);
  }
};

class CommandQueue {
 public:
  static constexpr std::size_t kCapacity = 64;

  enum class Pushed {
    kQueued,
    kBusy,  // the port is being waited for: not queued
    kFull,  // kCapacity commands wait already: not queued
  };

  // Queues `command`, arrived now; `reply` is kept with it for the answer.
  Pushed Push(OperatorCommand command, CommandReply reply = {});
  // A sink for sources that take no answers (input devices).
  CommandSink Sink();

  bool empty() const { return waiting_.empty(); }
  // When the oldest command arrived; the queue is not empty.
  std::int64_t oldest_arrived_ns() const { return waiting_.front().arrived_ns; }
  // The oldest command, taken out of the queue; nothing when it is empty.
  std::optional<QueuedCommand> Take();
  // The oldest kStop, taken out of the queue from behind the commands that
  // came before it; nothing when none waits. For the waits ESC ends too.
  std::optional<QueuedCommand> TakeStop();

  // While the port is waited for: only kStop (and kStatus) are queued; the
  // rest are refused as kBusy. Beginning it answers every command waiting
  // but those kBusy and drops it.
  void BeginRefusing();
  void EndRefusing() { refusing_ = false; }
  bool refusing() const { return refusing_; }

 private:
  std::deque<QueuedCommand> waiting_;
  bool refusing_ = false;
};

// Whether a command sends a frame (and so waits while the port is away).
inline bool CommandSends(OperatorCommand command) {
  return command != OperatorCommand::kStop && command != OperatorCommand::kStatus;
}

}  // namespace varn

#endif  // VARN_DEVICES_CORE_COMMAND_QUEUE_H_
