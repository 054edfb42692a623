// The kernel's table of terminal drivers, /proc/tty/drivers: which driver
// serves a device number, and which device number a terminal's name (as
// the kernel's console arguments give it) stands for. Read once per choice
// or listing (ReadTtyDrivers, through the SystemView); the rest is pure.
#ifndef VARN_DEVICES_PORTS_TTY_DRIVERS_H_
#define VARN_DEVICES_PORTS_TTY_DRIVERS_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/ports/system_view.h"

namespace varn {

struct TtyDriver {
  std::string driver;  // "serial", "pty_slave", "usbserial"
  std::string node;    // the name its devices start with: "/dev/ttyS"
  unsigned major = 0;
  unsigned first_minor = 0;
  unsigned last_minor = 0;
  std::string type;  // "serial", "pty:slave", "console" (the virtual consoles)
};

// One driver a line ("serial  /dev/ttyS  4 64-111 serial"); lines that do
// not read are left out.
std::vector<TtyDriver> ParseTtyDrivers(std::string_view text);

// The table as `view` shows it, read once for a whole choice or listing;
// none when it cannot be read.
std::optional<std::vector<TtyDriver>> ReadTtyDrivers(const SystemView& view);

// The driver that serves `device`, or none.
const TtyDriver* DriverOf(const std::vector<TtyDriver>& drivers, dev_t device);

// The device number of the terminal called `name` ("ttyS1": the serial
// driver's second minor), or none.
std::optional<dev_t> DeviceNamed(const std::vector<TtyDriver>& drivers, std::string_view name);

}  // namespace varn

#endif  // VARN_DEVICES_PORTS_TTY_DRIVERS_H_
