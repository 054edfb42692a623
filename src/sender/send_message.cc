#include "sender/send_message.h"

#include <string_view>

#include "sender/wait_one_tick.h"

namespace varn {

void SendMessage(Program& program, const std::string& message) {
  // At most one key typed ahead is dropped; the rest wait for the next
  // prompt.
  program.console.PollKey();
  program.serial_channel.Write(" ");
  WaitOneTick(program.clock);
  WaitOneTick(program.clock);
  const std::size_t length = message.size();
  for (std::size_t i = 0; i < length; ++i) {
    const std::string_view byte(&message[i], 1);
    program.console.WriteScreen(byte);
    program.serial_channel.Write(byte);
  }
  program.serial_channel.EndLine();
  program.console.WriteScreenLine("");
}

}  // namespace varn
