// The transmit bound against a slow fake port: writes return at once until
// 512 bytes wait, then each waits, by sleeping, until one byte has gone.
// The drain at the close against slow and stalled ones: it waits while
// bytes leave, however long, and gives up only when none has left for 5 s.
#include "devices/serial/transmit_bound.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace varn {
namespace {

constexpr std::int64_t kByteNs = 1'041'667;

// A line that sends one byte every byte_ns of virtual time, until it has
// sent send_limit bytes and stalls; time passes only while the writer
// sleeps.
class SlowLine : public SerialLine {
 public:
  int Queued() override {
    if (++queued_calls > 1'000'000) {
      ADD_FAILURE() << "the writer polls the queue without sleeping";
      return -EIO;
    }
    if (queued_error != 0) return queued_error;
    if (whole_buffer > 0 && !waiting_.empty()) return whole_buffer;
    return static_cast<int>(waiting_.size());
  }

  long Hand(const std::uint8_t* bytes, std::size_t size) override {
    if (hand_error != 0 && handed.size() >= fail_after) return hand_error;
    if (waiting_.empty()) wire_start_ = now;
    for (std::size_t i = 0; i < size; ++i) {
      waiting_.push_back(bytes[i]);
      handed += static_cast<char>(bytes[i]);
    }
    max_waiting = std::max(max_waiting, waiting_.size());
    return static_cast<long>(size);
  }

  // The fake's waits are all one: virtual time passing.
  int Pause(std::int64_t ns) override { return Sleep(ns); }
  int AwaitRoom(std::int64_t ns) override { return Sleep(ns); }
  int Sleep(std::int64_t ns) override {
    sleeps.push_back(ns);
    if (interrupt_next_sleep) {
      interrupt_next_sleep = false;
      return -EINTR;
    }
    if (hang_up_next_sleep) return -EIO;
    now += ns;
    if (now < held_until) return 0;
    wire_start_ = std::max(wire_start_, held_until);
    while (!waiting_.empty() && sent.size() < send_limit && wire_start_ + byte_ns <= now) {
      sent += static_cast<char>(waiting_.front());
      waiting_.pop_front();
      wire_start_ += byte_ns;
    }
    return 0;
  }

  std::int64_t Now() override { return now; }

  void Discard() override {
    discarded += waiting_.size();
    waiting_.clear();
  }

  std::size_t waiting() const { return waiting_.size(); }

  std::int64_t byte_ns = kByteNs;
  std::size_t send_limit = SIZE_MAX;
  std::int64_t held_until = 0;  // takes nothing before then (a server holding its window shut)
  std::int64_t now = 0;
  std::string handed;
  std::string sent;
  std::size_t discarded = 0;
  std::size_t max_waiting = 0;
  int queued_calls = 0;
  std::vector<std::int64_t> sleeps;
  int queued_error = 0;  // -errno
  int hand_error = 0;    // -errno
  std::size_t fail_after = 0;
  bool interrupt_next_sleep = false;
  bool hang_up_next_sleep = false;
  // Like cdc_acm: any byte in flight reads as a whole write buffer.
  int whole_buffer = 0;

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
    return SendBounded(line, bytes, bound, pace, FakeTerminationSignal);
  }

  SlowLine line;
  LinePace pace;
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

TEST_F(TransmitBoundTest, ALongMessageInOneWriteNeverQueuesMoreThan512Bytes) {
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
  line.hand_error = -EIO;
  line.fail_after = 100;
  SendOutcome outcome = Send(message);
  EXPECT_EQ(outcome.kind, SendOutcome::kLineGone);
  EXPECT_EQ(outcome.value, -EIO);

  SlowLine gone;
  gone.queued_error = -ENODEV;
  outcome = SendBounded(gone, "x", bound, pace, FakeTerminationSignal);
  EXPECT_EQ(outcome.kind, SendOutcome::kLineGone);
  EXPECT_EQ(outcome.value, -ENODEV);
}

TEST_F(TransmitBoundTest, QueueThatCannotBeMeasuredCountsAsEmpty) {
  line.queued_error = -ENOTTY;
  EXPECT_EQ(Send(message).kind, SendOutcome::kSent);
  EXPECT_EQ(line.handed, message);
}

TEST_F(TransmitBoundTest, AResizeDuringAWaitRepeatsItATerminationEndsIt) {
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

// --- The drain at the close ---

class DrainTest : public TransmitBoundTest {
 protected:
  // Hands `count` bytes over at once, past the bound, as a line at its end
  // may still hold them.
  void Queue(std::size_t count) {
    const std::string bytes(count, 'q');
    ASSERT_EQ(line.Hand(reinterpret_cast<const std::uint8_t*>(bytes.data()), count),
              static_cast<long>(count));
  }

  DrainOutcome Drain(const std::function<bool()>& cut_short = [] { return false; }) {
    return DrainBounded(line, bound, pace, kSettleNs, cut_short);
  }

  static constexpr std::int64_t kSettleNs = 50'000'000;
};

TEST_F(DrainTest, AWorkingLineSendsEveryByteHoweverLongItTakes) {
  struct Case {
    const char* name;
    std::size_t queued;
    std::int64_t byte_ns;
  };
  const Case cases[] = {
      {"a full queue at 9600 baud", 512, kByteNs},
      {"a large driver buffer", 4096, kByteNs},
      {"a line slower than the stall time per byte, but moving", 3, 4'900'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    line = SlowLine();
    line.byte_ns = c.byte_ns;
    Queue(c.queued);
    EXPECT_EQ(Drain().kind, DrainOutcome::kDrained);
    EXPECT_EQ(line.sent.size(), c.queued);
    EXPECT_EQ(line.discarded, 0u);
    // Done about when the last byte went, then the settling pause.
    EXPECT_LE(line.now, static_cast<std::int64_t>(c.queued) * c.byte_ns + 100'000'000 + kSettleNs);
  }
}

TEST_F(DrainTest, ALineThatStopsTakingBytesIsGivenUpAfterFiveQuietSeconds) {
  for (std::size_t sent_before_stall : {std::size_t{0}, std::size_t{200}}) {
    SCOPED_TRACE(sent_before_stall);
    line = SlowLine();
    line.send_limit = sent_before_stall;
    Queue(512);
    const DrainOutcome outcome = Drain();
    EXPECT_EQ(outcome.kind, DrainOutcome::kStalled);
    EXPECT_EQ(line.sent.size(), sent_before_stall);
    EXPECT_EQ(line.discarded, 512 - sent_before_stall);
    EXPECT_EQ(line.waiting(), 0u);
    const std::int64_t stall_began = static_cast<std::int64_t>(sent_before_stall) * kByteNs;
    EXPECT_GE(line.now, stall_began + kDrainStallNs);
    EXPECT_LE(line.now, stall_began + kDrainStallNs + 200'000'000);
  }
}

TEST_F(DrainTest, ACutEndsTheDrainAtOnceAndDiscardsTheRest) {
  line.send_limit = 0;
  Queue(100);
  int looks = 0;
  const DrainOutcome outcome = Drain([&] { return ++looks == 2; });
  EXPECT_EQ(outcome.kind, DrainOutcome::kCut);
  EXPECT_EQ(line.discarded, 100u);
  EXPECT_LE(line.now, 2 * 100'000'000);
}

TEST_F(DrainTest, NothingQueuedOrNoLineLeftReturnsAtOnce) {
  EXPECT_EQ(Drain().kind, DrainOutcome::kDrained);
  EXPECT_EQ(line.now, kSettleNs);  // only the settling pause
  SlowLine gone;
  gone.queued_error = -EIO;
  EXPECT_EQ(DrainBounded(gone, bound, pace, kSettleNs, [] { return false; }).kind,
            DrainOutcome::kLineGone);
  EXPECT_EQ(gone.now, 0);
}

TEST_F(DrainTest, APortThatHangsUpWhileDrainedEndsTheDrainAtOnce) {
  line.send_limit = 0;
  Queue(100);
  line.hang_up_next_sleep = true;
  EXPECT_EQ(Drain().kind, DrainOutcome::kLineGone);
  EXPECT_EQ(line.sleeps.size(), 1u);
}

// A server across the network takes the bytes at once and drops what its
// device has not sent when the client leaves: the drain lasts the line time
// of what was handed over; a port's own queue alone would end it at once.
TEST_F(DrainTest, ALineTimedPortDrainsForTheLineTimeOfWhatWasHandedOver) {
  for (bool line_timed : {true, false}) {
    SCOPED_TRACE(line_timed);
    line = SlowLine();
    line.byte_ns = 1;  // the socket empties at once
    pace = LinePace();
    pace.line_timed = line_timed;
    Queue(1000);
    CountHanded(pace, bound, line.now, 1000);
    EXPECT_EQ(Drain().kind, DrainOutcome::kDrained);
    if (line_timed) {
      EXPECT_GE(line.now, 1000 * kByteNs + kSettleNs);
      EXPECT_LE(line.now, 1000 * kByteNs + 100'000'000 + kSettleNs);
    } else {
      EXPECT_LE(line.now, 100'000'000 + kSettleNs);  // one look's nap, then empty
    }
  }
}

// A driver that counts bytes is taken at its word: a line slower than its
// rate (a device that holds bytes back) never gets more than the bound.
TEST_F(TransmitBoundTest, ALineSlowerThanItsRateStillNeverHoldsMoreThanTheBound) {
  line.byte_ns = 3 * kByteNs;
  for (char byte : message) ASSERT_EQ(Send(std::string_view(&byte, 1)).kind, SendOutcome::kSent);
  EXPECT_EQ(line.handed, message);
  EXPECT_LE(line.max_waiting, 512u + 1);
}

// A driver whose queue count is whole buffers in flight (cdc_acm: 10,240
// bytes at high speed for one byte). The bound still lets bytes flow at the
// line's pace, the echo stays about 512 bytes ahead of the line rate, and
// the drain ends once the device has taken the bytes.
TEST_F(TransmitBoundTest, ADriverCountingWholeBuffersStillFlowsAtTheLineRate) {
  std::string long_message;
  for (int i = 0; i < 20'000; ++i) long_message += static_cast<char>('a' + i % 26);
  struct Case {
    const char* name;
    std::int64_t device_byte_ns;  // how fast the device end takes bytes
  };
  const Case cases[] = {
      {"a device as fast as the line", kByteNs},
      {"a device far faster than the line", kByteNs / 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    line = SlowLine();
    pace = {};
    line.whole_buffer = 10'240;
    line.byte_ns = c.device_byte_ns;
    std::int64_t most_ahead = 0;
    for (std::size_t i = 0; i < long_message.size(); ++i) {
      ASSERT_EQ(Send(std::string_view(&long_message[i], 1)).kind, SendOutcome::kSent);
      const std::int64_t carried = line.now / kByteNs;
      most_ahead = std::max(most_ahead, static_cast<std::int64_t>(i + 1) - carried);
    }
    EXPECT_EQ(line.handed, long_message);
    EXPECT_LE(most_ahead, 512 + 2);
    // The writer keeps pace with the line: done when all but the bound has gone.
    EXPECT_LE(line.now, static_cast<std::int64_t>(long_message.size() - 512 + 2) * kByteNs);
    const std::int64_t drain_began = line.now;
    EXPECT_EQ(DrainBounded(line, bound, pace, 50'000'000, [] { return false; }).kind,
              DrainOutcome::kDrained);
    EXPECT_EQ(line.sent, long_message);
    // The rest at the line rate, one more look, the settling pause.
    EXPECT_LE(line.now - drain_began, 513 * kByteNs + 100'000'000 + 50'000'000);
  }
}

// A server across the network takes every byte at once (its socket
// empties in no time): the hand-over is held to the line rate, so that
// what the line has not carried stays within the bound, and the drain at
// the end lasts the line time of that much alone.
TEST_F(TransmitBoundTest, APortOnTheNetworkIsHeldToTheLineRate) {
  std::string long_message;
  for (int i = 0; i < 20'000; ++i) long_message += static_cast<char>('a' + i % 26);
  line.byte_ns = 1;
  pace.line_timed = true;
  std::int64_t most_ahead = 0;
  for (std::size_t i = 0; i < long_message.size(); ++i) {
    ASSERT_EQ(Send(std::string_view(&long_message[i], 1)).kind, SendOutcome::kSent);
    most_ahead = std::max(most_ahead, static_cast<std::int64_t>(i + 1) - line.now / kByteNs);
  }
  EXPECT_EQ(line.handed, long_message);
  EXPECT_LE(most_ahead, 512 + 2);
  EXPECT_GE(most_ahead, 500);  // and no slower than the line
  const std::int64_t drain_began = line.now;
  EXPECT_EQ(DrainBounded(line, bound, pace, 0, [] { return false; }).kind, DrainOutcome::kDrained);
  EXPECT_LE(line.now - drain_began, 513 * kByteNs + 100'000'000);
}

// A server that holds its window shut (its device out of paper) for 10 s
// keeps the socket's queue where it was: waited for, looked at some ten
// times a second rather than at every byte's time, and the line taken up
// again at once when it lets go.
TEST_F(TransmitBoundTest, AServerThatHoldsItsWindowShutIsLookedAtSeldom) {
  constexpr std::int64_t kHeldNs = 10'000'000'000;
  line.byte_ns = 1;
  line.held_until = kHeldNs;
  pace.line_timed = true;
  EXPECT_EQ(Send(message).kind, SendOutcome::kSent);
  EXPECT_EQ(line.handed, message);
  EXPECT_LE(line.max_waiting, 512u + 1);
  int looks_while_held = 0;
  std::int64_t at = 0;
  for (std::int64_t ns : line.sleeps) {
    if (at < kHeldNs) ++looks_while_held;
    at += ns;
  }
  EXPECT_LE(looks_while_held, 10 * 10 + 2);
  EXPECT_LE(line.now,
            kHeldNs + 100'000'000 + static_cast<std::int64_t>(message.size() - 512 + 1) * kByteNs);
}

// What a loss leaves owed: the driver's count while it gives one, the line
// rate's once it cannot; across the network the more of the two, however
// the connection ended.
TEST(OwedAtLossTest, TheDriverOrTheLineRateSays) {
  const TransmitBound bound{512, kByteNs};
  struct Case {
    const char* name;
    bool line_timed;
    int queued;  // the driver's count, or -errno
    int owed;
    bool counts_buffers = false;
  };
  const Case cases[] = {
      {"a local port that counts", false, 7, 7},
      {"a local port emptied by its unplug", false, 0, 0},
      {"a local port that cannot count any more", false, -EIO, 300},
      {"a server that closed", true, -ECONNRESET, 300},
      {"a server that reset: its socket's queue is empty", true, 0, 300},
      {"a server whose socket holds more than the line owes", true, 400, 400},
      {"a driver counting whole buffers", false, 10'240, 300, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinePace pace;
    pace.line_timed = c.line_timed;
    pace.counts_buffers = c.counts_buffers;
    CountHanded(pace, bound, 0, 300);
    EXPECT_EQ(OwedAtLoss(pace, bound, 0, c.queued), c.owed);
  }
}

TEST_F(TransmitBoundTest, NothingIsHandedOverOnceASignalHasArrived) {
  ASSERT_EQ(Send("a").kind, SendOutcome::kSent);
  pending_signal = SIGHUP;  // arrived while the program was elsewhere: no wait to cut short
  const SendOutcome outcome = Send(message);
  EXPECT_EQ(outcome.kind, SendOutcome::kTerminated);
  EXPECT_EQ(outcome.value, SIGHUP);
  EXPECT_EQ(line.handed, "a");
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
