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

// Sources beside the keyboard (an input device, a socket) are read in the
// same waits; a wait for keys ends at one; a callback may stop watching its
// own source or another's, and a handle once stopped stays stopped.
TEST_F(WaitingTest, OtherSourcesAreReadInEveryWaitBesideTheKeyboard) {
  int a[2], b[2];
  ASSERT_EQ(pipe2(a, O_CLOEXEC | O_NONBLOCK), 0);
  ASSERT_EQ(pipe2(b, O_CLOEXEC | O_NONBLOCK), 0);
  std::string read_a, read_b;
  int handle_b = -1;
  const auto reader = [](int fd, std::string& into) {
    return [fd, &into](short) {
      char buffer[16];
      const ssize_t count = read(fd, buffer, sizeof buffer);
      if (count > 0) into.append(buffer, static_cast<std::size_t>(count));
    };
  };
  const int handle_a = WatchSource(a[0], reader(a[0], read_a));
  handle_b = WatchSource(b[0], [&](short revents) {
    reader(b[0], read_b)(revents);
    StopWatchingSource(handle_a);
    StopWatchingSource(handle_b);
  });
  ASSERT_GT(handle_a, 0);
  ASSERT_GT(handle_b, handle_a);

  ASSERT_EQ(write(a[1], "x", 1), 1);
  EXPECT_EQ(WaitForInput(kNoDeadline), WaitOutcome::kInput);
  EXPECT_EQ(read_a, "x");
  ASSERT_EQ(write(a[1], "y", 1), 1);
  Type("k");
  EXPECT_EQ(WaitFor(-1, 0, MonotonicNowNs() + 10 * kMs), WaitOutcome::kTimedOut);
  EXPECT_EQ(read_a, "xy");
  EXPECT_EQ(taken_, "k");
  ASSERT_EQ(write(a[1], "z", 1), 1);
  for (int step = 0; step < 64 && read_a.size() < 3; ++step) TakeArrivedInput();
  EXPECT_EQ(read_a, "xyz");

  // b stopped a and itself: neither is read again.
  ASSERT_EQ(write(b[1], "1", 1), 1);
  EXPECT_EQ(WaitForInput(kNoDeadline), WaitOutcome::kInput);
  EXPECT_EQ(read_b, "1");
  ASSERT_EQ(write(a[1], "w", 1), 1);
  ASSERT_EQ(write(b[1], "2", 1), 1);
  EXPECT_EQ(WaitForInput(MonotonicNowNs() + 10 * kMs), WaitOutcome::kTimedOut);
  EXPECT_EQ(read_a, "xyz");
  EXPECT_EQ(read_b, "1");

  // Both ready in one wait: the first handed its events stops the second,
  // which is then not handed them. Handles given out later are new ones.
  int handle_d = -1;
  const int handle_c = WatchSource(a[0], [&](short revents) {
    reader(a[0], read_a)(revents);
    StopWatchingSource(handle_d);
  });
  handle_d = WatchSource(b[0], reader(b[0], read_b));
  EXPECT_GT(handle_c, handle_b);
  EXPECT_EQ(WaitForInput(kNoDeadline), WaitOutcome::kInput);
  EXPECT_EQ(read_a, "xyzw");
  EXPECT_EQ(read_b, "1");
  StopWatchingSource(handle_c);
  for (int fd : {a[0], a[1], b[0], b[1]}) close(fd);
}

// Input taken where nobody waits for it (a pause, a flush of the screen)
// makes the next wait for input return after a look, so that its caller
// sees it before blocking: a command that came while the screen was sent is
// acted on at once, not at the next event.
TEST_F(WaitingTest, InputTakenOutsideAWaitForInputEndsTheNextOneAtOnce) {
  int a[2];
  ASSERT_EQ(pipe2(a, O_CLOEXEC | O_NONBLOCK), 0);
  std::string read_a;
  const int handle = WatchSource(a[0], [&](short) {
    char buffer[16];
    const ssize_t count = read(a[0], buffer, sizeof buffer);
    if (count > 0) read_a.append(buffer, static_cast<std::size_t>(count));
  });
  ASSERT_EQ(write(a[1], "s", 1), 1);
  EXPECT_EQ(WaitFor(-1, 0, MonotonicNowNs() + 10 * kMs), WaitOutcome::kTimedOut);
  EXPECT_EQ(read_a, "s");
  const std::int64_t start = MonotonicNowNs();
  EXPECT_EQ(WaitForInput(start + 2000 * kMs), WaitOutcome::kInput);
  EXPECT_LT(MonotonicNowNs(), start + 1000 * kMs);
  // Seen once: the wait after it blocks again.
  EXPECT_EQ(WaitForInput(MonotonicNowNs() + 10 * kMs), WaitOutcome::kTimedOut);

  Type("k");  // a key, likewise
  EXPECT_EQ(WaitFor(-1, 0, MonotonicNowNs() + 10 * kMs), WaitOutcome::kTimedOut);
  EXPECT_EQ(taken_, "k");
  EXPECT_EQ(WaitForInput(MonotonicNowNs() + 2000 * kMs), WaitOutcome::kInput);
  StopWatchingSource(handle);
  for (int fd : {a[0], a[1]}) close(fd);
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
    struct Port : WatchedPort {
      bool Gone(short revents) override { return (revents & (POLLHUP | POLLERR)) != 0; }
      void Drop() override {
        ++hangups;
        StopWatchingHangup();
      }
      void AnswerLoss() override { ++acts; }
      int hangups = 0, acts = 0;
    } watched;
    const int& hangups = watched.hangups;
    const int& acts = watched.acts;
    WatchHangup(watched, port[1], 0);
    AnswerLostPort();
    EXPECT_EQ(acts, 0) << "acted on before any hangup";
    close(port[0]);
    const std::int64_t start = MonotonicNowNs();
    EXPECT_EQ(c.wait(other_[0]), WaitOutcome::kHungUp);
    EXPECT_LT(MonotonicNowNs() - start, 1'000 * kMs);
    EXPECT_EQ(hangups, 1);
    EXPECT_EQ(acts, 0) << "acted on inside the wait";
    AnswerLostPort();
    AnswerLostPort();
    EXPECT_EQ(acts, 1);
    // Never polled again: a further wait is a wait as before.
    EXPECT_EQ(WaitFor(-1, 0, MonotonicNowNs() + 10 * kMs), WaitOutcome::kTimedOut);
    EXPECT_EQ(hangups, 1);
    close(port[1]);
  }
}

}  // namespace
}  // namespace varn
