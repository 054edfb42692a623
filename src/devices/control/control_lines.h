// The control socket's protocol, pure: one command a line, ended by LF (a
// CR before it is allowed, as are spaces around the word), one answer line
// for each ("ok ..." or "error ..."). The commands are the words next,
// prev, first, blank, stop and status. A client's bytes are cut into lines
// by ControlInput, which holds at most one line's worth beyond the lines
// it has whole: a line longer than kMaxControlLine is an error that ends
// the client, so a client sending a megabyte without a line end costs
// nothing but a read.
#ifndef VARN_DEVICES_CONTROL_CONTROL_LINES_H_
#define VARN_DEVICES_CONTROL_CONTROL_LINES_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "devices/core/operator_command.h"

namespace varn {

inline constexpr std::size_t kMaxControlLine = 256;

// The command `line` names (without its line end), or the error line that
// answers it.
std::variant<OperatorCommand, std::string> ParseControlLine(std::string_view line);

// The answer to a line longer than kMaxControlLine.
inline constexpr std::string_view kLineTooLongReply = "error line too long: at most 256 bytes";
// The answer to bytes a client left without a line end when it ended its
// sending: what they were meant to be is not guessed.
inline constexpr std::string_view kNoLineEndReply =
    "error no line end: each command ends with a LF";

// One client's bytes, cut into lines.
class ControlInput {
 public:
  void Append(std::string_view bytes) { bytes_.append(bytes); }
  // The next whole line without its LF; nothing while none is whole.
  std::optional<std::string> TakeLine();
  // The bytes after the last whole line exceed kMaxControlLine: the line
  // they begin is too long (its end need not be awaited).
  bool Overlong() const;
  // Room for a read: lines whole already are answered first.
  bool HasWholeLine() const { return bytes_.find('\n', start_) != std::string::npos; }
  // Bytes are held after the last whole line.
  bool HasUnendedLine() const { return bytes_.size() > start_ && !HasWholeLine(); }

 private:
  std::string bytes_;
  std::size_t start_ = 0;  // where the first line not taken begins
};

}  // namespace varn

#endif  // VARN_DEVICES_CONTROL_CONTROL_LINES_H_
