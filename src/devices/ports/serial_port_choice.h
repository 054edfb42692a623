// Which device node stands for the first serial port: the candidates, the
// reasons one is passed over, and the error when none can be had.
#ifndef VARN_DEVICES_PORTS_SERIAL_PORT_CHOICE_H_
#define VARN_DEVICES_PORTS_SERIAL_PORT_CHOICE_H_

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/core/error_number.h"

namespace varn {

// The kinds of serial port: the PC's UARTs; the primary-UART alias and the
// PL011s of a Raspberry Pi; USB adapters. Each is known by its family's
// prefix (an alias by its whole name); the first port of each is a
// candidate, tried in this order.
struct SerialPortKind {
  std::string_view first;   // "ttyS0"
  std::string_view family;  // "ttyS"
  bool alias = false;       // "serial0": the name itself, no family
};
inline constexpr SerialPortKind kSerialPortKinds[] = {
    {"ttyS0", "ttyS"},     {"serial0", "serial0", true}, {"ttyAMA0", "ttyAMA"},
    {"ttyUSB0", "ttyUSB"}, {"ttyACM0", "ttyACM"},
};

// /dev/ and the first port of each kind.
std::vector<std::string> DefaultSerialCandidates();

// What the steps of taking one candidate said, in the order they are taken.
// A step that was not reached keeps its initial value. Errors are -errno,
// 0 for success.
struct CandidateProbe {
  int stat_error = 0;
  bool is_char_device = true;
  // A pty master (/dev/ptmx): each open makes a new pty whose other side
  // nobody reads, so whatever is sent there vanishes.
  bool is_pty_master = false;
  // The terminal this program runs on: that of its standard input, output
  // or error, its controlling terminal, or /dev/tty. Its keys would be
  // taken as the port's, and the port's settings would be the screen's.
  bool is_own_terminal = false;
  bool is_system_console = false;    // its device number is one the kernel's console writes to
  bool is_possible_console = false;  // the console is not known, and this could be it
  bool held_by_lock_file = false;    // a live UUCP lock file of another program
  int open_error = 0;
  int lock_error = 0;           // flock(LOCK_EX | LOCK_NB)
  bool held_exclusive = false;  // another opener already set TIOCEXCL
  int tcgetattr_error = 0;
  // A slot of the 8250 family (driver "serial" or "serial8250"): the only
  // driver whose port type 0 means that no UART is there. A usb-serial or
  // cdc_acm node answers type 0 too, with a device behind it.
  bool uart_slot_driver = false;
  bool port_type_unknown = false;  // sysfs type 0, or TIOCGSERIAL PORT_UNKNOWN
  int mode_error = 0;              // TIOCEXCL, or leaving non-blocking mode
};

enum class CandidateVerdict {
  kUsable,
  kMissing,          // no such node
  kNotATerminal,     // a node, but no terminal device (or a pty master)
  kOwnTerminal,      // the terminal the program runs on: never opened as the port
  kSystemConsole,    // never taken over, never opened
  kPossibleConsole,  // the console is not known and this could be it: never opened
  kNoHardware,       // a driver slot without a device behind it
  kHeld,             // another program has it
  kRefused,          // no permission
  kTooManyFiles,     // this process is out of descriptors
  kFailed,           // any other failure
};

CandidateVerdict JudgeCandidate(const CandidateProbe& probe);
// The verdict in the words of the port listing: "held by another program".
const char* VerdictText(CandidateVerdict verdict);

struct PortChoice {
  std::optional<std::size_t> index;         // the candidate taken
  std::optional<ErrorNumber> error_number;  // when none was taken: the failure to report
  std::vector<CandidateVerdict> verdicts;   // one per candidate tried
};

// Probes candidates 0, 1, ... in order and takes the first usable one;
// later candidates are not probed. Out of descriptors, the choice ends
// with "Too many files". When none is usable the error is "Permission
// denied" if one was refused, else "Device unavailable".
PortChoice ChoosePort(std::size_t candidate_count,
                      const std::function<CandidateProbe(std::size_t)>& probe);

}  // namespace varn

#endif  // VARN_DEVICES_PORTS_SERIAL_PORT_CHOICE_H_
