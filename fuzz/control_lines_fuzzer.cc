// Feeds a control socket client's bytes, cut where the fuzzer says, into
// ControlInput and every line into ParseControlLine, and checks that the
// lines taken are the input's LF-separated pieces, that no more than one
// line's worth is held without a line end before it is overlong, that the
// bytes after the last line end are said to be an unended line, and that
// every answer is one line of printable ASCII starting "error " or a
// command.
//
// Input: the first byte is the size of each piece (1-256); the rest, the
// client's bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "devices/control/control_lines.h"
#include "require.h"

namespace varn {
namespace {

void CheckAnswer(const std::string& line) {
  const std::variant<OperatorCommand, std::string> parsed = ParseControlLine(line);
  const std::string* error = std::get_if<std::string>(&parsed);
  if (!error) return;
  Require(error->rfind("error ", 0) == 0, "an answer that is no command starts with error");
  for (unsigned char byte : *error) Require(byte >= 0x20 && byte < 0x7f, "answers are printable");
}

}  // namespace
}  // namespace varn

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varn;
  if (size == 0) return 0;
  const std::size_t piece = std::size_t{data[0]} + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  ControlInput input;
  std::string taken;  // the lines taken, each with its LF again
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    input.Append(bytes.substr(at, piece));
    while (std::optional<std::string> line = input.TakeLine()) {
      CheckAnswer(*line);
      taken += *line + "\n";
    }
    if (input.Overlong()) {
      Require(bytes.substr(taken.size(), kMaxControlLine + 1).find('\n') == std::string_view::npos,
              "overlong only without a line end in the bound");
      return 0;
    }
  }
  Require(bytes.substr(0, taken.size()) == taken, "the lines taken are the input's");
  Require(bytes.substr(taken.size()).find('\n') == std::string_view::npos, "no line is left");
  Require(input.HasUnendedLine() == (taken.size() < bytes.size()),
          "the bytes after the last line end are held as an unended line");
  return 0;
}
