/*
 * Escapes byte by byte in one pass; the backslash is escaped too, so different inputs never give
 * the same text.
 */
#include "devices/core/escaped_bytes.h"

namespace varn {

std::string EscapedBytes(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size());
  for (char c : bytes) {
    // Plain char may be signed: without the cast, bytes from 0x80 up could index kHex with a
    // negative number.
    const auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '\r':
        text += "\\r";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\t':
        text += "\\t";
        break;
      case '\\':
        text += "\\\\";
        break;
      default:
        if (byte >= 0x20 && byte < 0x7f) {
          text += c;
        } else {
          text += "\\x";
          text += kHex[byte >> 4];
          text += kHex[byte & 0xf];
        }
    }
  }
  return text;
}

}  // namespace varn
