// The kernel's files the port checks read, parsed: a process's controlling
// terminal in /proc/PID/stat, the file locks in /proc/locks, and a
// one-line attribute. Pure, so that any text the kernel may write can be
// tried on them.
#ifndef VARN_DEVICES_PORTS_PROC_FILES_H_
#define VARN_DEVICES_PORTS_PROC_FILES_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn {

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

// A one-line file of the kernel's (/proc/PID/comm, a sysfs attribute)
// without its line end and trailing spaces.
std::string KernelLine(std::string text);

}  // namespace varn

#endif  // VARN_DEVICES_PORTS_PROC_FILES_H_
