// The texts of the error numbers and the bytes of the reports.
#ifndef VARN_DEVICES_ENDING_ERROR_MESSAGES_H_
#define VARN_DEVICES_ENDING_ERROR_MESSAGES_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace varn {

struct ErrorMessage {
  int number;
  std::string_view text;
};

// Every row, in order of number; the last is 255.
extern const ErrorMessage ErrorMessageTable[];
extern const std::size_t kErrorMessageCount;

// The text of row `number`, or of row 255 when there is no such row.
std::string_view ErrorText(int number);

inline constexpr std::string_view kStopText = "STOP";
inline constexpr std::string_view kAnyKeyText = "Hit any key to return to system";

// "XXXX:XXXX": two groups of four upper-case hex digits.
std::string FormatFailureLocation(std::uint16_t code_area, std::uint16_t call_site);

// `text`, " in module VARN     at address " and the location.
std::string ReportText(std::string_view text, std::string_view location);

// A line end, the report's text, a line end.
std::string FailureReport(std::string_view text, std::string_view location);

}  // namespace varn

#endif  // VARN_DEVICES_ENDING_ERROR_MESSAGES_H_
