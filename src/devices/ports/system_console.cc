/*
 * Works out which devices are system consoles and tests a port against them. FindSystemConsoles
 * reads its three sources independently, so one that cannot be read is just skipped. A name
 * becomes a device number through sysfs, else through the driver table, and is kept as a name when
 * both fail; IsSystemConsole therefore compares both the number and the name.
 */
#include "devices/ports/system_console.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <optional>

#include "devices/core/text_fields.h"
#include "devices/ports/serial_port_choice.h"
#include "devices/ports/tty_drivers.h"

namespace varn {
namespace {

// A name from a console list that is safe to put into a sysfs path.
bool PlainName(const std::string& name) {
  // Without these tests a name such as "../x" would lead the read out of /sys/class/tty.
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

}  // namespace

std::vector<dev_t> ParseProcConsoles(std::string_view text) {
  std::vector<dev_t> devices;
  for (std::string_view line : Lines(text)) {
    const std::vector<std::string_view> fields = Words(line);
    if (fields.size() < 2) continue;
    // The device number is the last word; a console without one ends in its flags, which do not
    // parse, and is left out.
    if (std::optional<dev_t> device = ParseDeviceNumber(fields.back())) devices.push_back(*device);
  }
  return devices;
}

std::vector<std::string> ParseCmdlineConsoles(std::string_view text) {
  std::vector<std::string> names;
  for (std::string_view argument : Words(text)) {
    if (argument == "--") break;
    if (argument.rfind("console=", 0) != 0) continue;
    // In "console=ttyS0,115200n8" the comma is at 13, so 13 - 8 = 5 characters are taken: "ttyS0".
    // Without a comma the count is huge and substr stops at the end.
    std::string_view name = argument.substr(8, argument.find(',') - 8);
    if (name.rfind("/dev/", 0) == 0) name.remove_prefix(5);
    if (!name.empty()) names.emplace_back(name);
  }
  return names;
}

SystemConsoles FindSystemConsoles(const SystemView& view, const std::vector<TtyDriver>& drivers) {
  SystemConsoles consoles;
  consoles.devices.push_back(makedev(5, 1));  // /dev/console
  auto add_name = [&](const std::string& name) {
    // Set before the lookup, so a name that leads to no device still makes the console known. The
    // /dev/console entry added above does not set it.
    consoles.known = true;
    std::optional<dev_t> device;
    if (PlainName(name)) {
      if (std::optional<std::string> number = view.Read("/sys/class/tty/" + name + "/dev")) {
        device = ParseDeviceNumber(*number);
      }
    }
    if (!device) device = DeviceNamed(drivers, name);
    if (device) {
      consoles.devices.push_back(*device);
    } else {
      consoles.names.push_back(name);
    }
  };
  if (std::optional<std::string> active = view.Read("/sys/class/tty/console/active")) {
    for (std::string_view name : Words(*active)) add_name(std::string(name));
  }
  if (std::optional<std::string> listed = view.Read("/proc/consoles")) {
    for (dev_t device : ParseProcConsoles(*listed)) {
      consoles.known = true;
      consoles.devices.push_back(device);
    }
  }
  if (std::optional<std::string> command_line = view.Read("/proc/cmdline")) {
    for (const std::string& name : ParseCmdlineConsoles(*command_line)) add_name(name);
  }
  return consoles;
}

bool IsSystemConsole(const SystemConsoles& consoles, dev_t device, std::string_view name) {
  return std::find(consoles.devices.begin(), consoles.devices.end(), device) !=
             consoles.devices.end() ||
         std::find(consoles.names.begin(), consoles.names.end(), name) != consoles.names.end();
}

bool CouldBeSerialConsole(std::string_view name) {
  for (const SerialPortKind& kind : kSerialPortKinds) {
    // "ttyS10" matches by its first four characters, while an alias must match whole; substr stops
    // at the end of a shorter name.
    if (kind.alias ? name == kind.family : name.substr(0, kind.family.size()) == kind.family) {
      return true;
    }
  }
  return false;
}

}  // namespace varn
