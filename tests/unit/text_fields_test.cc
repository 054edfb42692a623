// The text pieces the system's files are read with, and writing a whole
// buffer to a descriptor that takes it in pieces.
#include "devices/core/text_fields.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "devices/core/write_all.h"

namespace varn {
namespace {

using Pieces = std::vector<std::string_view>;

TEST(TextFieldsTest, WordsAndLines) {
  struct Case {
    std::string_view text;
    Pieces words;
    Pieces lines;
  };
  const Case cases[] = {
      {"", {}, {}},
      {"\n", {}, {""}},
      {"tty0 ttyS0 ttyAMA0\n", {"tty0", "ttyS0", "ttyAMA0"}, {"tty0 ttyS0 ttyAMA0"}},
      // A CR ends a word as a space does: lock files written with CR LF.
      {"1230\r\n", {"1230"}, {"1230\r"}},
      {"  a\t\tb \v\fc", {"a", "b", "c"}, {"  a\t\tb \v\fc"}},
      {"one\n\ntwo", {"one", "two"}, {"one", "", "two"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Words(c.text), c.words) << '"' << c.text << '"';
    EXPECT_EQ(Lines(c.text), c.lines) << '"' << c.text << '"';
  }
}

TEST(TextFieldsTest, NumbersAreWholeFields) {
  EXPECT_EQ(ParseNumber<unsigned>("9600"), 9600u);
  EXPECT_EQ(ParseNumber<unsigned>("007"), 7u);
  EXPECT_EQ(ParseNumber<unsigned>("1f", 16), 0x1fu);
  EXPECT_EQ(ParseNumber<long long>("-1"), -1);  // /proc/locks: an OFD lock's PID
  EXPECT_EQ(ParseNumber<unsigned>("4294967295"), 4294967295u);
  for (std::string_view bad : {"", " 1", "1 ", "+1", "-1", "1x", "0x10", "4294967296"}) {
    EXPECT_FALSE(ParseNumber<unsigned>(bad).has_value()) << '"' << bad << '"';
  }
  EXPECT_FALSE(ParseNumber<unsigned>("1g", 16).has_value());
}

TEST(TextFieldsTest, SysfsDeviceNumbersAreMajorColonMinor) {
  EXPECT_EQ(ParseDeviceNumber("4:64\n"), makedev(4, 64));
  EXPECT_EQ(ParseDeviceNumber("188:0"), makedev(188, 0));
  EXPECT_EQ(ParseDeviceNumber("204:64\r\n"), makedev(204, 64));
  for (const char* bad : {"", "4", "4:", ":64", "4:6x", "a:b"}) {
    EXPECT_FALSE(ParseDeviceNumber(bad).has_value()) << bad;
  }
}

TEST(WriteAllTest, WaitsForRoomOnANonBlockingPipeAndReportsAFailure) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  // Several times what a pipe holds, so that writes come back short and
  // with EAGAIN while the reader drains it.
  std::string bytes(1 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  std::string read_back;
  std::thread reader([&] {
    const int flags = fcntl(ends[0], F_GETFL);
    fcntl(ends[0], F_SETFL, flags & ~O_NONBLOCK);
    char piece[4096];
    ssize_t count;
    while ((count = read(ends[0], piece, sizeof piece)) > 0) read_back.append(piece, count);
  });
  const WriteResult result = WriteAll(ends[1], bytes);
  close(ends[1]);
  reader.join();
  EXPECT_TRUE(result.whole());
  EXPECT_EQ(result.written, bytes.size());
  EXPECT_TRUE(read_back == bytes);

  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  close(ends[0]);
  struct sigaction ignore = {}, old = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  const WriteResult broken = WriteAll(ends[1], "lost");
  sigaction(SIGPIPE, &old, nullptr);
  close(ends[1]);
  EXPECT_FALSE(broken.whole());
  EXPECT_EQ(broken.error, -EPIPE);
  EXPECT_EQ(broken.written, 0u);
}

TEST(WriteAllTest, AStopEndsTheWaitForRoomWithWhatWasWritten) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  const std::string bytes(1 << 20, 'x');  // more than the pipe holds; nobody reads
  int asked = 0;
  const WriteResult stopped = WriteAll(ends[1], bytes, [&asked] { return ++asked == 1; });
  EXPECT_TRUE(stopped.stopped);
  EXPECT_FALSE(stopped.whole());
  EXPECT_EQ(stopped.error, 0);
  EXPECT_GT(stopped.written, 0u);
  EXPECT_LT(stopped.written, bytes.size());
  EXPECT_EQ(asked, 1);
  // A stop that says no leaves the write as it was: it has all of it.
  char piece[4096];
  while (read(ends[0], piece, sizeof piece) > 0) {
  }
  EXPECT_TRUE(WriteAll(ends[1], "more", [] { return false; }).whole());
  close(ends[0]);
  close(ends[1]);
}

}  // namespace
}  // namespace varn
