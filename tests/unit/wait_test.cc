// The tick pause and the key wait, on virtual time and scripted keys.
#include <gtest/gtest.h>

#include "devices/serial/serial_channel.h"
#include "fake_console.h"
#include "fake_program_end.h"
#include "sender/message_file.h"
#include "sender/program.h"
#include "sender/wait_for_key.h"
#include "sender/wait_one_tick.h"
#include "virtual_clock.h"

namespace varn {
namespace {

constexpr std::int64_t kMs = 1'000'000;

std::int64_t TickStart(std::int64_t tick) { return tick * kTickNs; }

TEST(WaitOneTickTest, WaitsUntilTheReadingChanges) {
  struct Case {
    const char* name;
    std::int64_t start;
    std::int64_t min_wait, max_wait;
  };
  const std::int64_t tick = 700'000;  // mid-afternoon
  // A start 0.1 ms before a tick leaves 0.1 ms to wait, inside the 0 to 1 ms allowed.
  const Case cases[] = {
      {"right after a tick", TickStart(tick) + kMs / 10, kTickNs - kMs, kTickNs},
      {"just before a tick", TickStart(tick + 1) - kMs / 10, 0, kMs},
      {"spanning midnight", kDayNs - kMs, kMs, kMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock(c.start);
    float before = clock.ReadClock();
    WaitOneTick(clock);
    EXPECT_GE(clock.elapsed, c.min_wait);
    EXPECT_LE(clock.elapsed, c.max_wait);
    // Not equal rather than greater, because the reading falls back to zero at midnight.
    EXPECT_NE(clock.ReadClock(), before);
    EXPECT_LE(clock.waits, 1) << "blocked more than once for one tick";
  }
  VirtualClock midnight(kDayNs - kMs);
  WaitOneTick(midnight);
  EXPECT_EQ(midnight.ReadClock(), 0.0f);
}

TEST(WaitOneTickTest, TwoCallsNeverLessThanOneTickNorMoreThanTwo) {
  // The first call ends at a tick's edge wherever it started, so the second adds a whole tick.
  for (std::int64_t offset = 0; offset < kTickNs; offset += kTickNs / 7) {
    VirtualClock clock(TickStart(123'456) + offset);
    WaitOneTick(clock);
    WaitOneTick(clock);
    EXPECT_GE(clock.elapsed, kTickNs - 1) << offset;
    EXPECT_LE(clock.elapsed, 2 * kTickNs) << offset;
  }
}

class WaitForKeyTest : public ::testing::Test {
 protected:
  FakeConsole console;
  VirtualClock clock;
  FakeProgramEnd end;
  SerialChannel serial{end, {}};
  MessageFile file{end};
  // Members are built in the order declared, so this one comes last, after everything it is given.
  Program program{console, clock, serial, file, end, {}};
};

TEST_F(WaitForKeyTest, AnyKeyButEscReturnsAfterTheTickPause) {
  // Lengths are given because a plain literal would end at its leading NUL and become an empty
  // string.
  const KeyResult keys[] = {"a",    std::string("\0;", 2),  std::string("\0H", 2),
                            "\x03", std::string("\0\0", 2), "\r"};
  for (const KeyResult& key : keys) {
    console.keys = {key, "next"};  // typed ahead
    // The clock is shared by all the rounds; without this an earlier pause would satisfy the check
    // below.
    clock.elapsed = 0;
    WaitForKey(program);
    EXPECT_GT(clock.elapsed, 0) << "no tick pause before the poll";
    EXPECT_EQ(console.keys.size(), 1u) << "more than one key taken";
  }
}

TEST_F(WaitForKeyTest, BlocksUntilAKeyArrives) {
  int idle = 0;
  console.on_idle = [&] {
    // The key comes on the third idle call, so a wait that returned early would leave a smaller
    // count.
    if (++idle == 3) console.keys.push_back("k");
  };
  WaitForKey(program);
  EXPECT_EQ(idle, 3);
}

TEST_F(WaitForKeyTest, EscStopsTheProgramEvenAfterOtherKeysArePending) {
  console.keys = {"\x1b", "x"};
  // FakeEnding is thrown where the program would end, so FAIL is reached only if the wait returns.
  try {
    WaitForKey(program);
    FAIL() << "ESC did not end the program";
  } catch (const FakeEnding& ending) {
    EXPECT_EQ(ending.kind, FakeEnding::kStop);
    EXPECT_NE(ending.site.return_address, 0u);
  }
  // The ESC of a two-byte result is not ESC.
  console.keys = {std::string("\x1b\x1b", 2)};
  // A test of the first byte alone would take this key for ESC and throw.
  EXPECT_NO_THROW(WaitForKey(program));
}

}  // namespace
}  // namespace varn
