// VARN: sends the lines of msg.txt, one per key press, out of the first
// serial port, echoing each on the screen. The command line is read and
// acted on (help, version, usage errors, the log's opening) before the
// terminal or any port is touched.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "devices/clock/system_time_source.h"
#include "devices/clock/tick_clock.h"
#include "devices/console/standard_descriptors.h"
#include "devices/console/terminal_console.h"
#include "devices/control/control_socket.h"
#include "devices/core/command_queue.h"
#include "devices/core/escaped_bytes.h"
#include "devices/core/signal_state.h"
#include "devices/ending/program_ending.h"
#include "devices/ending/signals.h"
#include "devices/ports/port_survey.h"
#include "devices/ports/serial_port_choice.h"
#include "devices/ports/system_view.h"
#include "devices/serial/serial_channel.h"
#include "sender/message_file.h"
#include "sender/options.h"
#include "sender/program.h"
#include "sender/reconnect.h"
#include "sender/run_cycle.h"
#include "sender/send_log.h"
#include "sender/status_line.h"

namespace {

// Standard output for --help and --version; 1 when it cannot be written.
int WriteOut(const std::string& text) {
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "varn: cannot write the output: %s\n", std::strerror(errno));
    return 1;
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
// that none reaches the terminal as a control sequence.
int ReportUsageError(const varn::UsageError& error) {
  std::fprintf(stderr, "%s\n%s", varn::EscapedBytes(error.line).c_str(), varn::kTryHelpText);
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
    case Options::Action::kRun:
      break;
  }
  ProgramEnding end;
  std::unique_ptr<SendLog> log;
  if (!options.log_path.empty()) {
    const SerialSettings line = options.line.value_or(ProgramLineSettings());
    OpenedLog opened = SendLog::Open(options.log_path, options.port, LineSettingsText(line), end);
    if (!opened.log) {
      return ReportUsageError(
          {"varn: --log " + options.log_path + ": cannot open: " + std::strerror(-opened.error)});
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
  if (!options.port.empty()) serial_channel.NamePort(options.port);
  if (options.line) serial_channel.OverrideLine(*options.line);
  MessageFile message_file(end);
  end.Attach(&console, {&message_file, &serial_channel});

  Program program{console, clock, serial_channel, message_file, end, {}, log.get()};
  // The commands of the sources beside the console, which then need no
  // terminal: a standard input that is none is left unread.
  CommandQueue commands;
  if (control) {
    program.commands = &commands;
    console.LeaveRedirectedInput();
    control->Start(commands, [&program] { return StatusLine(program); });
  }
  if (options.reconnect) InstallReconnect(program);
  return end.Run([&] {
    EndIfTerminated(end);  // a signal during the start
    console.Start();
    RunCycle(program);
  });
}
