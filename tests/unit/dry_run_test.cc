// --dry-run's line for a message: the frame it would send, escaped, or why
// it would not send it.
#include "sender/dry_run.h"

#include <gtest/gtest.h>

#include "built_in_profiles.h"
#include "sender/profile_file.h"

namespace varn {
namespace {

TEST(DryRunTest, ALineShowsTheFrameEscapedOrWhyItIsNotSent) {
  Profile alpha = BuiltIn("alpha");
  EXPECT_EQ(DryRunLine(alpha, "00", 3, "HELLO"),
            "line 3: \\x00\\x00\\x00\\x00\\x00\\x01Z00\\x02AAHELLO\\x0301FB\\x04\n");
  EXPECT_EQ(DryRunLine(ClassicProfile(), "", 1, "Hi\\"), "line 1:  Hi\\\\\\r\n");
  alpha.max_text = 2;
  EXPECT_EQ(DryRunLine(alpha, "00", 12, "HELLO"),
            "line 12: not sent: 5 bytes, more than max-text 2\n");
}

}  // namespace
}  // namespace varn
