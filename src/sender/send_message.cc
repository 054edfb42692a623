#include "sender/send_message.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <string_view>

#include "sender/await_answer.h"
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

// Keeps `message`, just sent whole, among those a loss may still owe, and
// forgets those the line has surely carried.
void RememberHanded(Program& program, const Program::Sent& message) {
  const SerialChannel& channel = program.serial_channel;
  std::deque<Program::Handed>& handed = program.unconfirmed;
  handed.push_back({message, channel.handed()});
  while (handed.front().end <= channel.handed() - channel.most_owed()) handed.pop_front();
}

// Sends `message` once, whole: again from its start when the port went
// away during it and came back.
void SendOnce(Program& program, long pass, long line, const Frame& frame,
              const std::string& message, bool again) {
  for (;;) {
    // Again after a cut: the messages it owed went first.
    program.message_pass = pass;
    program.message_number = line;
    program.sending = true;
    try {
      SendMessage(program, frame, message, again);
      program.sending = false;
      return;
    } catch (const MessageCut&) {
      // The port is back: from the start of the message.
    } catch (...) {
      program.sending = false;
      throw;
    }
  }
}

}  // namespace

std::string NotSentText(std::string_view why) { return "Not sent: " + std::string(why); }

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

std::optional<NotTaken> SendWhole(Program& program, long pass, long line,
                                  const std::string& message) {
  if (const std::optional<std::string> why = TextRefusal(program.profile, message)) {
    // Shown as a message sent is, with the reason on the line after it.
    program.console.PollKey();
    program.console.WriteScreen(message);
    program.console.WriteScreenLine("");
    program.console.WriteScreenLine(NotSentText(*why));
    if (program.log) program.log->Refused(pass, line, message.size(), *why);
    return NotTaken{false, *why};
  }
  const bool waits = program.answers && WaitsForAnswer(program.profile, program.address);
  const int tries = waits ? program.profile.tries.value_or(kDefaultTries) : 1;
  // The same bytes on every try.
  const Frame frame =
      BuildFrame(program.profile.frame, program.address, message, program.profile.text_map);
  SignAnswer answer = SignAnswer::kNone;
  for (int attempt = 1; attempt <= tries; ++attempt) {
    if (waits) program.answers->Begin(frame.bytes);
    SendOnce(program, pass, line, frame, message, attempt > 1);
    program.last_sent = {pass, line, message};
    // A loss owes the message once, up to its last try.
    std::deque<Program::Handed>& handed = program.unconfirmed;
    if (attempt > 1 && !handed.empty() && handed.back().message.pass == pass &&
        handed.back().message.line == line) {
      handed.pop_back();
    }
    RememberHanded(program, program.last_sent);
    if (program.log) program.log->Sent(pass, line, message);
    if (!waits) return std::nullopt;
    answer = AwaitAnswer(program);
    if (answer == SignAnswer::kAck) return std::nullopt;
  }
  const std::string why = UntakenText(program.profile, answer, tries);
  program.console.WriteScreenLine(kUntakenScreenText + why);
  if (program.log) program.log->Untaken(pass, line, why);
  return NotTaken{true, why};
}

}  // namespace varn
