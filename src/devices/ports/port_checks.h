// The checks of a port that need no open: which device a path stands for,
// whether it is the system console, whether another program holds it by a
// lock file or by flock (as /proc/locks shows), whether this user may open
// it; and the words that explain a verdict, naming the holder or the fix.
// Taking a port runs the cheap ones before its open and tries the flock
// itself; listing the ports runs them all in place of the open. All of it
// reads the system through a SystemView.
#ifndef VARN_DEVICES_PORTS_PORT_CHECKS_H_
#define VARN_DEVICES_PORTS_PORT_CHECKS_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/ports/serial_port_choice.h"
#include "devices/ports/system_console.h"
#include "devices/ports/system_view.h"
#include "devices/ports/tty_drivers.h"
#include "devices/ports/uucp_lock.h"

namespace varn {

// What a choice or a listing reads of the system once, for every candidate.
struct PortChecks {
  // The kernel's table of terminal drivers; none when it cannot be read.
  std::optional<std::vector<TtyDriver>> drivers;
  SystemConsoles consoles;
  // The devices of this program's own terminal: its standard descriptors'
  // and its controlling terminal's.
  std::vector<dev_t> own_terminals;
  // Whether a port that could be a serial console is passed over while the
  // console is not known; not for a port the user named.
  bool suspect_unknown_console = true;
  std::vector<std::string> lock_folders;
};

PortChecks ChecksFor(const SystemView& view, bool named_port,
                     std::vector<std::string> lock_folders = DefaultLockFolders());

// The real path of `path` (links followed), or `path` itself.
std::string RealPathOf(const SystemView& view, const std::string& path);

// Fills what can be known of `path` before it is opened, cheaply: the
// console checks and a live lock file. `node` is the path's stat.
void CheckBeforeOpening(const SystemView& view, const PortChecks& checks, const std::string& path,
                        const NodeStatus& node, CandidateProbe& probe);

// Every check that needs no open, with the open's own steps stood in for
// by what the system shows: permission, a flock, no hardware in sysfs.
CandidateProbe ProbeWithoutOpening(const SystemView& view, const PortChecks& checks,
                                   const std::string& path);

// A verdict in words: "held by another program: PID 1234 (minicom)".
std::string ExplainVerdict(const SystemView& view, const PortChecks& checks,
                           const std::string& path, const CandidateProbe& probe);

// Why this user may not open `path`, and the fix: its mode, owner and
// group, then "join group dialout (sudo usermod -aG dialout $USER), then
// log in again" when the group has what is needed (`group_needs`: the
// group's mode bits) and the user is not in it.
std::string PermissionText(const SystemView& view, const std::string& path,
                           mode_t group_needs = S_IRGRP | S_IWGRP);

// Whether the device `path` stands for is a pseudo-terminal, as the
// kernel's table of terminal drivers says.
bool IsPseudoTerminal(const SystemView& view, const PortChecks& checks, const std::string& path);

struct FileLock {
  pid_t pid;
  dev_t file_system;
  ino_t inode;
};

// The controlling terminal's device in /proc/self/stat (its seventh field,
// tty_nr); nothing when there is none.
std::optional<dev_t> ParseStatTerminal(std::string_view text);

// The locks in /proc/locks (flock, POSIX and open-file locks), waiters left out.
std::vector<FileLock> ParseProcLocks(std::string_view text);

// "crw-rw----" for a node's mode.
std::string ModeText(mode_t mode);

}  // namespace varn

#endif  // VARN_DEVICES_PORTS_PORT_CHECKS_H_
