#include "devices/ports/port_checks.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "devices/core/path_names.h"
#include "devices/core/text_fields.h"
#include "devices/ports/tty_drivers.h"
#include "devices/ports/uucp_lock.h"

namespace varn {
namespace {

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Where sysfs keeps `device` (its link followed), read once per candidate.
using SysfsEntry = std::optional<std::string>;

SysfsEntry SysfsEntryOf(const SystemView& view, dev_t device) {
  return view.RealPath(SysfsDeviceLink(device));
}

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
  return type && Trimmed(*type) == "0";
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

std::string ProcessText(const SystemView& view, pid_t pid) {
  if (pid <= 0) return "";
  std::string text = "PID " + std::to_string(pid);
  if (std::optional<std::string> name = view.Read("/proc/" + std::to_string(pid) + "/comm")) {
    text += " (" + Trimmed(*name) + ")";
  }
  return text;
}

// A process other than this one with the device of `node` open, as
// /proc/PID/fd shows (only this user's processes, unless privileged).
std::optional<pid_t> OpenerOf(const SystemView& view, const NodeStatus& node) {
  for (const std::string& name : view.List("/proc")) {
    // A process's folder is named by its PID; the rest of /proc is not.
    const std::optional<pid_t> pid = ParseNumber<pid_t>(name);
    if (!pid || *pid <= 0 || *pid == view.OwnPid()) continue;
    const std::string folder = "/proc/" + name + "/fd";
    for (const std::string& fd : view.List(folder)) {
      const NodeStatus open = view.Status(folder + "/" + fd);
      if (open.error == 0 && open.is_char_device && open.device == node.device) return *pid;
    }
  }
  return std::nullopt;
}

std::string HolderText(const SystemView& view, const PortChecks& checks, const std::string& path,
                       const CandidateProbe& probe) {
  if (probe.held_by_lock_file) {
    std::optional<LockFileHolder> holder =
        FindLockFileHolder(view, checks.lock_folders, RealPathOf(view, path));
    if (!holder) return "";
    if (holder->unreadable) return "lock file " + holder->path + ", which cannot be read";
    if (!holder->pid) return "lock file " + holder->path + ", which holds no PID";
    return ProcessText(view, *holder->pid) + ", lock file " + holder->path;
  }
  if (probe.lock_error != 0) {
    NodeStatus node = view.Status(path);
    std::optional<pid_t> pid = node.error == 0 ? FlockHolder(view, node) : std::nullopt;
    return pid ? ProcessText(view, *pid) : "";
  }
  // Exclusive use (TIOCEXCL) names no one; a process that has the port
  // open is most likely the one.
  const NodeStatus node = view.Status(path);
  std::optional<pid_t> opener = node.error == 0 ? OpenerOf(view, node) : std::nullopt;
  return opener ? "opened for its use alone by " + ProcessText(view, *opener)
                : "opened for its use alone";
}

}  // namespace

std::string PermissionText(const SystemView& view, const std::string& path, mode_t group_needs) {
  const NodeStatus node = view.Status(path);
  if (node.error != 0) return "a folder on the way to it may not be searched";
  const bool acl = view.HasAcl(path);
  const std::string group = view.GroupName(node.group);
  std::string text =
      ModeText(node.mode) + (acl ? "+" : "") + " " + view.UserName(node.owner) + " " + group + "; ";
  if (acl) return text + "an access control list is set: see getfacl " + RealPathOf(view, path);
  if ((node.mode & group_needs) == group_needs && !view.InGroup(node.group)) {
    return text + "join group " + group + " (sudo usermod -aG " + group +
           " $USER), then log in again";
  }
  return text + "ask the administrator for access";
}

namespace {

int FirstError(const CandidateProbe& probe) {
  for (int error : {probe.stat_error, probe.open_error, probe.lock_error, probe.tcgetattr_error,
                    probe.mode_error}) {
    if (error != 0) return error;
  }
  return 0;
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

std::string RealPathOf(const SystemView& view, const std::string& path) {
  return view.RealPath(path).value_or(path);
}

namespace {

void CheckBeforeOpening(const SystemView& view, const PortChecks& checks, const std::string& path,
                        const NodeStatus& node, const SysfsEntry& sysfs, CandidateProbe& probe) {
  const std::string real = RealPathOf(view, path);
  const std::string name = BaseName(real);
  probe.is_pty_master = IsPtyMaster(checks, node.device);
  probe.is_own_terminal = node.device == kControllingTerminal ||
                          std::find(checks.own_terminals.begin(), checks.own_terminals.end(),
                                    node.device) != checks.own_terminals.end();
  probe.is_system_console = IsSystemConsole(checks.consoles, node.device, name);
  probe.is_possible_console =
      !checks.consoles.known && checks.suspect_unknown_console && CouldBeSerialConsole(name);
  probe.held_by_lock_file = FindLockFileHolder(view, checks.lock_folders, real).has_value();
  probe.uart_slot_driver = ServedByUartSlotDriver(view, checks, node.device, sysfs);
}

}  // namespace

void CheckBeforeOpening(const SystemView& view, const PortChecks& checks, const std::string& path,
                        const NodeStatus& node, CandidateProbe& probe) {
  CheckBeforeOpening(view, checks, path, node, SysfsEntryOf(view, node.device), probe);
}

CandidateProbe ProbeWithoutOpening(const SystemView& view, const PortChecks& checks,
                                   const std::string& path) {
  CandidateProbe probe;
  const NodeStatus node = view.Status(path);
  probe.stat_error = node.error;
  if (node.error != 0) return probe;
  probe.is_char_device = node.is_char_device;
  if (!node.is_char_device) return probe;
  const SysfsEntry sysfs = SysfsEntryOf(view, node.device);
  CheckBeforeOpening(view, checks, path, node, sysfs, probe);
  // The open's flock, as /proc/locks shows it. Only here: the first read of
  // /proc/locks in a while waits for an RCU grace period (10-40 ms) and
  // briefly stops every file lock on the machine, too dear for each start;
  // a port that is opened is flocked and named from /proc/locks only when
  // the flock fails.
  if (FlockHolder(view, node)) probe.lock_error = -EWOULDBLOCK;
  probe.open_error = view.AccessError(path);
  if (KnownNotATerminal(checks, node.device, sysfs)) probe.tcgetattr_error = -ENOTTY;
  probe.port_type_unknown = NoUart(view, sysfs);
  return probe;
}

std::string ExplainVerdict(const SystemView& view, const PortChecks& checks,
                           const std::string& path, const CandidateProbe& probe) {
  const CandidateVerdict verdict = JudgeCandidate(probe);
  std::string detail;
  switch (verdict) {
    case CandidateVerdict::kUsable:
      if (std::optional<StaleLockFile> stale =
              FindStaleLockFileThatStays(view, checks.lock_folders, RealPathOf(view, path))) {
        detail = StaleLockFileText(*stale);
      }
      break;
    case CandidateVerdict::kHeld:
      detail = HolderText(view, checks, path, probe);
      break;
    case CandidateVerdict::kRefused:
      detail = PermissionText(view, path);
      break;
    case CandidateVerdict::kPossibleConsole:
      detail = "the system does not say which device its console is";
      break;
    case CandidateVerdict::kNotATerminal:
      if (probe.is_pty_master) detail = "a pseudo-terminal master, whose other side nobody reads";
      break;
    case CandidateVerdict::kMissing:
      if (probe.stat_error != -ENOENT && probe.stat_error != 0) {
        detail = std::strerror(-probe.stat_error);
      }
      break;
    case CandidateVerdict::kFailed:
      detail = std::strerror(-FirstError(probe));
      break;
    default:
      break;
  }
  std::string text = VerdictText(verdict);
  return detail.empty() ? text : text + ": " + detail;
}

bool IsPseudoTerminal(const SystemView& view, const PortChecks& checks, const std::string& path) {
  const NodeStatus node = view.Status(path);
  if (node.error != 0 || !node.is_char_device || !checks.drivers) return false;
  const TtyDriver* driver = DriverOf(*checks.drivers, node.device);
  return driver != nullptr && driver->type.rfind("pty", 0) == 0;
}

std::optional<dev_t> ParseStatTerminal(std::string_view text) {
  // "PID (COMM) STATE PPID PGRP SESSION TTY_NR ...": COMM may hold spaces
  // and parentheses, so the fields are counted from the last ')'.
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  // After it: STATE PPID PGRP SESSION TTY_NR.
  const std::vector<std::string_view> fields = Words(text.substr(close + 1));
  if (fields.size() < 5) return std::nullopt;
  for (std::size_t i = 1; i < 4; ++i) {
    if (!ParseNumber<long long>(fields[i])) return std::nullopt;
  }
  const std::optional<unsigned long long> terminal = ParseNumber<unsigned long long>(fields[4]);
  if (!terminal || *terminal == 0) return std::nullopt;
  // The kernel's encoding: the minor number's low byte, the major number,
  // then the rest of the minor number.
  const unsigned long long number = *terminal;
  return makedev((number >> 8) & 0xfff, (number & 0xff) | ((number >> 12) & 0xfff00));
}

std::vector<FileLock> ParseProcLocks(std::string_view text) {
  std::vector<FileLock> locks;
  for (std::string_view line : Lines(text)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; "1: -> FLOCK ..."
    // waits for the lock and does not hold it.
    const std::vector<std::string_view> fields = Words(line);
    if (fields.size() < 6) continue;
    const std::string_view type = fields[1];
    if (type != "FLOCK" && type != "POSIX" && type != "OFDLCK") continue;
    const std::optional<long long> pid = ParseNumber<long long>(fields[4]);
    if (!pid) continue;
    // MAJOR:MINOR:INODE, the device numbers in hexadecimal.
    const std::string_view place = fields[5];
    const std::size_t first = place.find(':');
    const std::size_t second = first == std::string_view::npos ? first : place.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::optional<unsigned> major_number = ParseNumber<unsigned>(place.substr(0, first), 16);
    const std::optional<unsigned> minor_number =
        ParseNumber<unsigned>(place.substr(first + 1, second - first - 1), 16);
    const std::optional<unsigned long long> inode =
        ParseNumber<unsigned long long>(place.substr(second + 1));
    if (!major_number || !minor_number || !inode) continue;
    locks.push_back({static_cast<pid_t>(*pid), makedev(*major_number, *minor_number),
                     static_cast<ino_t>(*inode)});
  }
  return locks;
}

std::string ModeText(mode_t mode) {
  std::string text = S_ISCHR(mode)    ? "c"
                     : S_ISBLK(mode)  ? "b"
                     : S_ISDIR(mode)  ? "d"
                     : S_ISLNK(mode)  ? "l"
                     : S_ISFIFO(mode) ? "p"
                     : S_ISSOCK(mode) ? "s"
                                      : "-";
  const char* letters = "rwxrwxrwx";
  for (int bit = 0; bit < 9; ++bit) {
    text += (mode & (0400 >> bit)) ? letters[bit] : '-';
  }
  return text;
}

}  // namespace varn
