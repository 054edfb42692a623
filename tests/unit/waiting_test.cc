// The one wait of the program, on pipes: keyboard input is taken whatever
// the wait is for, a ready descriptor or the deadline ends it, and an input
// that hangs up is handed over once and never spun on.
#include "devices/core/waiting.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace varn {
namespace {

constexpr std::int64_t kMs = 1'000'000;

class WaitingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe2(keyboard_, O_CLOEXEC | O_NONBLOCK), 0);
    ASSERT_EQ(pipe2(other_, O_CLOEXEC | O_NONBLOCK), 0);
    WatchInput(keyboard_[0], [this](short revents) {
      ++calls_;
      if ((revents & POLLIN) == 0) {
        StopWatchingInput();
        return;
      }
      char buffer[64];
      const ssize_t count = read(keyboard_[0], buffer, sizeof buffer);
      if (count > 0) taken_.append(buffer, static_cast<std::size_t>(count));
    });
  }
  void TearDown() override {
    StopWatchingInput();
    for (int fd : {keyboard_[0], keyboard_[1], other_[0], other_[1]}) {
      if (fd >= 0) close(fd);
    }
  }

  void Type(const char* keys) { ASSERT_GT(write(keyboard_[1], keys, std::strlen(keys)), 0); }

  int keyboard_[2] = {-1, -1};
  int other_[2] = {-1, -1};
  std::string taken_;
  int calls_ = 0;
};

TEST_F(WaitingTest, KeysAreTakenWhateverTheWaitIsFor) {
  Type("ab");
  const std::int64_t start = MonotonicNowNs();
  EXPECT_EQ(WaitFor(-1, 0, start + 30 * kMs), WaitOutcome::kTimedOut);  // a pause
  EXPECT_GE(MonotonicNowNs(), start + 30 * kMs);
  EXPECT_EQ(taken_, "ab");

  Type("c");
  EXPECT_EQ(WaitFor(other_[0], POLLIN, start + 60 * kMs), WaitOutcome::kTimedOut);
  EXPECT_EQ(taken_, "abc");

  Type("d");
  EXPECT_EQ(WaitForInput(kNoDeadline), WaitOutcome::kInput);  // returns at the key
  EXPECT_EQ(taken_, "abcd");

  Type("e");
  EXPECT_EQ(WaitFor(other_[1], POLLOUT, kNoDeadline), WaitOutcome::kReady);
  EXPECT_EQ(taken_, "abcde");

  // Between steps that never wait, a look now and then.
  Type("f");
  for (int step = 0; step < 64 && taken_.size() < 6; ++step) TakeArrivedInput();
  EXPECT_EQ(taken_, "abcdef");
}

TEST_F(WaitingTest, AnInputThatHangsUpIsHandedOverOnce) {
  close(keyboard_[1]);
  keyboard_[1] = -1;
  EXPECT_EQ(WaitForInput(MonotonicNowNs() + 20 * kMs), WaitOutcome::kInput);
  EXPECT_EQ(WaitFor(-1, 0, MonotonicNowNs() + 20 * kMs), WaitOutcome::kTimedOut);
  EXPECT_EQ(calls_, 1);
}

// The watched port (here the write end of a pipe whose reader closed: it
// polls POLLERR, as an unplugged adapter polls POLLHUP) ends every kind of
// wait at once; its watcher runs inside the wait, what the program does
// about it runs once, at the next step that asks.
TEST_F(WaitingTest, APortThatHangsUpEndsEveryWaitAtOnceAndIsActedOnOnce) {
  struct Case {
    const char* name;
    WaitOutcome (*wait)(int other_fd);
  };
  const Case cases[] = {
      {"a pause", [](int) { return WaitFor(-1, 0, MonotonicNowNs() + 5'000 * kMs); }},
      {"a key", [](int) { return WaitForInput(kNoDeadline); }},
      {"another descriptor", [](int fd) { return WaitFor(fd, POLLIN, kNoDeadline); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int port[2];
    ASSERT_EQ(pipe2(port, O_CLOEXEC | O_NONBLOCK), 0);
    int hangups = 0, acts = 0;
    WatchHangup(
        port[1],
        [&] {
          ++hangups;
          StopWatchingHangup();
        },
        [&] { ++acts; });
    ActOnHangup();
    EXPECT_EQ(acts, 0) << "acted on before any hangup";
    close(port[0]);
    const std::int64_t start = MonotonicNowNs();
    EXPECT_EQ(c.wait(other_[0]), WaitOutcome::kHungUp);
    EXPECT_LT(MonotonicNowNs() - start, 1'000 * kMs);
    EXPECT_EQ(hangups, 1);
    EXPECT_EQ(acts, 0) << "acted on inside the wait";
    ActOnHangup();
    ActOnHangup();
    EXPECT_EQ(acts, 1);
    // Never polled again: a further wait is a wait as before.
    EXPECT_EQ(WaitFor(-1, 0, MonotonicNowNs() + 10 * kMs), WaitOutcome::kTimedOut);
    EXPECT_EQ(hangups, 1);
    close(port[1]);
  }
}

}  // namespace
}  // namespace varn
