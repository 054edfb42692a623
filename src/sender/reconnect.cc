#include "sender/reconnect.h"

#include <deque>
#include <optional>
#include <vector>

#include "sender/send_message.h"
#include "sender/wait_for_key.h"

namespace varn {
namespace {

[[gnu::noinline]] [[noreturn]] void StopWaiting(ProgramEnd& end) {
  end.StopProgram(VARN_CALLER());
  throw ProgramExit{0};  // StopProgram never returns
}

// Takes the keys typed so far: ESC ends the program, the rest are dropped.
// Redirected keys are read one byte a call, in a wait that the port's
// watch also ends (then no key comes). Of the other sources' commands only
// kStop is queued meanwhile (the rest are answered busy as they come).
void DropKeys(Program& program) {
  for (KeyResult key = program.console.PollKey(); !key.empty(); key = program.console.PollKey()) {
    if (IsEscKey(key)) StopWaiting(program.end);
  }
  while (TakeCommand(program)) {
  }
}

// The messages sent whole of which the loss still owed bytes, oldest first.
std::vector<Program::Sent> OwedMessages(Program& program, const PortLoss& loss) {
  std::vector<Program::Sent> owed;
  for (const Program::Handed& handed : program.unconfirmed) {
    if (!loss.at_start && handed.end > loss.handed - loss.owed) owed.push_back(handed.message);
  }
  program.unconfirmed.clear();  // the port taken again counts from 0
  return owed;
}

void AwaitPortBack(Program& program, const PortLoss& loss) {
  SerialChannel& channel = program.serial_channel;
  const bool sending = program.sending;
  const std::vector<Program::Sent> owed = OwedMessages(program, loss);
  const bool cut = !loss.at_start && program.message_pass > 0 && (sending || !owed.empty());
  if (!loss.at_start && program.log) {
    // The first message cut: the oldest owed, else the one being sent.
    const long pass = owed.empty() ? program.message_pass : owed.front().pass;
    const long line = owed.empty() ? program.message_number : owed.front().line;
    program.log->Lost(loss.path, cut ? pass : 0, line);
  }
  if (sending) program.console.WriteScreenLine("");  // after the echo cut short
  program.console.WriteScreenLine(WaitingText(loss.path));
  // Why, when the port says (a server's reason), and each new reason an
  // attempt to reach it again gives.
  std::string shown = loss.reason;
  if (!shown.empty()) program.console.WriteScreenLine(shown);
  channel.BeginAwaitingReturn();
  if (program.commands) program.commands->BeginRefusing();
  // ESC (or stop) ends a connect that waits too, at once (redirected keys
  // are not looked at there: reading one would wait for it; beside other
  // sources they are not read at all).
  const auto keys = [&program] {
    if (program.console.InputIsConsole() || program.commands) DropKeys(program);
  };
  while (!channel.TryReopen(keys)) {
    if (!channel.absence_reason().empty() && channel.absence_reason() != shown) {
      shown = channel.absence_reason();
      program.console.WriteScreenLine(shown);
    }
    DropKeys(program);
    program.console.AwaitKey();
  }
  channel.EndAwaitingReturn();
  if (program.commands) program.commands->EndRefusing();
  // The keys typed since the last look; redirected keys are not looked at
  // again: reading one would wait for it.
  if (program.console.InputIsConsole() || program.commands) DropKeys(program);
  if (!loss.at_start) {
    // In place of the waiting line as the screen's last word.
    program.console.WriteScreenLine(BackText(loss.path));
    if (program.log) program.log->Back(loss.path);
  }
  if (!cut) return;
  // Their bytes had all been handed over, not all sent: again, whole, each.
  for (const Program::Sent& message : owed)
    SendWhole(program, message.pass, message.line, message.text);
  if (sending) throw MessageCut{};
}

}  // namespace

std::string WaitingText(const std::string& path) {
  return "Waiting for " + path + " to come back; ESC ends";
}

std::string BackText(const std::string& path) { return path + " is back"; }

void InstallReconnect(Program& program) {
  program.serial_channel.set_loss_handler(
      [&program](const PortLoss& loss) { AwaitPortBack(program, loss); });
}

}  // namespace varn
