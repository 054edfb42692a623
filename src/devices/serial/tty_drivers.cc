/*
 * Turns the text of a driver table into entries, and uses them to go from a device number to its
 * driver and from a name under /dev to a device number. ParseTtyDrivers builds the vector that the
 * two lookups search from the front, so the first entry that fits wins. DriverOf returns a pointer
 * into that vector, which must outlive it unchanged.
 */
#include "devices/serial/tty_drivers.h"

#include <sys/sysmacros.h>

#include <charconv>
#include <sstream>

namespace varn {
namespace {

// The whole text must be one decimal number: an empty one, a sign, a trailing letter or an
// overflow gives nothing.
std::optional<unsigned> Number(std::string_view digits) {
  unsigned value = 0;
  const char* end = digits.data() + digits.size();
  auto [stop, error] = std::from_chars(digits.data(), end, value);
  if (error != std::errc() || stop != end || digits.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<TtyDriver> ParseTtyDrivers(std::string_view text) {
  std::vector<TtyDriver> drivers;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    TtyDriver entry;
    std::string major, minors;
    if (!(fields >> entry.driver >> entry.node >> major >> minors >> entry.type)) continue;
    const std::size_t dash = minors.find('-');
    std::optional<unsigned> major_number = Number(major);
    // "64-95" gives 64 and 95; without a dash substr takes the whole field, and "0" gives 0 for
    // both ends.
    std::optional<unsigned> first = Number(std::string_view(minors).substr(0, dash));
    std::optional<unsigned> last =
        dash == std::string::npos ? first : Number(std::string_view(minors).substr(dash + 1));
    if (!major_number || !first || !last || *last < *first) continue;
    entry.major = *major_number;
    entry.first_minor = *first;
    entry.last_minor = *last;
    drivers.push_back(std::move(entry));
  }
  return drivers;
}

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
    // A prefix is enough here: for ttyS0 the node /dev/tty also fits, but leaves "S0", which
    // Number refuses, so the search goes on.
    if (path.rfind(entry.node, 0) != 0) continue;
    std::string_view rest = std::string_view(path).substr(entry.node.size());
    if (rest.empty()) {
      // A driver of one device: its node is the whole name.
      if (entry.first_minor == entry.last_minor) return makedev(entry.major, entry.first_minor);
      continue;
    }
    if (rest.front() == '/') rest.remove_prefix(1);  // "/dev/pts" and "pts/3"
    std::optional<unsigned> index = Number(rest);
    if (!index) continue;
    // The virtual consoles count from 1 (tty1 is minor 1); the others from
    // their first minor (ttyS0 is minor 64).
    const unsigned minor_number = entry.type == "console" ? *index : entry.first_minor + *index;
    // With minors 64-95, ttyS31 gives 95 and ttyS32 is passed over. The lower bound also catches a
    // sum that wrapped around.
    if (minor_number < entry.first_minor || minor_number > entry.last_minor) continue;
    return makedev(entry.major, minor_number);
  }
  return std::nullopt;
}

}  // namespace varn
