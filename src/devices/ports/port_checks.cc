#include "devices/ports/port_checks.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "devices/core/path_names.h"
#include "devices/core/text_fields.h"
#include "devices/ports/proc_files.h"
#include "devices/ports/tty_drivers.h"
#include "devices/ports/uucp_lock.h"

namespace varn {
namespace {

// Where sysfs keeps a device (its link followed).
using SysfsEntry = std::optional<std::string>;

// Whether `device` is a terminal as far as sysfs or the driver table
// tells; a system that tells nothing is taken at its word that it is.
bool KnownNotATerminal(const PortChecks& checks, dev_t device, const SysfsEntry& real) {
  if (real) return real->find("/tty/") == std::string::npos;
  return checks.drivers && DriverOf(*checks.drivers, device) == nullptr;
}

// The serial core's port type in sysfs is 0 for a slot with no UART.
bool NoUart(const SystemView& view, const SysfsEntry& real) {
  if (!real) return false;
  std::optional<std::string> type = view.Read("/sys/class/tty/" + BaseName(*real) + "/type");
  return type && KernelLine(*type) == "0";
}

// /dev/tty and /dev/ptmx, the same on every Linux system.
const dev_t kControllingTerminal = makedev(5, 0);
const dev_t kPtyMultiplexer = makedev(5, 2);

// /dev/ptmx, or a master of the old BSD-style ptys (/dev/ptyp0).
bool IsPtyMaster(const PortChecks& checks, dev_t device) {
  if (device == kPtyMultiplexer) return true;
  if (!checks.drivers) return false;
  const TtyDriver* driver = DriverOf(*checks.drivers, device);
  return driver != nullptr && driver->type == "pty:master";
}

// The 8250 family: the kernel's table names its terminal driver "serial";
// sysfs names the platform driver of its slots "serial8250".
bool ServedByUartSlotDriver(const SystemView& view, const PortChecks& checks, dev_t device,
                            const SysfsEntry& real) {
  if (checks.drivers) {
    const TtyDriver* driver = DriverOf(*checks.drivers, device);
    if (driver != nullptr && driver->driver == "serial") return true;
  }
  if (!real) return false;
  std::optional<std::string> driver =
      view.RealPath("/sys/class/tty/" + BaseName(*real) + "/device/driver");
  return driver && (BaseName(*driver) == "serial8250" || BaseName(*driver) == "serial");
}

}  // namespace

PortChecks ChecksFor(const SystemView& view, bool named_port,
                     std::vector<std::string> lock_folders) {
  PortChecks checks;
  checks.drivers = ReadTtyDrivers(view);
  checks.consoles = FindSystemConsoles(view, checks.drivers.value_or(std::vector<TtyDriver>{}));
  checks.own_terminals = view.StandardTerminals();
  if (std::optional<std::string> stat = view.Read("/proc/self/stat")) {
    if (std::optional<dev_t> terminal = ParseStatTerminal(*stat)) {
      checks.own_terminals.push_back(*terminal);
    }
  }
  checks.suspect_unknown_console = !named_port;
  checks.lock_folders = std::move(lock_folders);
  return checks;
}

Candidate LookAt(const SystemView& view, const std::string& path) {
  Candidate candidate{path, view.RealPath(path).value_or(path), view.Status(path), std::nullopt};
  if (candidate.node.error == 0 && candidate.node.is_char_device) {
    candidate.sysfs = view.RealPath(SysfsDeviceLink(candidate.node.device));
  }
  return candidate;
}

std::optional<pid_t> FlockHolder(const SystemView& view, const NodeStatus& node) {
  std::optional<std::string> locks = view.Read("/proc/locks");
  if (!locks) return std::nullopt;
  for (const FileLock& lock : ParseProcLocks(*locks)) {
    if (lock.file_system == node.file_system && lock.inode == node.inode &&
        lock.pid != view.OwnPid()) {
      return lock.pid;
    }
  }
  return std::nullopt;
}

void CheckBeforeOpening(const SystemView& view, const PortChecks& checks,
                        const Candidate& candidate, CandidateProbe& probe) {
  const NodeStatus& node = candidate.node;
  const std::string name = BaseName(candidate.real_path);
  probe.is_pty_master = IsPtyMaster(checks, node.device);
  probe.is_own_terminal = node.device == kControllingTerminal ||
                          std::find(checks.own_terminals.begin(), checks.own_terminals.end(),
                                    node.device) != checks.own_terminals.end();
  probe.is_system_console = IsSystemConsole(checks.consoles, node.device, name);
  probe.is_possible_console =
      !checks.consoles.known && checks.suspect_unknown_console && CouldBeSerialConsole(name);
  probe.held_by_lock_file =
      FindLockFileHolder(view, checks.lock_folders, candidate.real_path).has_value();
  probe.uart_slot_driver = ServedByUartSlotDriver(view, checks, node.device, candidate.sysfs);
}

CandidateProbe ProbeWithoutOpening(const SystemView& view, const PortChecks& checks,
                                   const Candidate& candidate) {
  CandidateProbe probe;
  const NodeStatus& node = candidate.node;
  probe.stat_error = node.error;
  if (node.error != 0) return probe;
  probe.is_char_device = node.is_char_device;
  if (!node.is_char_device) return probe;
  CheckBeforeOpening(view, checks, candidate, probe);
  // The open's flock, as /proc/locks shows it. Only here: the first read of
  // /proc/locks in a while waits for an RCU grace period (10-40 ms) and
  // briefly stops every file lock on the machine, too dear for each start;
  // a port that is opened is flocked and named from /proc/locks only when
  // the flock fails.
  if (FlockHolder(view, node)) probe.lock_error = -EWOULDBLOCK;
  probe.open_error = view.AccessError(candidate.path);
  if (KnownNotATerminal(checks, node.device, candidate.sysfs)) probe.tcgetattr_error = -ENOTTY;
  probe.port_type_unknown = NoUart(view, candidate.sysfs);
  return probe;
}

bool IsPseudoTerminal(const PortChecks& checks, const Candidate& candidate) {
  const NodeStatus& node = candidate.node;
  if (node.error != 0 || !node.is_char_device || !checks.drivers) return false;
  const TtyDriver* driver = DriverOf(*checks.drivers, node.device);
  return driver != nullptr && driver->type.rfind("pty", 0) == 0;
}

}  // namespace varn
