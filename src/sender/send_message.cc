#include "sender/send_message.h"

#include <algorithm>
#include <string_view>

#include "sender/profile.h"
#include "sender/wait_one_tick.h"

namespace varn {
namespace {

// Bytes [from, to) of `frame`: the bytes around the text in one hand-over
// each, and each byte of the text echoed on the screen before it goes.
// A text the profile maps is echoed as it is, then handed over as mapped.
void SendPiece(Program& program, const Frame& frame, std::string_view message, std::size_t from,
               std::size_t to, bool echo) {
  const std::string_view bytes = frame.bytes;
  const std::size_t text_from = std::clamp(frame.text_begin, from, to);
  const std::size_t text_to = std::clamp(frame.text_end, from, to);
  if (from < text_from) program.serial_channel.Write(bytes.substr(from, text_from - from));
  if (!program.profile.text_map.empty()) {
    if (text_from < text_to) {
      if (echo) program.console.WriteScreen(message);
      program.serial_channel.Write(bytes.substr(text_from, text_to - text_from));
    }
  } else {
    for (std::size_t i = text_from; i < text_to; ++i) {
      const std::string_view byte = bytes.substr(i, 1);
      if (echo) program.console.WriteScreen(byte);
      program.serial_channel.Write(byte);
    }
  }
  if (text_to < to) program.serial_channel.Write(bytes.substr(text_to, to - text_to));
}

}  // namespace

void SendMessage(Program& program, const std::string& message, bool again) {
  SendMessage(program,
              BuildFrame(program.profile.frame, program.address, message, program.profile.text_map),
              message, again);
}

void SendMessage(Program& program, const Frame& frame, const std::string& message, bool again) {
  // At most one key typed ahead is dropped; the rest wait for the next
  // prompt.
  if (!again) program.console.PollKey();
  std::size_t sent = 0;
  for (const std::size_t pause : frame.pauses) {
    SendPiece(program, frame, message, sent, pause, !again);
    WaitOneTick(program.clock);
    WaitOneTick(program.clock);
    sent = pause;
  }
  SendPiece(program, frame, message, sent, frame.bytes.size(), !again);
  // The sign's answer may come from here on, while the screen's line end
  // still waits for a slow terminal.
  if (program.answers) program.answers->Sent(frame.bytes);
  if (!again) program.console.WriteScreenLine("");
}

}  // namespace varn
