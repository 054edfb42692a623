// The one queue of the commands from the sources beside the console: oldest
// first, bounded, and refusing what would send while the port is away.
#include "devices/core/command_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/core/waiting.h"

namespace varn {
namespace {

using enum OperatorCommand;
using Pushed = CommandQueue::Pushed;

TEST(CommandQueueTest, TakesOldestFirstAndHoldsABoundedNumber) {
  CommandQueue queue;
  EXPECT_FALSE(queue.Take());
  queue.Sink()(kPrev);
  EXPECT_EQ(queue.Push(kBlank), Pushed::kQueued);
  EXPECT_LE(queue.oldest_arrived_ns(), MonotonicNowNs());
  for (std::size_t i = 2; i < CommandQueue::kCapacity; ++i) queue.Push(kNext);
  EXPECT_EQ(queue.Push(kFirst), Pushed::kFull);
  EXPECT_EQ(queue.Take()->command, kPrev);
  EXPECT_EQ(queue.Take()->command, kBlank);
  EXPECT_EQ(queue.Push(kFirst), Pushed::kQueued);
}

// For the waits that ESC ends: a stop is taken from behind the commands
// that came before it, which keep their order.
TEST(CommandQueueTest, AStopIsTakenFromBehindTheOthers) {
  CommandQueue queue;
  EXPECT_FALSE(queue.TakeStop());
  for (OperatorCommand command : {kNext, kPrev, kStop, kBlank, kStop}) queue.Push(command);
  EXPECT_EQ(queue.TakeStop()->command, kStop);
  EXPECT_EQ(queue.Take()->command, kNext);
  EXPECT_EQ(queue.Take()->command, kPrev);
  EXPECT_EQ(queue.Take()->command, kBlank);
  EXPECT_EQ(queue.TakeStop()->command, kStop);
  EXPECT_TRUE(queue.empty());
}

TEST(CommandQueueTest, WhileThePortIsAwayWhatWouldSendIsRefusedAsBusy) {
  CommandQueue queue;
  std::vector<std::string> replies;
  const auto reply = [&](std::string_view line) { replies.emplace_back(line); };
  // A source answered pushes again at once, as a client does its next line.
  queue.Push(kNext, [&](std::string_view line) {
    reply(line);
    EXPECT_EQ(queue.Push(kPrev, reply), Pushed::kBusy);
    EXPECT_EQ(queue.Push(kStatus, reply), Pushed::kQueued);
  });
  queue.Push(kStop, reply);
  queue.Push(kBlank);  // an input device's: no answer
  queue.BeginRefusing();
  EXPECT_EQ(replies, std::vector<std::string>{std::string(kBusyReply)});
  for (OperatorCommand command : {kNext, kPrev, kFirst, kBlank}) {
    EXPECT_EQ(queue.Push(command, reply), Pushed::kBusy);
  }
  std::vector<OperatorCommand> kept;
  while (std::optional<QueuedCommand> command = queue.Take()) kept.push_back(command->command);
  EXPECT_EQ(kept, (std::vector<OperatorCommand>{kStatus, kStop}));
  queue.EndRefusing();
  EXPECT_EQ(queue.Push(kNext), Pushed::kQueued);
  EXPECT_EQ(replies.size(), 1u);  // the refusals at the push are the pusher's to answer
}

}  // namespace
}  // namespace varn
