// Which devices the kernel's console writes to. Three places tell:
// /sys/class/tty/console/active, /proc/consoles and the console= arguments
// of /proc/cmdline; any of them may be missing (no /sys in a chroot or a
// container). What they name is gathered; when none names anything the
// console is not known, and a port that could be a serial console is then
// passed over on suspicion rather than taken over on a guess.
#ifndef VARN_DEVICES_PORTS_SYSTEM_CONSOLE_H_
#define VARN_DEVICES_PORTS_SYSTEM_CONSOLE_H_

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "devices/ports/system_view.h"
#include "devices/ports/tty_drivers.h"

namespace varn {

struct SystemConsoles {
  bool known = false;              // some place named a console
  std::vector<dev_t> devices;      // /dev/console's own among them
  std::vector<std::string> names;  // named, but with no device number to be found
};

// `drivers` is the kernel's table of terminal drivers (empty when unknown),
// for a name with no sysfs entry.
SystemConsoles FindSystemConsoles(const SystemView& view, const std::vector<TtyDriver>& drivers);

// Whether `consoles` holds the device `device` whose real name (links
// followed) is `name`.
bool IsSystemConsole(const SystemConsoles& consoles, dev_t device, std::string_view name);

// Whether a device whose real name is `name` could be a serial console:
// ttyS*, ttyAMA*, serial0, ttyUSB*, ttyACM*.
bool CouldBeSerialConsole(std::string_view name);

// The device numbers in /proc/consoles ("ttyS0  -W- (EC p a)    4:64").
std::vector<dev_t> ParseProcConsoles(std::string_view text);

// The names of console= arguments ("console=ttyS0,115200n8" gives ttyS0),
// up to the "--" that ends the kernel's own arguments.
std::vector<std::string> ParseCmdlineConsoles(std::string_view text);

}  // namespace varn

#endif  // VARN_DEVICES_PORTS_SYSTEM_CONSOLE_H_
