// The key wait, on virtual time and scripted keys: any key but ESC returns
// after the tick pause, ESC stops the program; the other sources' commands
// come through the same wait.
#include "sender/wait_for_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/core/waiting.h"
#include "devices/ports/system_view.h"
#include "devices/serial/serial_channel.h"
#include "fake_console.h"
#include "fake_program_end.h"
#include "sender/message_file.h"
#include "sender/program.h"
#include "virtual_clock.h"

namespace varn {
namespace {

class WaitForKeyTest : public ::testing::Test {
 protected:
  FakeConsole console;
  VirtualClock clock;
  FakeProgramEnd end;
  HostView host;
  SerialChannel serial{end, host, {}};
  MessageFile file{end};
  Program program{console, clock, serial, file, end, {}};
};

TEST_F(WaitForKeyTest, AnyKeyButEscReturnsAfterTheTickPause) {
  const KeyResult keys[] = {"a",    std::string("\0;", 2),  std::string("\0H", 2),
                            "\x03", std::string("\0\0", 2), "\r"};
  for (const KeyResult& key : keys) {
    console.keys = {key, "next"};  // typed ahead
    clock.elapsed = 0;
    WaitForCommand(program);
    EXPECT_GT(clock.elapsed, 0) << "no tick pause before the poll";
    EXPECT_EQ(console.keys.size(), 1u) << "more than one key taken";
  }
}

TEST_F(WaitForKeyTest, BlocksUntilAKeyArrives) {
  int idle = 0;
  console.on_idle = [&] {
    if (++idle == 3) console.keys.push_back("k");
  };
  WaitForCommand(program);
  EXPECT_EQ(idle, 3);
}

TEST_F(WaitForKeyTest, EscStopsTheProgramEvenAfterOtherKeysArePending) {
  console.keys = {"\x1b", "x"};
  try {
    WaitForCommand(program);
    FAIL() << "ESC did not end the program";
  } catch (const FakeEnding& ending) {
    EXPECT_EQ(ending.kind, FakeEnding::kStop);
    EXPECT_NE(ending.site.return_address, 0u);
  }
  // The ESC of a two-byte result is not ESC.
  console.keys = {std::string("\x1b\x1b", 2)};
  EXPECT_NO_THROW(WaitForCommand(program));
}

// The other sources' commands wake the same wait; a key is a next, kStop
// is answered before the stop report, kStatus (answered by its source) is
// passed over.
TEST_F(WaitForKeyTest, CommandsFromOtherSourcesAreTakenInTheSameWait) {
  CommandQueue queue;
  program.commands = &queue;
  std::vector<std::string> replies;
  const auto reply = [&](std::string_view line) { replies.emplace_back(line); };
  console.on_idle = [&] {
    queue.Push(OperatorCommand::kStatus, reply);
    queue.Push(OperatorCommand::kPrev, reply);
  };
  EXPECT_EQ(WaitForCommand(program).command, OperatorCommand::kPrev);
  EXPECT_TRUE(queue.empty());
  console.on_idle = nullptr;

  // In arrival order: a key that came first goes first, and one that came
  // later, or that the console cannot tell the time of, goes after.
  console.keys = {"k"};
  console.key_arrived_ns = 0;
  queue.Push(OperatorCommand::kBlank);
  EXPECT_EQ(WaitForCommand(program).command, OperatorCommand::kNext);
  EXPECT_EQ(WaitForCommand(program).command, OperatorCommand::kBlank);
  for (const std::optional<std::int64_t> key_at :
       {std::optional<std::int64_t>(MonotonicNowNs() + kNsPerSecond),
        std::optional<std::int64_t>()}) {
    console.keys = {"k"};
    console.key_arrived_ns = key_at;
    queue.Push(OperatorCommand::kFirst);
    EXPECT_EQ(WaitForCommand(program).command, OperatorCommand::kFirst);
    EXPECT_EQ(WaitForCommand(program).command, OperatorCommand::kNext);
  }

  queue.Push(OperatorCommand::kStop, reply);
  try {
    WaitForCommand(program);
    FAIL() << "stop did not end the program";
  } catch (const FakeEnding& ending) {
    EXPECT_EQ(ending.kind, FakeEnding::kStop);
  }
  EXPECT_EQ(replies, std::vector<std::string>{"ok stop"});
}

}  // namespace
}  // namespace varn
