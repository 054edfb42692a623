// The pause before each new attempt to reach a server: growing, bounded,
// and over only once its time has passed.
#include "devices/core/retry_pause.h"

#include <gtest/gtest.h>
#include <poll.h>

namespace varn {
namespace {

TEST(RetryPauseTest, GrowsToItsLongestAndWakesAWaitWhenOver) {
  RetryPause pause;
  ASSERT_GE(pause.fd(), 0);
  EXPECT_FALSE(pause.Over());
  pollfd look = {pause.fd(), POLLIN, 0};
  EXPECT_EQ(poll(&look, 1, 100), 0);  // not before its time
  EXPECT_EQ(poll(&look, 1, 2000), 1);
  EXPECT_TRUE(pause.Over());
  EXPECT_TRUE(pause.Over());  // stays over until the next
  std::int64_t expected = RetryPause::kFirstNs;
  for (std::int64_t step : {1'000'000'000LL, 2'000'000'000LL, 4'000'000'000LL, 4'000'000'000LL}) {
    EXPECT_EQ(pause.pause_ns(), expected);
    pause.Next();
    EXPECT_FALSE(pause.Over());
    expected = step;
  }
  EXPECT_EQ(pause.pause_ns(), RetryPause::kLongestNs);
}

}  // namespace
}  // namespace varn
