// The POSIX side of the serial channel: trying a device node, setting up
// the line, and the open port itself.
#ifndef VARN_DEVICES_SERIAL_SERIAL_PORT_H_
#define VARN_DEVICES_SERIAL_SERIAL_PORT_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "devices/serial/device_string.h"
#include "devices/serial/serial_line.h"
#include "devices/serial/serial_port_choice.h"

namespace varn {

// The device numbers the kernel's console writes to: those of the names in
// /sys/class/tty/console/active, and /dev/console's own.
std::vector<dev_t> SystemConsoleDevices();

struct ProbedCandidate {
  CandidateProbe probe;
  int fd = -1;  // open, locked and exclusive when every step passed; the caller owns it
};

// Takes `path` step by step as far as it goes: stat (a console device is
// never opened), open without waiting for a modem line, flock, the
// terminal checks, TIOCEXCL, then blocking mode again. A candidate that
// fails a step is closed again.
ProbedCandidate ProbeCandidate(const std::string& path, const std::vector<dev_t>& consoles);

// DTR up, the line as `settings` say in raw mode with no flow control,
// what was received discarded, RTS up. Modem-control requests the device
// does not support (a pseudo-terminal) are passed over. 0, or -errno.
int ConfigurePort(int fd, const SerialSettings& settings);

// An open, configured port.
class SerialPort : public SerialLine {
 public:
  explicit SerialPort(int fd) : fd_(fd) {}
  ~SerialPort() override { Close(); }
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  int Queued() override;
  long Hand(const std::uint8_t* bytes, std::size_t size) override;
  int Sleep(std::int64_t ns) override;
  void Discard() override;

  // Drops DTR and RTS, releases the lock and closes, throwing away nothing
  // itself: the channel drains the port first. Never fails.
  void Close();

  int fd() const { return fd_; }
  bool handed_any() const { return handed_any_; }

 private:
  int fd_;
  bool handed_any_ = false;
};

}  // namespace varn

#endif  // VARN_DEVICES_SERIAL_SERIAL_PORT_H_
