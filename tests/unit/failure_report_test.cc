// The bytes of the stop and failure reports and where they say the program
// stopped.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "devices/core/error_number.h"
#include "devices/ending/error_messages.h"
#include "devices/ending/failure_location.h"

namespace varn {
namespace {

// Checks the texts in two directions: a number in the list must not fall back to the unprintable
// text, and a number outside the table must. A new ErrorNumber has to be added to the list by
// hand, since nothing here enumerates them.
TEST(FailureReportTest, EveryNumberTheProgramRaisesHasATextOfItsOwn) {
  // Every value of ErrorNumber.
  const ErrorNumber raised[] = {
      kIllegalFunctionCall, kOutOfMemory,  kOutOfStringSpace,
      kDeviceTimeout,       kDeviceFault,  kOutOfPaper,
      kBadFileNameOrNumber, kFileNotFound, kFileAlreadyOpen,
      kDeviceIoError,       kDiskFull,     kInputPastEndOfFile,
      kBadFileName,         kTooManyFiles, kDeviceUnavailable,
      kPermissionDenied,    kDiskNotReady, kDiskMediaError,
      kPathFileAccessError, kPathNotFound,
  };
  // A set of string_view compares characters, not addresses, so equal texts stored in two places
  // still count as shared.
  std::set<std::string_view> texts;
  for (ErrorNumber number : raised) {
    SCOPED_TRACE(static_cast<int>(number));
    EXPECT_NE(ErrorText(number), ErrorText(kUnprintableError));
    EXPECT_TRUE(texts.insert(ErrorText(number)).second) << "two numbers share a text";
  }
  for (int unknown : {0, 1, 12, 254, 256, -5}) {
    EXPECT_EQ(ErrorText(unknown), "Unprintable error") << unknown;
  }
  // Goes over the table itself rather than the list above, so a repeated row is found even for a
  // number the list lacks.
  std::set<int> numbers;
  for (std::size_t i = 0; i < kErrorMessageCount; ++i) {
    EXPECT_TRUE(numbers.insert(ErrorMessageTable[i].number).second)
        << ErrorMessageTable[i].number << " has two rows";
  }
}

TEST(FailureReportTest, TheReportLineAndTheStopLine) {
  // The text, the module name with its five spaces, and the location are compared byte for byte,
  // with CR LF on both sides.
  EXPECT_EQ(FailureReport(ErrorText(kFileNotFound), "1A2B:00C3"),
            "\r\nFile not found in module VARN     at address 1A2B:00C3\r\n");
  EXPECT_EQ(FailureReport(kStopText, "0000:FFFF"),
            "\r\nSTOP in module VARN     at address 0000:FFFF\r\n");
}

TEST(FailureReportTest, LocationIsFourUpperCaseHexDigitsTwice) {
  EXPECT_EQ(FormatFailureLocation(0, 0), "0000:0000");
  EXPECT_EQ(FormatFailureLocation(0xabcd, 0x12), "ABCD:0012");
}

TEST(FailureReportTest, CodeAreaFollowsTheLoadAddressAndCallSiteItsOffset) {
  // The low 16 bits of the two addresses for offset 0x1234 are 0x2234 and 0x8234. Equal call sites
  // therefore show that the load address is subtracted and the raw address is not merely cut
  // short.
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
