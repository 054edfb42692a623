#include "devices/console/redirected_output.h"

#include "devices/core/console.h"

namespace varn {

RedirectedOutput::RedirectedOutput(int width) : width_(width) {}

std::string RedirectedOutput::Write(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + kLineEnd.size());
  // Only the string as a whole is moved to a new line; nothing breaks it
  // further, however long it is.
  if (column_ != 1 &&
      static_cast<std::size_t>(column_ - 1) + bytes.size() > static_cast<std::size_t>(width_)) {
    out += LineEnd();
  }
  for (char byte : bytes) {
    if (byte == '\r' || byte == '\n') {
      out += kLineEnd;
    } else {
      out.push_back(byte);
    }
    Count(byte);
  }
  return out;
}

std::string RedirectedOutput::LineEnd() {
  column_ = 1;
  return std::string(kLineEnd);
}

std::string RedirectedOutput::Teletype(std::string_view bytes) {
  for (char byte : bytes) Count(byte);
  return std::string(bytes);
}

void RedirectedOutput::Count(char byte) {
  switch (byte) {
    case '\r':
    case '\n':
    case '\v':
    case '\f':
      column_ = 1;
      break;
    case '\t':
      // From column k to the column after the next multiple of 8 above it:
      // a TAB at column 8 counts on to 17.
      column_ = (column_ + 8) / 8 * 8 + 1;
      break;
    default:
      ++column_;
  }
}

}  // namespace varn
