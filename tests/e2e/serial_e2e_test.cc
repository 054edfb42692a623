// The real program on a virtual serial port, with its input and output
// redirected: the bytes on the line, the pause before each message, which
// port it takes, and that nothing is lost when it ends or the port goes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "devices/ending/error_messages.h"
#include "e2e.h"
#include "launcher.h"
#include "line_settings.h"
#include "reports.h"
#include "tools/vport/virtual_port.h"
#include "varn_process.h"

namespace varn {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// How late a thread of this test wakes from sleeps of 5 ms while it lives:
// the machine's scheduling delay, which the times on the wire carry too.
class WakeLateness {
 public:
  WakeLateness() : thread_([this] { Run(); }) {}
  ~WakeLateness() {
    stop_ = true;
    thread_.join();
  }
  WakeLateness(const WakeLateness&) = delete;
  WakeLateness& operator=(const WakeLateness&) = delete;

  double WorstMs() const { return static_cast<double>(worst_ns_) / 1e6; }

 private:
  void Run() {
    for (std::int64_t at = MonotonicNs(); !stop_;) {
      at += 5'000'000;
      const timespec until = {static_cast<time_t>(at / 1'000'000'000), at % 1'000'000'000};
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
      const std::int64_t now = MonotonicNs();
      if (now - at > worst_ns_) worst_ns_ = now - at;
      at = std::max(at, now);
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<std::int64_t> worst_ns_{0};
  std::thread thread_;
};

class SerialE2eTest : public VirtualPortTest {
 protected:
  // Starts VARN in the scratch folder, the port at `options.bind_paths`,
  // its input a key pipe and its output the file "screen".
  void Start(RunOptions options = {}) {
    options.cwd = dir.path();
    ASSERT_NO_FATAL_FAILURE(StartRedirected(varn, port, options, &keys, dir.File("screen")));
  }

  void Type(const std::string& typed) { ASSERT_TRUE(keys.Type(typed)); }
  void EndInput() { keys.End(); }
  int Exit() { return varn->Exit(); }

  // Starts VARN on `file`, sends its `messages` with the input ending right
  // after, and returns the exit status.
  int SendAll(const std::string& file, int messages, RunOptions options = {}) {
    dir.Write("msg.txt", file);
    Start(options);
    Type(KeysFor(messages));
    EndInput();
    return Exit();
  }

  std::string Screen() const { return dir.Read("screen"); }

  ScratchDir dir;
  VirtualPort port;
  KeyPipe keys;
  std::unique_ptr<VarnProcess> varn;
};

TEST_F(SerialE2eTest, MessagesGoOutByteExact) {
  std::string high;
  for (int byte = 128; byte < 256; ++byte) high += static_cast<char>(byte);
  std::string long_message;
  for (int i = 0; i < 1500; ++i) long_message += static_cast<char>('A' + i % 26);
  const std::vector<std::string> messages = {
      "x",                             // one byte
      "a;b ; c",                       // ";" after the first byte
      "   three spaces first",         // leading spaces kept
      "\tcolumns\tand high " + high +  // TAB and bytes 128 to 255,
          "\n\r",                      // a CR after an LF is text: the line goes on
      long_message,                    // longer than the transmit queue
  };
  std::string file = "; a comment is not sent\r\n\r\n";
  std::string expected;
  for (const std::string& message : messages) {
    file += message + "\r\n";
    expected += OnTheLine(message);
  }
  EXPECT_EQ(SendAll(file, static_cast<int>(messages.size())), 0);
  port.Settle();
  EXPECT_EQ(port.Received(), expected);
}

TEST_F(SerialE2eTest, LfOnlyFileIsOneMessageWithItsLfBytes) {
  EXPECT_EQ(SendAll("first\nsecond\nthird", 1), 0);
  port.Settle();
  EXPECT_EQ(port.Received(), OnTheLine("first\nsecond\nthird"));
}

TEST_F(SerialE2eTest, PortIsSetUpAsASerialLineBeforeTheBanner) {
  dir.Write("msg.txt", "Hello\r\n");
  Start();
  for (int i = 0; i < 500 && Screen().find(kBanner) == std::string::npos; ++i) usleep(10'000);
  ASSERT_NE(Screen().find(kBanner), std::string::npos);
  const termios line = port.SlaveSettings();
  ExpectSerialLine9600N81(line);
  EndInput();
  EXPECT_EQ(Exit(), 0);
}

TEST_F(SerialE2eTest, PauseBetweenTheSpaceAndTheMessageIsOneToTwoTicks) {
  constexpr int kMessages = 20;
  std::string file, expected;
  for (int i = 0; i < kMessages; ++i) {
    file += "message " + std::to_string(i) + "\r\n";
    expected += OnTheLine("message " + std::to_string(i));
  }
  double late_ms = 0;
  {
    const WakeLateness lateness;
    EXPECT_EQ(SendAll(file, kMessages), 0);
    late_ms = lateness.WorstMs();
  }
  port.Settle();
  ASSERT_EQ(port.Received(), expected);
  const std::vector<TimedByte> line = port.ReceivedTimed();
  int measured = 0;
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    if (i > 0 && line[i - 1].byte != '\r') continue;  // the space opens each message
    const double gap_ms = static_cast<double>(line[i + 1].ns - line[i].ns) / 1e6;
    // One to two ticks, 54.9 to 110 ms, and up to 15 ms of scheduling on a
    // busy machine (a third tick would be 165 ms); the master may see the
    // space up to 1 ms late, so the gap may look shorter. On a machine that
    // woke this test's threads later still, by as much again: three wakes
    // stand between the time of the space and that of the message's first
    // byte (the program's at the tick, the pty's work queue, the port's
    // reader), and the reader's may come late for the space.
    EXPECT_GE(gap_ms, 54.9 - 1.0 - late_ms)
        << "message " << measured << ", woken " << late_ms << " ms late";
    EXPECT_LE(gap_ms, 110.0 + 15.0 + 3 * late_ms)
        << "message " << measured << ", woken " << late_ms << " ms late";
    ++measured;
  }
  EXPECT_EQ(measured, kMessages);
}

// The first run leaves the pseudo-terminal holding all it can take of the
// line, so that the second one's set-up changes nothing on it.
TEST_F(SerialE2eTest, ASecondRunWithParityTakesThePortAgain) {
  dir.Write("msg.txt", "again\r\n");
  for (int run = 1; run <= 2; ++run) {
    KeyPipe run_keys;
    const OutputFile output(dir, "output");
    ASSERT_GE(output.fd(), 0);
    RunOptions options = RunIn(dir);
    options.stdout_fd = options.stderr_fd = output.fd();
    std::unique_ptr<VarnProcess> run_varn;
    ASSERT_NO_FATAL_FAILURE(
        StartRedirected(run_varn, port, options, &run_keys, "", {"--line", "9600,e,8,1"}));
    ASSERT_TRUE(run_keys.Type(KeysFor(1)));
    run_keys.End();
    EXPECT_EQ(run_varn->Exit(), 0) << "run " << run << ": " << dir.Read("output");
  }
  port.Settle();
  EXPECT_EQ(port.Received(), OnTheLine("again") + OnTheLine("again"));
}

// Which candidate takes the message: the first there is, passing over one
// another program holds, and the USB adapter where there is no ttyS0.
struct Candidates {
  const char* name;
  const char* port_at;  // where the test's port is bound
  bool second;          // a second port at /dev/ttyUSB0
  bool first_held;      // the port held by another program (flock)
};

void PrintTo(const Candidates& c, std::ostream* out) { *out << c.name; }

class PortTakenTest : public SerialE2eTest, public ::testing::WithParamInterface<Candidates> {};

TEST_P(PortTakenTest, GetsTheMessage) {
  const Candidates& c = GetParam();
  const int holder =
      c.first_held ? open(port.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  if (c.first_held) {
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  }
  VirtualPort second;
  RunOptions options;
  options.bind_paths = {c.port_at};
  if (c.second) options.more_ports = {{&second, "/dev/ttyUSB0"}};
  EXPECT_EQ(SendAll("the message\r\n", 1, options), 0);
  if (holder >= 0) close(holder);
  port.Settle();
  second.Settle();
  EXPECT_EQ(port.Received(), c.first_held ? "" : OnTheLine("the message"));
  EXPECT_EQ(second.Received(), c.first_held ? OnTheLine("the message") : "");
}

INSTANTIATE_TEST_SUITE_P(
    Port, PortTakenTest,
    ::testing::Values(Candidates{"TheFirstCandidate", "/dev/ttyS0", true, false},
                      Candidates{"TheUsbAdapterWithoutTtyS0", "/dev/ttyUSB0", false, false},
                      Candidates{"ACandidateNoOtherProgramHolds", "/dev/ttyS0", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialE2eTest, NoSerialPortFailsBeforeTheScreenIsCleared) {
  RunOptions options;
  options.bind_paths = {};
  dir.Write("msg.txt", "never sent\r\n");
  Start(options);
  EXPECT_EQ(Exit(), 255);
  EXPECT_TRUE(std::regex_match(Screen(), std::regex(ReportPattern("Device unavailable"))))
      << Screen();
}

TEST_F(SerialE2eTest, EscRightAfterALongMessageDeliversEveryByte) {
  std::string message;
  for (int i = 0; i < 20000; ++i) message += static_cast<char>('a' + i % 26);
  dir.Write("msg.txt", message + "\r\nnot sent\r\n");
  Start();
  Type(KeysFor(1) + "\x1b");
  EXPECT_EQ(Exit(), 0);
  EXPECT_NE(Screen().find(ReportLead(kStopText)), std::string::npos);
  port.Settle();
  EXPECT_EQ(port.Received(), OnTheLine(message));
}

TEST_F(SerialE2eTest, EndOfInputRightAfterALongMessageDeliversEveryByte) {
  std::string message;
  for (int i = 0; i < 20000; ++i) message += static_cast<char>('0' + i % 10);
  EXPECT_EQ(SendAll(message + "\r\n", 1), 0);
  EXPECT_EQ(Screen().find("STOP"), std::string::npos);
  port.Settle();
  EXPECT_EQ(port.Received(), OnTheLine(message));
}

}  // namespace
}  // namespace varn
