// The checks of a port that need no open: which device a path stands for,
// whether it is the system console or this program's own terminal,
// whether another program holds it by a lock file or by flock (as
// /proc/locks shows), whether this user may open it. Taking a port runs
// the cheap ones before its open and tries the flock itself; listing the
// ports runs them all in place of the open. All of it reads the system
// through a SystemView; the words that explain a verdict are port_texts.h,
// the /proc files are read by proc_files.h.
#ifndef VARN_DEVICES_PORTS_PORT_CHECKS_H_
#define VARN_DEVICES_PORTS_PORT_CHECKS_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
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

// A device node the program may take (a port, an input device), looked at
// once: the path it is named by, where its links lead, its node and, for a
// character device, the device's folder in sysfs. The checks before the
// open, the open, the lock file and the texts that explain a verdict all
// read this one look, so a candidate is resolved and stat'ed once.
struct Candidate {
  std::string path;
  std::string real_path;             // links followed; `path` when they cannot be
  NodeStatus node;                   // stat(2) of `path`
  std::optional<std::string> sysfs;  // /sys/devices/...; nothing for no character device
};

Candidate LookAt(const SystemView& view, const std::string& path);

// Fills what can be known of a candidate before it is opened, cheaply: the
// console checks and a live lock file.
void CheckBeforeOpening(const SystemView& view, const PortChecks& checks,
                        const Candidate& candidate, CandidateProbe& probe);

// Every check that needs no open, with the open's own steps stood in for
// by what the system shows: permission, a flock, no hardware in sysfs.
CandidateProbe ProbeWithoutOpening(const SystemView& view, const PortChecks& checks,
                                   const Candidate& candidate);

// Whether the device of a candidate is a pseudo-terminal, as the kernel's
// table of terminal drivers says.
bool IsPseudoTerminal(const PortChecks& checks, const Candidate& candidate);

// Another process that holds a flock (or a POSIX lock) on the node, as
// /proc/locks says.
std::optional<pid_t> FlockHolder(const SystemView& view, const NodeStatus& node);

}  // namespace varn

#endif  // VARN_DEVICES_PORTS_PORT_CHECKS_H_
