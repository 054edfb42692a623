/*
 * Reads the kernel's table of terminal drivers into entries and searches them in both directions.
 * ParseTtyDrivers keeps only entries with a valid major and minor range; DriverOf then goes from a
 * device number to its entry, and DeviceNamed from a name to a number. Both searches take the
 * first entry that fits.
 */
#include "devices/ports/tty_drivers.h"

#include <sys/sysmacros.h>

#include "devices/core/text_fields.h"

namespace varn {

std::vector<TtyDriver> ParseTtyDrivers(std::string_view text) {
  std::vector<TtyDriver> drivers;
  for (std::string_view line : Lines(text)) {
    const std::vector<std::string_view> fields = Words(line);
    if (fields.size() < 5) continue;
    TtyDriver entry;
    entry.driver = fields[0];
    entry.node = fields[1];
    entry.type = fields[4];
    const std::string_view major = fields[2], minors = fields[3];
    const std::size_t dash = minors.find('-');
    const std::optional<unsigned> major_number = ParseNumber<unsigned>(major);
    const std::optional<unsigned> first = ParseNumber<unsigned>(minors.substr(0, dash));
    // "64-111" gives 64 and 111; a lone "64" is a range of one.
    const std::optional<unsigned> last =
        dash == std::string_view::npos ? first : ParseNumber<unsigned>(minors.substr(dash + 1));
    if (!major_number || !first || !last || *last < *first) continue;
    entry.major = *major_number;
    entry.first_minor = *first;
    entry.last_minor = *last;
    drivers.push_back(std::move(entry));
  }
  return drivers;
}

std::optional<std::vector<TtyDriver>> ReadTtyDrivers(const SystemView& view) {
  std::optional<std::string> text = view.Read("/proc/tty/drivers");
  // An unreadable table gives nullopt, a readable one without valid lines an empty vector.
  if (!text) return std::nullopt;
  return ParseTtyDrivers(*text);
}

// The result points into `drivers`, so it holds only while that vector lives unchanged.
const TtyDriver* DriverOf(const std::vector<TtyDriver>& drivers, dev_t device) {
  for (const TtyDriver& entry : drivers) {
    if (major(device) == entry.major && minor(device) >= entry.first_minor &&
        minor(device) <= entry.last_minor) {
      return &entry;
    }
  }
  return nullptr;
}

std::optional<dev_t> DeviceNamed(const std::vector<TtyDriver>& drivers, std::string_view name) {
  const std::string path = "/dev/" + std::string(name);
  for (const TtyDriver& entry : drivers) {
    if (path.rfind(entry.node, 0) != 0) continue;
    std::string_view rest = std::string_view(path).substr(entry.node.size());
    if (rest.empty()) {
      // A driver of one device: its node is the whole name.
      if (entry.first_minor == entry.last_minor) return makedev(entry.major, entry.first_minor);
      continue;
    }
    if (rest.front() == '/') rest.remove_prefix(1);  // "/dev/pts" and "pts/3"
    std::optional<unsigned> index = ParseNumber<unsigned>(rest);
    if (!index) continue;
    // The virtual consoles count from 1 (tty1 is minor 1); the others from
    // their first minor (ttyS0 is minor 64).
    const unsigned minor_number = entry.type == "console" ? *index : entry.first_minor + *index;
    // Several drivers can share a prefix, so a number out of range moves on to the next entry:
    // "tty1" fails at /dev/tty with minor 0 alone and fits the virtual consoles. A sum that wraps
    // around falls below first_minor and is dropped too.
    if (minor_number < entry.first_minor || minor_number > entry.last_minor) continue;
    return makedev(entry.major, minor_number);
  }
  return std::nullopt;
}

}  // namespace varn
