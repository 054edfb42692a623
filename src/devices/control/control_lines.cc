/*
 * Cuts a client's bytes into lines and turns each line into a command or the error text that
 * answers it. TakeLine only advances an index while whole lines remain; the bytes go once none is
 * left.
 */
#include "devices/control/control_lines.h"

#include <array>
#include <utility>

#include "devices/core/escaped_bytes.h"

namespace varn {
namespace {

constexpr std::array<std::pair<std::string_view, OperatorCommand>, 6> kCommands = {{
    {"next", OperatorCommand::kNext},
    {"prev", OperatorCommand::kPrev},
    {"first", OperatorCommand::kFirst},
    {"blank", OperatorCommand::kBlank},
    {"stop", OperatorCommand::kStop},
    {"status", OperatorCommand::kStatus},
}};

// Counting CR as space lets a line ended by CR LF parse like one ended by LF.
bool IsSpace(char byte) { return byte == ' ' || byte == '\t' || byte == '\r'; }

std::string_view Trimmed(std::string_view line) {
  while (!line.empty() && IsSpace(line.front())) line.remove_prefix(1);
  while (!line.empty() && IsSpace(line.back())) line.remove_suffix(1);
  return line;
}

}  // namespace

std::variant<OperatorCommand, std::string> ParseControlLine(std::string_view line) {
  const std::string_view word = Trimmed(line);
  // The match is exact: "Next" and "next 2" are both unknown.
  for (const auto& [name, command] : kCommands) {
    if (word == name) return command;
  }
  if (word.empty())
    return std::string("error empty line: one of next, prev, first, blank, stop, status");
  return "error unknown command " + EscapedBytes(word) +
         ": one of next, prev, first, blank, stop, status";
}

std::optional<std::string> ControlInput::TakeLine() {
  const std::size_t end = bytes_.find('\n', start_);
  if (end == std::string::npos) {
    // Nothing whole is held: what was taken goes, so the buffer holds one
    // line at most.
    bytes_.erase(0, start_);
    start_ = 0;
    return std::nullopt;
  }
  std::string line = bytes_.substr(start_, end - start_);
  // For "next\nstop\n" the start goes 0, 5, 10; the third call then erases all 10 bytes.
  start_ = end + 1;
  return line;
}

bool ControlInput::Overlong() const {
  // An unended line of 256 bytes still passes, 257 do not; a whole line's length is checked by the
  // caller of TakeLine.
  return !HasWholeLine() && bytes_.size() - start_ > kMaxControlLine;
}

}  // namespace varn
