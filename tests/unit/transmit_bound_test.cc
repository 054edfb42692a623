// The transmit bound against a slow fake port: writes return at once until
// 512 bytes wait, then each waits, by sleeping, until one byte has gone.
#include "devices/serial/transmit_bound.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <deque>
#include <string>
#include <vector>

namespace varn {
namespace {

constexpr std::int64_t kByteNs = 1'041'667;

// A line that sends one byte every kByteNs of virtual time; time passes only
// while the writer sleeps.
class SlowLine : public SerialLine {
 public:
  int Queued() override {
    if (++queued_calls > 1'000'000) {
      ADD_FAILURE() << "the writer polls the queue without sleeping";
      return -EIO;
    }
    if (queued_error != 0) return -queued_error;
    return static_cast<int>(waiting_.size());
  }

  long Hand(const std::uint8_t* bytes, std::size_t size) override {
    if (hand_error != 0 && handed.size() >= fail_after) return -hand_error;
    if (waiting_.empty()) wire_start_ = now;
    for (std::size_t i = 0; i < size; ++i) {
      waiting_.push_back(bytes[i]);
      handed += static_cast<char>(bytes[i]);
    }
    max_waiting = std::max(max_waiting, waiting_.size());
    return static_cast<long>(size);
  }

  int Sleep(std::int64_t ns) override {
    sleeps.push_back(ns);
    if (interrupt_next_sleep) {
      interrupt_next_sleep = false;
      return -EINTR;
    }
    now += ns;
    while (!waiting_.empty() && wire_start_ + kByteNs <= now) {
      waiting_.pop_front();
      wire_start_ += kByteNs;
    }
    return 0;
  }

  std::int64_t now = 0;
  std::string handed;
  std::size_t max_waiting = 0;
  int queued_calls = 0;
  std::vector<std::int64_t> sleeps;
  int queued_error = 0;
  int hand_error = 0;
  std::size_t fail_after = 0;
  bool interrupt_next_sleep = false;

 private:
  std::deque<std::uint8_t> waiting_;
  std::int64_t wire_start_ = 0;
};

int pending_signal = 0;
int FakeTerminationSignal() { return pending_signal; }

class TransmitBoundTest : public ::testing::Test {
 protected:
  TransmitBoundTest() {
    pending_signal = 0;
    for (int i = 0; i < 2000; ++i) message += static_cast<char>(i * 7 % 256);
  }

  SendOutcome Send(std::string_view bytes) {
    return SendBounded(line, bytes, bound, FakeTerminationSignal);
  }

  SlowLine line;
  TransmitBound bound{512, kByteNs};
  std::string message;
};

TEST_F(TransmitBoundTest, LongMessageByteByByteKeepsTheBoundAndTheLineRate) {
  for (char byte : message) ASSERT_EQ(Send(std::string_view(&byte, 1)).kind, SendOutcome::kSent);
  EXPECT_EQ(line.handed, message);
  EXPECT_LE(line.max_waiting, 512u + 1);
  // Sleeps, never spins: each wait is at least one byte time, a byte costs
  // at most two looks at the queue, and the line never idles while bytes
  // wait: the writer is done one byte time after the line could take the
  // last byte beyond the queue.
  for (std::int64_t ns : line.sleeps) ASSERT_GE(ns, kByteNs);
  EXPECT_LE(line.queued_calls, 2 * static_cast<int>(message.size()));
  EXPECT_LE(line.now, static_cast<std::int64_t>(message.size() - 512 + 1) * kByteNs);
}

TEST_F(TransmitBoundTest, LongMessageInOneWrite) {
  EXPECT_EQ(Send(message).kind, SendOutcome::kSent);
  EXPECT_EQ(line.handed, message);
  EXPECT_LE(line.max_waiting, 512u + 1);
  EXPECT_LE(line.now, static_cast<std::int64_t>(message.size() - 512 + 1) * kByteNs);
}

TEST_F(TransmitBoundTest, NothingWaitsBelowTheBound) {
  EXPECT_EQ(Send(message.substr(0, 512)).kind, SendOutcome::kSent);
  EXPECT_TRUE(line.sleeps.empty());
  EXPECT_EQ(line.now, 0);
}

TEST_F(TransmitBoundTest, PortGoneEndsTheWriteAtOnce) {
  line.hand_error = EIO;
  line.fail_after = 100;
  SendOutcome outcome = Send(message);
  EXPECT_EQ(outcome.kind, SendOutcome::kLineGone);
  EXPECT_EQ(outcome.value, EIO);

  SlowLine gone;
  gone.queued_error = ENODEV;
  outcome = SendBounded(gone, "x", bound, FakeTerminationSignal);
  EXPECT_EQ(outcome.kind, SendOutcome::kLineGone);
  EXPECT_EQ(outcome.value, ENODEV);
}

TEST_F(TransmitBoundTest, QueueThatCannotBeMeasuredCountsAsEmpty) {
  line.queued_error = ENOTTY;
  EXPECT_EQ(Send(message).kind, SendOutcome::kSent);
  EXPECT_EQ(line.handed, message);
}

TEST_F(TransmitBoundTest, SignalDuringAWait) {
  ASSERT_EQ(Send(message.substr(0, 512)).kind, SendOutcome::kSent);
  // A signal that does not end the program (a resize) only repeats the wait.
  line.interrupt_next_sleep = true;
  EXPECT_EQ(Send("a").kind, SendOutcome::kSent);
  EXPECT_EQ(line.handed.back(), 'a');

  pending_signal = SIGTERM;
  line.interrupt_next_sleep = true;
  SendOutcome outcome = Send("b");
  EXPECT_EQ(outcome.kind, SendOutcome::kTerminated);
  EXPECT_EQ(outcome.value, SIGTERM);
  EXPECT_EQ(line.handed.back(), 'a');
}

TEST(TransmitBoundForTest, CharacterTimeFromTheSettings) {
  SerialSettings settings;
  settings.speed = 9600;
  settings.parity = Parity::kNone;
  settings.data_bits = 8;
  settings.stop_bits = 1;
  EXPECT_EQ(BoundFor(settings).byte_ns, 1'041'667);
  EXPECT_EQ(BoundFor(settings).queue_limit, 512);
  settings.parity = Parity::kEven;
  settings.stop_bits = 2;
  settings.speed = 1200;
  EXPECT_EQ(BoundFor(settings).byte_ns, 10'000'000);
}

}  // namespace
}  // namespace varn
