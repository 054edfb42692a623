// What the device sends back, gathered into the send log's lines.
#include "devices/core/reply_record.h"

#include <gtest/gtest.h>

#include <string>

namespace varn {
namespace {

constexpr std::int64_t kMs = 1'000'000;

TEST(ReplyRecordTest, AQuietGapEndsALine) {
  ReplyRecord record;
  record.set_character_time(kMs);  // 5 ms gap, raised to the shortest, 10 ms
  EXPECT_FALSE(record.Due());
  record.Take("AC", 100 * kMs);
  record.Take("K", 105 * kMs);
  EXPECT_EQ(*record.Due(), 115 * kMs);
  EXPECT_FALSE(record.TakeLine(114 * kMs, false));
  record.Take("!", 130 * kMs);  // after the gap: a line of its own
  const std::optional<ReplyLine> first = record.TakeLine(130 * kMs, false);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kept, "ACK");
  EXPECT_EQ(first->bytes, 3u);
  EXPECT_EQ(first->first_ns, 100 * kMs);
  EXPECT_FALSE(record.TakeLine(130 * kMs, false));
  const std::optional<ReplyLine> second = record.TakeLine(130 * kMs, true);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->kept, "!");
  EXPECT_FALSE(record.Due());
}

TEST(ReplyRecordTest, TheGapFollowsTheLineRate) {
  ReplyRecord record;
  record.set_character_time(10 * kMs);  // 1,200 baud: 8.3 ms a character
  record.Take("x", 0);
  EXPECT_EQ(*record.Due(), 50 * kMs);
}

TEST(ReplyRecordTest, AFloodKeepsAFixedAmountAndEndsItsLines) {
  ReplyRecord record;
  const std::string chunk(4096, 'z');
  std::int64_t now = 0;
  std::uint64_t came = 0, counted = 0, lines = 0;
  for (int i = 0; i < 2560; ++i, now += kMs) {  // 10 MB in 2.56 s, never quiet
    record.Take(chunk, now);
    came += chunk.size();
    if (i % 100 == 0) {  // the log looks now and then
      while (std::optional<ReplyLine> line = record.TakeLine(now, false)) {
        EXPECT_LE(line->kept.size(), ReplyRecord::kKeptPerLine);
        EXPECT_LE(*record.Due() - line->first_ns, 2 * ReplyRecord::kLongestLineNs);
        counted += line->bytes;
        ++lines;
      }
    }
  }
  while (std::optional<ReplyLine> line = record.TakeLine(now, true)) counted += line->bytes;
  EXPECT_EQ(counted, came);  // every byte counted, if not kept
  EXPECT_LE(lines, 4u);
}

// A device that says a byte every 15 ms, each after a quiet gap: the log,
// which takes a line whenever one is due at a prompt, gets a few lines a
// second, not one per byte; every byte is counted.
TEST(ReplyRecordTest, ABabblingDeviceMakesAFewLinesASecond) {
  ReplyRecord record;
  std::uint64_t counted = 0, lines = 0;
  for (std::int64_t now = 0; now < 3000 * kMs; now += kMs) {
    if (now % (15 * kMs) == 0) record.Take("z", now);
    if (record.Due() && now >= *record.Due()) {
      while (std::optional<ReplyLine> line = record.TakeLine(now, false)) {
        counted += line->bytes;
        ++lines;
      }
    }
  }
  while (std::optional<ReplyLine> line = record.TakeLine(3000 * kMs, true)) counted += line->bytes;
  EXPECT_EQ(counted, 200u);
  EXPECT_LE(lines, 13u);  // 3 s at one line in 250 ms at most
}

TEST(ReplyRecordTest, LinesTheLogDidNotTakeMergeIntoOne) {
  ReplyRecord record;
  record.Take("a", 0);
  record.Take("b", 100 * kMs);
  record.Take("c", 200 * kMs);  // three lines, none taken
  EXPECT_EQ(*record.Due(), 0);
  const std::optional<ReplyLine> first = record.TakeLine(200 * kMs, false);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kept, "ab");
  EXPECT_EQ(first->first_ns, 0);
  EXPECT_EQ(record.TakeLine(200 * kMs, true)->kept, "c");
}

TEST(ReplyRecordTest, AHeldLineSpansTheWaitAndTheTapSeesEveryPiece) {
  ReplyRecord record;
  std::string tapped;
  record.set_tap([&tapped](std::string_view bytes) { tapped.append(bytes); });
  record.HoldLine(500 * kMs);  // a wait for the sign's answer, to 500 ms
  record.Take("echo", 0);
  record.Take("ACK", 300 * kMs);  // long after a quiet gap, within the wait
  EXPECT_FALSE(record.TakeLine(400 * kMs, false));
  record.HoldLine(0);
  const std::optional<ReplyLine> line = record.TakeLine(400 * kMs, false);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->kept, "echoACK");
  EXPECT_EQ(tapped, "echoACK");
}

}  // namespace
}  // namespace varn
