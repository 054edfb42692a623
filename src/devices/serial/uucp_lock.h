// UUCP lock files, the way serial programs that do not use flock tell each
// other that a port is theirs: LCK..ttyUSB0 in the lock folder, holding
// the owner's PID as ten ASCII digits and a newline. A lock file whose PID
// runs holds the port; one whose process is gone is stale and no obstacle,
// and is replaced when the port is taken. A lock file is made whole under
// a temporary name and linked into place, so that no program ever reads
// half of one. Where no lock folder may be written, flock and TIOCEXCL
// alone keep the port.
#ifndef VARN_DEVICES_SERIAL_UUCP_LOCK_H_
#define VARN_DEVICES_SERIAL_UUCP_LOCK_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/serial/system_view.h"

namespace varn {

// Where lock files are looked for, and made in the first that takes them.
std::vector<std::string> DefaultLockFolders();

// The lock file's name for the device at `real_path` (links followed):
// "LCK.." and the node's name.
std::string LockFileName(std::string_view real_path);

// The PID a lock file holds; nothing when it holds no PID.
std::optional<pid_t> ParseLockPid(std::string_view text);
std::string LockFileText(pid_t pid);

struct LockFileHolder {
  std::string path;
  std::optional<pid_t> pid;  // none: the file holds no PID, so it cannot be called stale
};

// A live lock file of another process for the device at `real_path`.
std::optional<LockFileHolder> FindLockFileHolder(const SystemView& view,
                                                 const std::vector<std::string>& folders,
                                                 std::string_view real_path);

// This program's own lock file for the port it takes.
class UucpLock {
 public:
  enum class Outcome { kTaken, kNoFolder, kHeld };

  explicit UucpLock(std::vector<std::string> folders = DefaultLockFolders());
  ~UucpLock();
  UucpLock(const UucpLock&) = delete;
  UucpLock& operator=(const UucpLock&) = delete;

  // Makes the lock file for the device at `real_path`, replacing a stale
  // one. kNoFolder when no lock folder exists or may be written; kHeld
  // when another process's lock file is live.
  Outcome Take(std::string_view real_path);
  // Removes the lock file, if it is still this process's own.
  void Release();

  const std::string& path() const { return path_; }  // empty: none taken

 private:
  std::vector<std::string> folders_;
  std::string path_;
};

}  // namespace varn

#endif  // VARN_DEVICES_SERIAL_UUCP_LOCK_H_
