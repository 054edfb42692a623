// Writing a whole buffer to a descriptor that takes it in pieces, waiting
// for room, and what a stop or a failure leaves written.
#include "devices/core/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

namespace varn {
namespace {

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
