// VARN: sends the lines of msg.txt, one per key press, out of the first
// serial port, echoing each on the screen. The command line is read and
// acted on (help, version, usage errors, the log's opening) before the
// terminal or any port is touched.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "devices/clock/system_time_source.h"
#include "devices/clock/tick_clock.h"
#include "devices/console/standard_descriptors.h"
#include "devices/console/terminal_console.h"
#include "devices/control/control_socket.h"
#include "devices/core/command_queue.h"
#include "devices/core/error_number.h"
#include "devices/core/escaped_bytes.h"
#include "devices/core/signal_state.h"
#include "devices/core/waiting.h"
#include "devices/ending/program_ending.h"
#include "devices/ending/signals.h"
#include "devices/input/input_keys.h"
#include "devices/input/input_survey.h"
#include "devices/ports/port_survey.h"
#include "devices/ports/serial_port_choice.h"
#include "devices/ports/system_view.h"
#include "devices/serial/serial_channel.h"
#include "sender/dry_run.h"
#include "sender/message_file.h"
#include "sender/network_dial.h"
#include "sender/options.h"
#include "sender/profile_file.h"
#include "sender/program.h"
#include "sender/reconnect.h"
#include "sender/run_cycle.h"
#include "sender/send_log.h"
#include "sender/status_line.h"

namespace {

// Standard output for --help and --version; 1 when it cannot be written.
int WriteOut(const std::string& text) {
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    return varn::ReportOutputError(-errno);
  }
  return 0;
}

// Where a closed standard descriptor cannot be filled: one line on
// standard error, or on standard output when that is the one closed, and
// the failure status. Nothing else is opened, so that nothing takes the
// closed descriptor's number.
int ReportClosedDescriptor(const std::string& what) {
  const std::string line = "varn: " + what + "\n";
  if (write(STDERR_FILENO, line.data(), line.size()) < 0) {
    [[maybe_unused]] ssize_t written = write(STDOUT_FILENO, line.data(), line.size());
  }
  return 255;
}

// The line names what the user gave: an argument's bytes are escaped, so
// that none reaches the terminal as a control sequence (a profile's faults
// escape what they quote from the file themselves).
int ReportUsageError(const varn::UsageError& error) {
  const std::string line = error.escaped ? error.line : varn::EscapedBytes(error.line);
  std::fprintf(stderr, "%s\n%s", line.c_str(), varn::kTryHelpText);
  return error.status;
}

// --list-ports: every port and its state, without opening any; 0 exactly
// when one is marked as the port a run would take.
int ListPorts(const std::string& named_port) {
  const varn::HostView view;
  const bool named = !named_port.empty();
  std::string text;
  bool taken = false;
  for (const varn::SurveyEntry& entry : varn::SurveyPorts(
           view, named ? std::vector<std::string>{named_port} : varn::DefaultSerialCandidates(),
           named)) {
    text += varn::SurveyLine(entry) + "\n";
    taken = taken || entry.taken;
  }
  if (int status = WriteOut(text)) return status;
  return taken ? 0 : 1;
}

// --list-inputs: the keyboards and pedals, without opening any; 0 exactly
// when one can be read.
int ListInputs() {
  const varn::HostView view;
  std::string text;
  bool readable = false;
  for (const varn::SurveyEntry& entry : varn::SurveyInputs(view)) {
    text += varn::SurveyLine(entry) + "\n";
    readable = readable || entry.usable;
  }
  if (text.empty()) text = "no keyboard or pedal under /dev/input/by-id or /dev/input/by-path\n";
  if (int status = WriteOut(text)) return status;
  return readable ? 0 : 1;
}

// --keys-from: each input device taken before the terminal is touched, so
// that a refusal (no permission, no input device) is one line on standard
// error; its keys go to `commands`, what it tells to `notes`.
std::optional<varn::UsageError> TakeInputDevices(
    const varn::Options& options, varn::CommandQueue& commands, std::vector<std::string>& notes,
    std::vector<std::unique_ptr<varn::InputKeys>>& taken) {
  using namespace varn;
  if (std::optional<std::string> twice = SameDeviceTwice(HostView(), options.keys_from)) {
    return UsageError{"varn: " + *twice};
  }
  for (const std::string& path : options.keys_from) {
    taken.push_back(std::make_unique<InputKeys>(
        InputKeysSettings{path, options.key_map, options.grab}, commands.Sink(),
        [&notes](const std::string& line) { notes.push_back(line); },
        SourceWatch{WatchSource, StopWatchingSource}));
    if (const int error = taken.back()->Start()) {
      return UsageError{"varn: --keys-from " + path + ": " +
                        RefusalText(HostView(), path, error, options.grab)};
    }
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char* argv[]) {
  using namespace varn;
  if (const std::string closed = OpenClosedStandardDescriptors(); !closed.empty()) {
    return ReportClosedDescriptor(closed);
  }
  const std::variant<Options, UsageError> parsed = ParseOptions({argv, argv + argc});
  if (const UsageError* error = std::get_if<UsageError>(&parsed)) return ReportUsageError(*error);
  const Options& options = std::get<Options>(parsed);
  switch (options.action) {
    case Options::Action::kHelp:
      return WriteOut(HelpText());
    case Options::Action::kVersion:
      return WriteOut(VersionText());
    case Options::Action::kListPorts:
      return ListPorts(options.port);
    case Options::Action::kListProfiles:
      return WriteOut(ProfileListText());
    case Options::Action::kListInputs:
      return ListInputs();
    case Options::Action::kRun:
    case Options::Action::kDryRun:  // with the profile, below
      break;
  }
  std::variant<Framing, UsageError> chosen = ChooseFraming(options);
  if (const UsageError* error = std::get_if<UsageError>(&chosen)) return ReportUsageError(*error);
  Framing& framing = std::get<Framing>(chosen);
  if (options.action == Options::Action::kDryRun) return DryRun(framing, options.line_ends_any);
  CommandQueue commands;
  std::vector<std::string> notes;  // the input devices' screen lines, for the next prompt
  std::vector<std::unique_ptr<InputKeys>> input_keys;
  if (std::optional<UsageError> refused = TakeInputDevices(options, commands, notes, input_keys)) {
    return ReportUsageError(*refused);
  }
  ProgramEnding end;
  // What the port reads: for the log (--log-replies), and for the sign's
  // answers when the profile waits for them.
  ReplyRecord replies;
  AnswerMatcher answers(framing.profile.ack, framing.profile.nak);
  const bool awaits = WaitsForAnswer(framing.profile, framing.address);
  std::unique_ptr<SendLog> log;
  if (!options.log_path.empty()) {
    const SerialSettings line = framing.line.value_or(ProgramLineSettings());
    OpenedLog opened = SendLog::Open(options.log_path, options.port, LineSettingsText(line), end);
    if (!opened.log) {
      return ReportUsageError({"varn: --log " + options.log_path +
                               ": cannot open: " + varn::SystemErrorText(opened.error)});
    }
    log = std::move(opened.log);
    end.set_watcher(log.get());
  }

  std::unique_ptr<ControlSocket> control;
  if (!options.control_path.empty()) {
    ControlSocket::Opened opened = ControlSocket::Open(options.control_path);
    if (!opened.socket) {
      return ReportUsageError({"varn: --control " + options.control_path + ": " + opened.error});
    }
    control = std::move(opened.socket);
  }

  InstallSignalHandling();

  TerminalConsole console(end);
  if (log) log->set_esc_typed([&console] { return console.EscTypedAhead(); });
  SystemTimeSource time_source;
  TickClock clock(time_source, &end);
  clock.set_before_wait([&console] { console.Flush(); });
  const HostView system;  // what the port's choice and its locks read
  SerialChannel serial_channel(end, system);
  if (options.network) {
    serial_channel.NamePort(options.port, NetworkDialer(*options.network));
  } else if (!options.port.empty()) {
    serial_channel.NamePort(options.port);
  }
  if (framing.line) serial_channel.OverrideLine(*framing.line);
  if (options.log_replies) log->RecordReplies(&replies);
  if (options.log_replies || awaits) serial_channel.RecordReplies(&replies);
  if (awaits) replies.set_tap([&answers](std::string_view bytes) { answers.Take(bytes); });
  MessageFile message_file(end);
  message_file.set_lf_ends_lines(options.line_ends_any);
  std::vector<Channel*> channels;
  for (const std::unique_ptr<InputKeys>& keys : input_keys) channels.push_back(keys.get());
  channels.insert(channels.end(), {&message_file, &serial_channel});
  end.Attach(&console, std::move(channels));

  Program program{console, clock, serial_channel, message_file, end, {}, log.get()};
  program.profile = std::move(framing.profile);
  program.address = std::move(framing.address);
  if (awaits) {
    program.replies = &replies;
    program.answers = &answers;
  }
  if (!program.profile.exit.parts.empty()) {
    serial_channel.set_closing_bytes(BuildFrame(program.profile.exit, program.address, "").bytes);
  }
  // The commands of the sources beside the console, which then need no
  // terminal: a standard input that is none is left unread.
  if (control || !input_keys.empty()) {
    program.commands = &commands;
    console.LeaveRedirectedInput();
  }
  if (control) control->Start(commands, [&program] { return StatusLine(program); });
  if (!input_keys.empty()) {
    program.show_notes = [&console, &notes] {
      for (const std::string& line : notes) console.WriteScreenLine(line);
      notes.clear();
    };
  }
  if (options.reconnect) InstallReconnect(program);
  return end.Run([&] {
    EndIfTerminated(end);  // a signal during the start
    console.Start();
    RunCycle(program);
  });
}
