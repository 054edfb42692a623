// The bytes of the stop and failure reports and where they say the program
// stopped.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "devices/ending/error_messages.h"
#include "devices/ending/failure_location.h"

namespace varn {
namespace {

struct ReportCase {
  int number;
  const char* text;
};

TEST(ReportTest, TextsWithTheLocationPart) {
  // The numbers 0 and 256 lie just outside the range of one byte and must give the general text,
  // as 255 does, rather than wrap round to another row.
  const ReportCase cases[] = {
      {53, "File not found"},     {68, "Device unavailable"},     {5, "Illegal function call"},
      {70, "Permission denied"},  {75, "Path/File access error"}, {1, "Unprintable error"},
      {12, "Unprintable error"},  {255, "Unprintable error"},     {0, "Unprintable error"},
      {256, "Unprintable error"},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(ErrorText(c.number), c.text);
    EXPECT_EQ(FailureReport(ErrorText(c.number), "1A2B:00C3"),
              std::string("\r\n") + c.text + " in module VARN     at address 1A2B:00C3\r\n");
  }
}

TEST(ReportTest, StopLine) {
  EXPECT_EQ(FailureReport(kStopText, "0000:FFFF"),
            "\r\nSTOP in module VARN     at address 0000:FFFF\r\n");
}

TEST(ReportTest, EveryRowHasItsOwnNumberAndEndsWithRow255) {
  std::set<int> numbers;
  for (std::size_t i = 0; i < kErrorMessageCount; ++i) {
    // insert reports false in `second` for a number already present, so a duplicate row fails
    // here.
    EXPECT_TRUE(numbers.insert(ErrorMessageTable[i].number).second);
    // Looking each row up by its own number shows that the search reaches all of them, including
    // the last.
    EXPECT_EQ(ErrorText(ErrorMessageTable[i].number), ErrorMessageTable[i].text);
  }
  EXPECT_EQ(ErrorMessageTable[kErrorMessageCount - 1].number, 255);
}

TEST(ReportTest, LocationIsFourUpperCaseHexDigitsTwice) {
  EXPECT_EQ(FormatFailureLocation(0, 0), "0000:0000");
  // Short values are padded with zeros, so 0x12 becomes 0012 and the length stays at nine
  // characters.
  EXPECT_EQ(FormatFailureLocation(0xabcd, 0x12), "ABCD:0012");
}

TEST(ReportTest, CodeAreaFollowsTheLoadAddressAndCallSiteItsOffset) {
  // The two bases act as load addresses of two runs. With base1, the call site at 0x55d4a3c22234
  // lies 0x1234 past the base, and that offset is the expected `call_site`.
  const std::uintptr_t base1 = 0x55d4a3c21000, base2 = 0x5612f0e07000;
  FailureLocation a1 = LocateCallSite(base1, {base1 + 0x1234});
  FailureLocation b1 = LocateCallSite(base1, {base1 + 0x1300});
  FailureLocation a2 = LocateCallSite(base2, {base2 + 0x1234});
  EXPECT_EQ(a1.code_area, b1.code_area);  // one run: one code area
  EXPECT_NE(a1.code_area, a2.code_area);  // another load address: another area
  EXPECT_EQ(a1.call_site, a2.call_site);  // the same place in two runs
  EXPECT_NE(a1.call_site, b1.call_site);  // two places
  EXPECT_EQ(a1.call_site, 0x1234);
}

}  // namespace
}  // namespace varn
