// The small text pieces the system's own files are read with (/proc, sysfs,
// lock files, the device string, a URL's port): blanks, words, lines and
// numbers, over string_view and std::from_chars, with no streams or locales.
#ifndef VARN_DEVICES_CORE_TEXT_FIELDS_H_
#define VARN_DEVICES_CORE_TEXT_FIELDS_H_

#include <sys/types.h>

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace varn {

// Space, tab, CR, LF, vertical tab, form feed: the blanks of the C locale,
// so that "1234\r\n" is 1234 and a line that ends in CR ends its last word.
constexpr bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The words of `text`, split at runs of blanks.
std::vector<std::string_view> Words(std::string_view text);

// The lines of `text`, split at LF; text after the last LF is a line too.
std::vector<std::string_view> Lines(std::string_view text);

// The text before the first LF: "FT232R USB UART" of "FT232R USB UART\n".
std::string FirstLine(std::string_view text);

// `text` as a number when it is wholly digits of `base` (a signed T also
// takes a leading '-'; no '+', no blanks) and fits in T.
template <typename T>
std::optional<T> ParseNumber(std::string_view text, int base = 10) {
  T value{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, base);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// A device number as sysfs gives it, MAJOR:MINOR ("4:64\n").
std::optional<dev_t> ParseDeviceNumber(std::string_view text);

}  // namespace varn

#endif  // VARN_DEVICES_CORE_TEXT_FIELDS_H_
