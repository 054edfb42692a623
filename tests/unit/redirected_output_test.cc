#include "devices/console/redirected_output.h"

#include <gtest/gtest.h>

#include <string>

namespace varn {
namespace {

using namespace std::string_literals;

std::string Repeat(int count, char byte) {
  return std::string(static_cast<std::size_t>(count), byte);
}

std::string WriteByteByByte(RedirectedOutput& output, std::string_view bytes) {
  std::string out;
  for (char byte : bytes) out += output.Write(std::string_view(&byte, 1));
  return out;
}

TEST(RedirectedOutputTest, PassBannerGoesOutWithCrLfLineEnds) {
  RedirectedOutput output;
  std::string out;
  for (const char* line :
       {"Opening File <MSG.TXT>", "", "Hit <ANY KEY> to index through messages", "<ESC> to Exit"}) {
    out += output.Write(line);
    out += output.LineEnd();
  }
  EXPECT_EQ(out,
            "Opening File <MSG.TXT>\r\n\r\nHit <ANY KEY> to index through messages\r\n"
            "<ESC> to Exit\r\n");
  EXPECT_EQ(output.column(), 1);
}

TEST(RedirectedOutputTest, CrAndLfInsideAStringEachBecomeCrLf) {
  RedirectedOutput output;
  EXPECT_EQ(output.Write("a\rb\nc\r\nd"), "a\r\nb\r\nc\r\n\r\nd");
  EXPECT_EQ(output.column(), 2);
}

TEST(RedirectedOutputTest, OtherControlBytesPassUnchanged) {
  RedirectedOutput output;
  const std::string bytes = "\a\b\x1b[2J\x1c\x1d\x1e\x1f\x00\xff"s;
  EXPECT_EQ(output.Write(bytes), bytes);
  EXPECT_EQ(output.column(), 13);
}

TEST(RedirectedOutputTest, ColumnCount) {
  struct Case {
    const char* name;
    std::string bytes;
    int column;
  };
  const Case cases[] = {
      {"TabAtColumnOne", "\t", 9},
      {"TabAtColumnEightCountsOnToSeventeen", "1234567\t", 17},
      {"TabAtColumnNine", "12345678\t", 17},
      {"VerticalTabBackToOne", "abc\v", 1},
      {"FormFeedBackToOne", "abc\fde", 3},
      {"BellCounts", "a\a", 3},
  };
  for (const Case& c : cases) {
    RedirectedOutput output;
    WriteByteByByte(output, c.bytes);
    EXPECT_EQ(output.column(), c.column) << c.name;
  }
}

TEST(RedirectedOutputTest, LongTextByteByByteBreaksEveryEightyBytes) {
  RedirectedOutput output;
  EXPECT_EQ(WriteByteByByte(output, Repeat(200, 'x')),
            Repeat(80, 'x') + "\r\n" + Repeat(80, 'x') + "\r\n" + Repeat(40, 'x'));
  EXPECT_EQ(output.column(), 41);
}

TEST(RedirectedOutputTest, EightyBytesAndALineEndAreOneLine) {
  RedirectedOutput output;
  std::string out = WriteByteByByte(output, Repeat(80, 'x'));
  out += output.LineEnd();
  out += output.Write("next");
  EXPECT_EQ(out, Repeat(80, 'x') + "\r\nnext");
}

TEST(RedirectedOutputTest, StringThatWouldEndBeyondTheWidthStartsAFreshLine) {
  RedirectedOutput output;
  std::string out = output.Write("abc");
  out += output.Write(Repeat(78, 'y'));
  EXPECT_EQ(out, "abc\r\n" + Repeat(78, 'y'));
}

TEST(RedirectedOutputTest, LongStringAtColumnOneIsNotBroken) {
  RedirectedOutput output;
  EXPECT_EQ(output.Write(Repeat(200, 'x')), Repeat(200, 'x'));
  EXPECT_EQ(output.column(), 201);
}

TEST(RedirectedOutputTest, TabsCountTowardsTheWidth) {
  RedirectedOutput output;
  std::string out = output.Write("\t\t\t\t\t\t\t\t\t");  // counts on to column 73
  out += output.Write(Repeat(8, 'z'));
  out += output.Write("!");
  EXPECT_EQ(out, "\t\t\t\t\t\t\t\t\t" + Repeat(8, 'z') + "\r\n!");
}

TEST(RedirectedOutputTest, ReportBytesPassUnchangedAndMoveTheCount) {
  RedirectedOutput output;
  output.Write("abc");
  EXPECT_EQ(output.Teletype("\r\nSTOP in module"), "\r\nSTOP in module");
  EXPECT_EQ(output.column(), 15);
  EXPECT_EQ(output.Teletype("\r\n"), "\r\n");
  EXPECT_EQ(output.column(), 1);
}

TEST(RedirectedOutputTest, NarrowerWidth) {
  RedirectedOutput output(10);
  EXPECT_EQ(WriteByteByByte(output, Repeat(25, 'w')),
            Repeat(10, 'w') + "\r\n" + Repeat(10, 'w') + "\r\n" + Repeat(5, 'w'));
}

}  // namespace
}  // namespace varn
