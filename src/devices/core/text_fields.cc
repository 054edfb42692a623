/*
 * Cuts text into words, lines and numbers by plain scanning; the views from Words and Lines point
 * into the caller's buffer, which must outlive them.
 */
#include "devices/core/text_fields.h"

#include <sys/sysmacros.h>

namespace varn {

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !IsBlank(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // "a\n\nb" gives "a", "" and "b", but "a\n" only "a", since a final LF leaves nothing to loop
  // on.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string FirstLine(std::string_view text) {
  return std::string(text.substr(0, text.find('\n')));
}

// Trailing blanks go first because ParseNumber rejects them: "4:64\n" gives 4 and 64, while "4:
// 64" gives nullopt.
std::optional<dev_t> ParseDeviceNumber(std::string_view text) {
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::optional<unsigned> major_number = ParseNumber<unsigned>(text.substr(0, colon));
  std::optional<unsigned> minor_number = ParseNumber<unsigned>(text.substr(colon + 1));
  if (!major_number || !minor_number) return std::nullopt;
  return makedev(*major_number, *minor_number);
}

}  // namespace varn
