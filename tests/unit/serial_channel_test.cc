// The serial channel on a real pseudo-terminal, given as the only
// candidates: the line it sets up, the bytes that arrive, and how it fails.
#include "devices/serial/serial_channel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "devices/core/error_number.h"
#include "devices/ports/system_view.h"
#include "devices/ports/uucp_lock.h"
#include "e2e.h"
#include "fake_program_end.h"
#include "line_settings.h"
#include "sender/run_cycle.h"
#include "tools/vport/virtual_port.h"

namespace varn {
namespace {

using std::chrono::seconds;

// The error number `action` ends the program with, 0 if it returns.
int FailureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const FakeEnding& ending) {
    // EXPECT lets the function go on, so a wrong kind of ending fails the test and the caller
    // still gets the number to compare.
    EXPECT_EQ(ending.kind, FakeEnding::kFatal);
    return ending.error_number;
  }
  return 0;
}

// The members are built in the order they are declared and destroyed in reverse. The channel uses
// the port, the program end, the host view and the lock folder, so it has to stay last.
class SerialChannelTest : public ::testing::Test {
 protected:
  // Everything written reaches the master once the channel is closed.
  std::string SentAndClosed() {
    // The close has to come before the read, so a test can use this once, as its last step.
    channel.CloseAtEnd();
    port.Settle();
    return port.Received();
  }

  VirtualPort port;
  FakeProgramEnd end;
  ScratchDir locks;  // never the machine's own lock folders
  HostView host;
  SerialChannel channel{end, host, {port.slave_path()}, {locks.path()}};
};

TEST_F(SerialChannelTest, OpenSetsUpARawLineAt9600N81WithoutFlowControl) {
  channel.Open(kDeviceString, 1);
  EXPECT_EQ(channel.device_path(), port.slave_path());
  const termios line = port.SlaveSettings();
  ExpectSerialLine9600N81(line);
  // With ICANON and ECHO off, the terminal neither gathers input into lines nor sends it back.
  EXPECT_EQ(line.c_lflag & (ICANON | ECHO), 0u);
}

TEST_F(SerialChannelTest, BytesArriveUnchangedAndEndLineIsOneCR) {
  channel.Open(kDeviceString, 1);
  // CR, LF and tab are bytes a terminal in a cooked mode may rewrite on output. The literal is
  // split after \x1a because the "a" that follows would be read as one more hex digit.
  std::string bytes =
      "\r\n\t\b\x1a"
      "a;b";
  // The counter is an int because a char could not reach 256.
  for (int byte = 128; byte < 256; ++byte) bytes += static_cast<char>(byte);
  for (char byte : bytes) channel.Write(std::string_view(&byte, 1));
  channel.EndLine();
  EXPECT_EQ(SentAndClosed(), bytes + "\r");
}

TEST_F(SerialChannelTest, LongLineGetsNoLineEndInserted) {
  channel.Open(kDeviceString, 1);
  // Longer than 80 and 255, so a line width of either size would show up as extra bytes.
  const std::string line(300, 'x');
  channel.Write(line);
  EXPECT_EQ(SentAndClosed(), line);
}

TEST_F(SerialChannelTest, CloseAtEndDeliversEveryQueuedByte) {
  channel.Open(kDeviceString, 1);
  std::string bytes;
  // The running alphabet makes a lost, doubled or swapped stretch show up in the comparison, which
  // a single repeated byte would not.
  for (int i = 0; i < 5000; ++i) bytes += static_cast<char>('a' + i % 26);
  channel.Write(bytes);
  channel.CloseAtEnd();
  // Waits up to five seconds for the full count, so the comparison below does not read too early.
  EXPECT_TRUE(port.WaitForReceived(bytes.size(), seconds(5)));
  EXPECT_EQ(port.Received(), bytes);
  EXPECT_FALSE(channel.is_open());
}

TEST_F(SerialChannelTest, ALockFileIsKeptWhileOpen) {
  channel.Open(kDeviceString, 1);
  // The file is named after the port's path and holds the id of the process that has the port,
  // here the test itself.
  const std::string name = LockFileName(port.slave_path());
  EXPECT_EQ(locks.Names(), std::vector<std::string>{name});
  EXPECT_EQ(locks.Read(name), LockFileText(getpid()));
  channel.CloseAtEnd();
  EXPECT_TRUE(locks.Names().empty());
}

TEST_F(SerialChannelTest, PortHeldExclusivelyWhileOpen) {
  channel.Open(kDeviceString, 1);
  // An flock belongs to the open file, not to the process, so this second open in the same process
  // still meets the channel's lock. O_NOCTTY keeps the port from becoming the test's controlling
  // terminal.
  const int other = open(port.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  channel.CloseAtEnd();
  // The same descriptor gets the lock now, which shows that the channel's lock was what stood in
  // the way before.
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);
}

TEST_F(SerialChannelTest, UnpluggedPortIsDeviceUnavailable) {
  channel.Open(kDeviceString, 1);
  channel.Write("a");
  // Closing the master hangs up the slave, as pulling a plug would. The write before it succeeded,
  // so the failure comes from the port going away.
  port.CloseMaster();
  EXPECT_EQ(FailureOf([&] { channel.Write("b"); }), kDeviceUnavailable);
  EXPECT_FALSE(channel.is_open());
  channel.CloseAtEnd();  // the end still closes every channel: nothing left to do
}

TEST_F(SerialChannelTest, CandidateLockedByAnotherOpenIsPassedOver) {
  VirtualPort held;
  const int holder = open(held.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  SerialChannel second_choice(end, host, {held.slave_path(), port.slave_path()}, {locks.path()});
  second_choice.Open(kDeviceString, 1);
  EXPECT_EQ(second_choice.device_path(), port.slave_path());
  // Verdicts keep the order of the candidates, so the one passed over stays listed before the one
  // taken.
  EXPECT_EQ(second_choice.verdicts(),
            (std::vector<CandidateVerdict>{CandidateVerdict::kHeld, CandidateVerdict::kUsable}));
  second_choice.CloseAtEnd();
  close(holder);
}

TEST_F(SerialChannelTest, NoUsableCandidateIsDeviceUnavailable) {
  // An array and not a pointer to a literal, because mkstemp writes the chosen name over the X's.
  char regular_file[] = "/tmp/varn-serial-test-XXXXXX";
  const int fd = mkstemp(regular_file);
  ASSERT_GE(fd, 0);
  close(fd);
  // Three ways to be no port: a path that does not exist, a regular file, and a character device
  // that is not a terminal.
  SerialChannel nothing(end, host, {"/nonexistent/ttyS0", regular_file, "/dev/null"},
                        {locks.path()});
  EXPECT_EQ(FailureOf([&] { nothing.Open(kDeviceString, 1); }), kDeviceUnavailable);
  EXPECT_EQ(nothing.verdicts(), (std::vector<CandidateVerdict>{CandidateVerdict::kMissing,
                                                               CandidateVerdict::kNotATerminal,
                                                               CandidateVerdict::kNotATerminal}));
  EXPECT_FALSE(nothing.is_open());
  unlink(regular_file);
}

TEST_F(SerialChannelTest, DeviceStringsItCannotUse) {
  EXPECT_EQ(FailureOf([&] { channel.Open("com1:9601,n,8,1", 1); }), 64);  // Bad file name
  // The string is well formed, but it names the second port. The usable candidate stands for the
  // first one and is not taken in its place.
  EXPECT_EQ(FailureOf([&] { channel.Open("com2:9600,n,8,1", 1); }), kDeviceUnavailable);
  EXPECT_FALSE(channel.is_open());
}

}  // namespace
}  // namespace varn
