/*
 * Plays scripted calls on a RedirectedOutput and compares the bytes it returns and the column it
 * counts. Each table row holds a list of steps, and the test body runs them in order on one
 * object, so the column left by one step decides where the next one breaks. The returned pieces
 * are joined before the comparison, which makes line ends added between steps visible. Each row
 * runs as a test of its own.
 */
#include "devices/console/redirected_output.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace varn {
namespace {

using namespace std::string_literals;

std::string Repeat(int count, char byte) {
  return std::string(static_cast<std::size_t>(count), byte);
}

// One call on the output; kByteByByte is a Write of each byte alone, as the
// echo of a message does it.
struct Step {
  enum Kind { kWrite, kByteByByte, kLineEnd, kTeletype } kind;
  std::string bytes;
};

Step Write(std::string bytes) { return {Step::kWrite, std::move(bytes)}; }
Step ByteByByte(std::string bytes) { return {Step::kByteByByte, std::move(bytes)}; }
Step LineEnd() { return {Step::kLineEnd, ""}; }
Step Teletype(std::string bytes) { return {Step::kTeletype, std::move(bytes)}; }

// Columns count from 1, so 1 means the start of a line. `width` comes last with a default, so that
// rows for 80 columns can leave it out.
struct Case {
  std::string name;
  std::vector<Step> steps;
  std::optional<std::string> out;  // all the bytes the steps give, when checked
  std::optional<int> column;       // the count after them, when checked
  int width = 80;
};

// A break waits for the next byte: 80 bytes and then a line end give one CR LF, not two. A whole
// string breaks beforehand if it would pass the width: after "abc" the column is 4, and 78 more
// bytes would end at 81. Nine tabs reach 1 + 9 * 8 = 73, so eight bytes end exactly at 80 and only
// the "!" moves down.
std::vector<Case> Cases() {
  return {
      {"PassBannerGoesOutWithCrLfLineEnds",
       {Write("Opening File <MSG.TXT>"), LineEnd(), Write(""), LineEnd(),
        Write("Hit <ANY KEY> to index through messages"), LineEnd(), Write("<ESC> to Exit"),
        LineEnd()},
       "Opening File <MSG.TXT>\r\n\r\nHit <ANY KEY> to index through messages\r\n"
       "<ESC> to Exit\r\n",
       1},
      {"CrAndLfInsideAStringEachBecomeCrLf", {Write("a\rb\nc\r\nd")}, "a\r\nb\r\nc\r\n\r\nd", 2},
      {"OtherControlBytesPassUnchanged",
       {Write("\a\b\x1b[2J\x1c\x1d\x1e\x1f\x00\xff"s)},
       "\a\b\x1b[2J\x1c\x1d\x1e\x1f\x00\xff"s,
       13},
      {"TabAtColumnOne", {ByteByByte("\t")}, std::nullopt, 9},
      {"TabAtColumnEightCountsOnToSeventeen", {ByteByByte("1234567\t")}, std::nullopt, 17},
      {"TabAtColumnNine", {ByteByByte("12345678\t")}, std::nullopt, 17},
      {"VerticalTabBackToOne", {ByteByByte("abc\v")}, std::nullopt, 1},
      {"FormFeedBackToOne", {ByteByByte("abc\fde")}, std::nullopt, 3},
      {"BellCounts", {ByteByByte("a\a")}, std::nullopt, 3},
      {"LongTextByteByByteBreaksEveryEightyBytes",
       {ByteByByte(Repeat(200, 'x'))},
       Repeat(80, 'x') + "\r\n" + Repeat(80, 'x') + "\r\n" + Repeat(40, 'x'),
       41},
      {"EightyBytesAndALineEndAreOneLine",
       {ByteByByte(Repeat(80, 'x')), LineEnd(), Write("next")},
       Repeat(80, 'x') + "\r\nnext",
       std::nullopt},
      {"StringThatWouldEndBeyondTheWidthStartsAFreshLine",
       {Write("abc"), Write(Repeat(78, 'y'))},
       "abc\r\n" + Repeat(78, 'y'),
       std::nullopt},
      {"LongStringAtColumnOneIsNotBroken", {Write(Repeat(200, 'x'))}, Repeat(200, 'x'), 201},
      // Nine tabs count on to column 73.
      {"TabsCountTowardsTheWidth",
       {Write("\t\t\t\t\t\t\t\t\t"), Write(Repeat(8, 'z')), Write("!")},
       "\t\t\t\t\t\t\t\t\t" + Repeat(8, 'z') + "\r\n!",
       std::nullopt},
      {"ReportBytesPassUnchangedAndMoveTheCount",
       {Write("abc"), Teletype("\r\nSTOP in module")},
       "abc\r\nSTOP in module",
       15},
      {"ReportLineEndGoesBackToColumnOne",
       {Write("abc"), Teletype("\r\nSTOP in module"), Teletype("\r\n")},
       "abc\r\nSTOP in module\r\n",
       1},
      {"NarrowerWidth",
       {ByteByByte(Repeat(25, 'w'))},
       Repeat(10, 'w') + "\r\n" + Repeat(10, 'w') + "\r\n" + Repeat(5, 'w'),
       std::nullopt,
       10},
  };
}

class RedirectedOutputTest : public testing::TestWithParam<Case> {};

TEST_P(RedirectedOutputTest, BytesAndColumn) {
  const Case& c = GetParam();
  RedirectedOutput output(c.width);
  std::string out;
  for (const Step& step : c.steps) {
    switch (step.kind) {
      case Step::kWrite:
        out += output.Write(step.bytes);
        break;
      case Step::kByteByByte:
        // A view of length 1 passes any byte, even NUL, and needs no terminator.
        for (char byte : step.bytes) out += output.Write(std::string_view(&byte, 1));
        break;
      case Step::kLineEnd:
        out += output.LineEnd();
        break;
      case Step::kTeletype:
        out += output.Teletype(step.bytes);
        break;
    }
  }
  if (c.out) {
    EXPECT_EQ(out, *c.out);
  }
  if (c.column) {
    EXPECT_EQ(output.column(), *c.column);
  }
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, RedirectedOutputTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace varn
