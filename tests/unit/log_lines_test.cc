// The exact bytes of the send log's lines.
#include "sender/log_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace varn {
namespace {

// Builds local times by hand and compares the log's text with exact strings, so the results do not
// depend on the machine's clock or time zone. The time and escaping rules are tested by themselves
// first. The line tests then take a ready time text and check what follows it, down to the
// newline.
std::tm Local(int year, int month, int day, int hour, int minute, int second, long gmtoff) {
  std::tm local = {};
  // std::tm counts years from 1900 and months from 0, so December 2026 is stored as 126 and 11.
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // Seconds east of UTC: -16200 is four and a half hours west and prints as -04:30.
  local.tm_gmtoff = gmtoff;
  return local;
}

TEST(LogLinesTest, TimeIsIso8601ToTheMillisecondWithTheOffset) {
  struct Case {
    std::tm local;
    int ms;
    const char* text;
  };
  // The rows include a leap second, 60, and milliseconds that need zeros in front: 7 prints as
  // .007.
  const Case cases[] = {
      {Local(2026, 12, 22, 9, 10, 4, 3600), 123, "2026-12-22T09:10:04.123+01:00"},
      {Local(2027, 1, 1, 0, 0, 0, 0), 0, "2027-01-01T00:00:00.000+00:00"},
      {Local(1999, 7, 31, 23, 59, 60, -16200), 999, "1999-07-31T23:59:60.999-04:30"},
      {Local(2026, 3, 29, 14, 5, 9, 45 * 60 + 5 * 3600), 7, "2026-03-29T14:05:09.007+05:45"},
  };
  for (const Case& c : cases) EXPECT_EQ(LogTimeText(c.local, c.ms), c.text);
}

TEST(LogLinesTest, BytesOutsidePrintableAsciiAreEscaped) {
  struct Case {
    std::string bytes;
    const char* text;
  };
  const Case cases[] = {
      {"Hello, world ~!", "Hello, world ~!"},
      {"a\rb\nc\td\\e", "a\\rb\\nc\\td\\\\e"},
      {std::string("\0\x01\x1b\x7f", 4), "\\x00\\x01\\x1b\\x7f"},
      {"\x80\xa0\xc3\xa9\xff", "\\x80\\xa0\\xc3\\xa9\\xff"},
      {"\\x41", "\\\\x41"},  // a backslash in the message cannot pass for an escape
      {" lead and trail ", " lead and trail "},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapedBytes(c.bytes), c.text) << c.text;
}

TEST(LogLinesTest, StartSentAndEndLines) {
  const std::string t = "2026-12-22T09:10:04.123+01:00";
  // The port is named as given, while an empty one, as in the next check, is written as auto.
  EXPECT_EQ(LogStartLine(t, "1.0.0", "/dev/ttyUSB0", "2400,e,7,1"),
            t + " start varn 1.0.0 port /dev/ttyUSB0 line 2400,e,7,1\n");
  EXPECT_EQ(LogStartLine(t, "1.0.0", "", "9600,n,8,1"),
            t + " start varn 1.0.0 port auto line 9600,n,8,1\n");
  EXPECT_EQ(LogOpenLine(t, "rfc2217://h:2217"), t + " open port rfc2217://h:2217\n");
  // The literal is split because B is a hex digit and would otherwise join the \x1b escape. The
  // count is of raw bytes, 3, not of the 6 characters they are written as.
  EXPECT_EQ(LogSentLine(t, 3, 17,
                        "A\x1b"
                        "B"),
            t + " sent pass 3 line 17 bytes 3 A\\x1bB\n");
  EXPECT_EQ(LogSentLine(t, 1, 1, std::string(1, '\0')), t + " sent pass 1 line 1 bytes 1 \\x00\n");
  // The first 132 is the byte count, the second begins the reason's own text.
  EXPECT_EQ(LogRefusedLine(t, 2, 9, 132, "132 bytes, more than max-text 80"),
            t + " refused pass 2 line 9 bytes 132 132 bytes, more than max-text 80\n");
  EXPECT_EQ(LogEndLine(t, 0, "STOP in module VARN     at address 0001:02A4"),
            t + " exit 0 STOP in module VARN     at address 0001:02A4\n");
  EXPECT_EQ(LogEndLine(t, 143, "signal SIGTERM"), t + " exit 143 signal SIGTERM\n");
}

TEST(LogLinesTest, LostAndBackLines) {
  const std::string t = "2026-12-22T09:10:04.123+01:00";
  const std::string by_id = "/dev/serial/by-id/usb-FTDI_FT232R_A10-if00-port0";
  EXPECT_EQ(LogLostLine(t, by_id, 0, 0), t + " lost port " + by_id + "\n");
  EXPECT_EQ(LogLostLine(t, "/dev/ttyACM0", 2, 14),
            t + " lost port /dev/ttyACM0 cut pass 2 line 14\n");
  EXPECT_EQ(LogBackLine(t, by_id), t + " back port " + by_id + "\n");
  // A newline in a port's path is escaped, which keeps the entry on one line.
  EXPECT_EQ(LogBackLine(t, "/dev/x\ny"), t + " back port /dev/x\\ny\n");
}

}  // namespace
}  // namespace varn
