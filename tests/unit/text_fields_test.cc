// The text pieces the system's files are read with.
#include "devices/core/text_fields.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <string>
#include <vector>

namespace varn {
namespace {

using Pieces = std::vector<std::string_view>;

// Runs short texts through the splitters and the number parsers. Words drops blanks and empty
// pieces, while Lines cuts at \n only and keeps empty lines, though a final newline starts no
// further one. The parsers return an empty optional unless the field is valid as a whole.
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
  // Nothing is trimmed and no sign or prefix is skipped. The last value is one more than a 32-bit
  // unsigned can hold and must fail rather than wrap to 0.
  for (std::string_view bad : {"", " 1", "1 ", "+1", "-1", "1x", "0x10", "4294967296"}) {
    EXPECT_FALSE(ParseNumber<unsigned>(bad).has_value()) << '"' << bad << '"';
  }
  EXPECT_FALSE(ParseNumber<unsigned>("1g", 16).has_value());
}

TEST(TextFieldsTest, SysfsDeviceNumbersAreMajorColonMinor) {
  // Unlike ParseNumber, this accepts a line ending after the number, so a file's text can be
  // passed as read.
  EXPECT_EQ(ParseDeviceNumber("4:64\n"), makedev(4, 64));
  EXPECT_EQ(ParseDeviceNumber("188:0"), makedev(188, 0));
  EXPECT_EQ(ParseDeviceNumber("204:64\r\n"), makedev(204, 64));
  for (const char* bad : {"", "4", "4:", ":64", "4:6x", "a:b"}) {
    EXPECT_FALSE(ParseDeviceNumber(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace varn
