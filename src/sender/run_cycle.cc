#include "sender/run_cycle.h"

#include <algorithm>
#include <optional>
#include <string>

#include "sender/line_reader.h"
#include "sender/send_message.h"
#include "sender/wait_for_key.h"

namespace varn {
namespace {

// Reads on to the next message line; false at the end of the file.
bool ReadToNextMessage(Program& program) {
  MessageFile& file = program.message_file;
  while (!file.MessageFileAtEnd()) {
    file.ReadMessageLine(program.message_line);
    if (ClassifyLine(program.message_line) != LineClass::kMessage) continue;  // empty, comments
    ++program.messages_read;
    return true;
  }
  return false;
}

std::string SentReply(long pass, long line) {
  return "ok sent pass " + std::to_string(pass) + " line " + std::to_string(line);
}

// The answer to a message that did not reach the sign, or was not taken.
std::string NotTakenReply(const NotTaken& failed, long pass, long line) {
  return std::string(failed.sent ? "error untaken pass " : "error not sent pass ") +
         std::to_string(pass) + " line " + std::to_string(line) + ": " + failed.why;
}

void SendRead(Program& program, long pass, const QueuedCommand& command) {
  const long line = program.message_file.lines_read();
  const std::optional<NotTaken> failed = SendWhole(program, pass, line, program.message_line);
  program.message_sent = program.messages_read;
  command.Answer(failed ? NotTakenReply(*failed, pass, line) : SentReply(pass, line));
}

// prev and first: the file read again from its start to message `number`
// (counted from 1), which is sent; the next message follows it.
void SendEarlier(Program& program, long pass, long number, const QueuedCommand& command) {
  MessageFile& file = program.message_file;
  if (number <= program.messages_read) {
    file.CloseMessageFile();
    file.OpenMessageFile();
    program.messages_read = 0;
  }
  while (program.messages_read < number) {
    if (!ReadToNextMessage(program)) {
      command.Answer("error no message " + std::to_string(number) + " in the file");
      return;
    }
  }
  SendRead(program, pass, command);
}

// Acts on one command of pass `pass`; false once the file's end ends the
// pass.
bool Act(Program& program, long pass, const QueuedCommand& command) {
  switch (command.command) {
    case OperatorCommand::kNext:
      if (!ReadToNextMessage(program)) {
        command.Answer("ok end of pass " + std::to_string(pass));
        return false;
      }
      SendRead(program, pass, command);
      return true;
    case OperatorCommand::kPrev:
      SendEarlier(program, pass, std::max(1L, program.message_sent - 1), command);
      return true;
    case OperatorCommand::kFirst:
      SendEarlier(program, pass, 1, command);
      return true;
    case OperatorCommand::kBlank:
      // The frame with empty text, as a message of no line: nothing moves.
      program.message_line.clear();
      if (const std::optional<NotTaken> failed =
              SendWhole(program, pass, 0, program.message_line)) {
        command.Answer(NotTakenReply(*failed, pass, 0));
      } else {
        command.Answer("ok blank pass " + std::to_string(pass));
      }
      return true;
    case OperatorCommand::kStop:
      StopAtCommand(program, command);
    case OperatorCommand::kStatus:
      break;  // answered by its source; never queued for the cycle
  }
  return true;
}

}  // namespace

void RunCycle(Program& program) {
  Console& console = program.console;
  MessageFile& file = program.message_file;

  if (program.log) {
    program.log->Started();
    // In the log, not on the screen, which stays as it always is.
    if (!file.lf_ends_lines() && MessageFileHasLfLineEndsOnly()) {
      program.log->Noted(kLfOnlyWarning);
    }
  }
  program.serial_channel.Open(kDeviceString, 1);
  if (!program.profile.init.parts.empty()) {
    program.serial_channel.Write(BuildFrame(program.profile.init, program.address, "").bytes);
  }
  if (program.log) {
    program.log->Opened(program.serial_channel.device_path());
    if (const auto& stale = program.serial_channel.stale_lock_kept()) {
      program.log->Noted(StaleLockFileText(*stale));
    }
  }
  for (long pass = 1;; ++pass) {
    console.ClearScreen();
    console.WriteScreenLine("Opening File <MSG.TXT>");
    console.WriteScreenLine("");
    file.OpenMessageFile();
    program.messages_read = 0;
    console.WriteScreenLine("Hit <ANY KEY> to index through messages");
    console.WriteScreenLine("<ESC> to Exit");
    while (Act(program, pass, WaitForCommand(program))) {
    }
    file.CloseMessageFile();
  }
}

}  // namespace varn
