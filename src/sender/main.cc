// VARN: sends the lines of msg.txt, one per key press, out of the first
// serial port, echoing each on the screen.
#include <clocale>

#include "devices/clock/system_time_source.h"
#include "devices/clock/tick_clock.h"
#include "devices/console/terminal_console.h"
#include "devices/ending/program_ending.h"
#include "devices/ending/signals.h"
#include "devices/serial/serial_channel.h"
#include "sender/message_file.h"
#include "sender/program.h"
#include "sender/run_cycle.h"

int main() {
  using namespace varn;
  std::setlocale(LC_CTYPE, "");
  InstallSignalHandling();

  ProgramEnding end;
  TerminalConsole console(end);
  SystemTimeSource time_source;
  TickClock clock(time_source);
  clock.set_before_wait([&console] { console.Flush(); });
  SerialChannel serial_channel(end);
  MessageFile message_file(end);
  end.Attach(&console, {&message_file, &serial_channel});

  Program program{console, clock, serial_channel, message_file, end, {}};
  try {
    console.Start();
    RunCycle(program);
  } catch (const ProgramExit& exit) {
    console.Restore();
    return exit.status;
  }
}
