/*
 * Formats one reply from the last message sent whole and the serial channel, with the command
 * queue deciding which port state and path are told.
 */
#include "sender/status_line.h"

#include "devices/core/escaped_bytes.h"

namespace varn {

std::string StatusLine(const Program& program) {
  const SerialChannel& channel = program.serial_channel;
  const bool waiting = program.commands && program.commands->refusing();
  // Refusing commands outranks the channel's own state; without a queue, only open or closed can
  // come out.
  const char* state = waiting ? "waiting" : channel.is_open() ? "open" : "closed";
  const std::string& path = waiting ? channel.return_path() : channel.device_path();
  std::string line = "ok pass " + std::to_string(program.last_sent.pass) + " line " +
                     std::to_string(program.last_sent.line) + " port " + state;
  if (!path.empty()) line += " " + EscapedBytes(path);
  line += " last";
  // With no text the line ends at "last", without a trailing space.
  if (!program.last_sent.text.empty()) line += " " + EscapedBytes(program.last_sent.text);
  return line;
}

}  // namespace varn
