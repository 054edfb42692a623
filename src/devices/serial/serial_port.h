// The POSIX side of the serial channel: trying a device node, setting up
// the line, and the open port itself.
#ifndef VARN_DEVICES_SERIAL_SERIAL_PORT_H_
#define VARN_DEVICES_SERIAL_SERIAL_PORT_H_

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>

#include "devices/core/serial_line.h"
#include "devices/ports/port_checks.h"
#include "devices/ports/serial_port_choice.h"
#include "devices/serial/device_string.h"

namespace varn {

struct ProbedCandidate {
  CandidateProbe probe;
  int fd = -1;  // open, locked and exclusive when every step passed; the caller owns it
};

// Fills the checks made before a character device is opened (the console,
// lock files, locks held); a candidate they pass over is never opened.
using BeforeOpening = std::function<void(CandidateProbe& probe)>;

// Whether the exclusive-use flag found set on a device is this program's
// own, stale: a tty hung up in place (TIOCVHANGUP) keeps its flags while
// the other side holds it, and no one else has it open.
using OwnStaleFlag = std::function<bool(dev_t device)>;

// Takes a candidate step by step as far as it goes: its node (as it was
// looked at), the checks before opening, open without waiting for a modem
// line, flock, the terminal checks, TIOCEXCL, then blocking mode again. A
// candidate that fails a step is closed again.
ProbedCandidate ProbeCandidate(const Candidate& candidate, const BeforeOpening& before_opening,
                               const OwnStaleFlag& own_stale_flag = {});

struct LineSetup {
  int error = 0;        // 0, or -errno of the step that failed
  std::string refused;  // the settings the port did not take, in words
};

// DTR up, the line as `settings` say in raw mode with no flow control,
// read back to see that the port took it, what was received discarded,
// RTS up. Modem-control requests the device does not support (a
// pseudo-terminal) are passed over.
// A pseudo-terminal frames nothing: the kernel holds it at 8 data bits
// without parity whatever is asked, so only its speed and stop bits are
// read back.
LineSetup ConfigurePort(int fd, const SerialSettings& settings, bool pseudo_terminal);

// What of `wanted` a port left out of `got`: "the port does not take 7
// data bits, mark parity"; empty when it took all.
std::string RefusedSettings(const termios& wanted, const termios& got, bool pseudo_terminal);

// An open, configured port.
class SerialPort : public ChannelPort {
 public:
  // Puts the port in non-blocking mode: a full port makes the program wait
  // in poll, where keys and signals are seen.
  explicit SerialPort(int fd);
  ~SerialPort() override { Close(); }
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  int Queued() override;
  long Hand(const std::uint8_t* bytes, std::size_t size) override;
  int Pause(std::int64_t ns) override;
  int AwaitRoom(std::int64_t ns) override;
  int Sleep(std::int64_t ns) override;
  std::int64_t Now() override;
  void Discard() override;

  // The device went away: closes at once, throwing away what is queued.
  // Every later call fails with EBADF.
  void Abandon() override;

  // Drops DTR and RTS, releases the lock and closes, throwing away nothing
  // itself: the channel drains the port first. Never fails.
  void Close();

  int fd() const override { return fd_; }
  bool handed_any() const override { return handed_any_; }
  void RecordReplies(ReplyRecord* record) override { replies_ = record; }
  short WatchedEvents() const override;
  // Reads what came (a bounded amount each time, so that a flood cannot
  // hold a wait up) into the reply record; gone on a hangup or EIO.
  bool TakeEvents(short revents) override;

 private:
  int fd_;
  bool handed_any_ = false;
  ReplyRecord* replies_ = nullptr;
};

}  // namespace varn

#endif  // VARN_DEVICES_SERIAL_SERIAL_PORT_H_
