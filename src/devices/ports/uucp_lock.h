// UUCP lock files, the way serial programs that do not use flock tell each
// other that a port is theirs: LCK..ttyUSB0 in the lock folder, holding
// the owner's PID as ten ASCII digits and a newline (some programs add
// their name and user after it, or end it with CR LF). A lock file whose
// PID runs holds the port, and so does one that cannot be read or holds no
// PID, since it cannot be called stale; one whose process is gone is stale
// and no obstacle, and is replaced when the port is taken. A lock file is
// made whole under a temporary name and linked into place, so that no
// program ever reads half of one. Where no lock folder may be written, or
// a stale lock file may not be removed, flock and TIOCEXCL alone keep the
// port.
#ifndef VARN_DEVICES_PORTS_UUCP_LOCK_H_
#define VARN_DEVICES_PORTS_UUCP_LOCK_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/ports/system_view.h"

namespace varn {

// Where lock files are looked for, and made in the first that takes them.
std::vector<std::string> DefaultLockFolders();

// The lock file's name for the device at `real_path` (links followed):
// "LCK.." and the node's name.
std::string LockFileName(std::string_view real_path);

// The PID a lock file holds, its leading field; nothing when it holds none.
std::optional<pid_t> ParseLockPid(std::string_view text);
std::string LockFileText(pid_t pid);

struct LockFileHolder {
  std::string path;
  // None: the file holds no PID, or cannot be read, so it cannot be called stale.
  std::optional<pid_t> pid;
  bool unreadable = false;
};

// A live lock file of another process for the device at `real_path`.
std::optional<LockFileHolder> FindLockFileHolder(const SystemView& view,
                                                 const std::vector<std::string>& folders,
                                                 std::string_view real_path);

struct StaleLockFile {
  std::string path;
  pid_t pid = 0;  // the process it names, which runs no more
  int error = 0;  // why this process may not remove it, a -errno
};

// A stale lock file for the device at `real_path` that this process may not
// remove (another user's, in a sticky folder): the port can be used, but
// without a lock file of its own there.
std::optional<StaleLockFile> FindStaleLockFileThatStays(const SystemView& view,
                                                        const std::vector<std::string>& folders,
                                                        std::string_view real_path);
// "the stale lock file /run/lock/LCK..ttyS0 of PID 4711 stays: Operation
// not permitted"
std::string StaleLockFileText(const StaleLockFile& stale);

// This program's own lock file for the port it takes.
class UucpLock {
 public:
  enum class Outcome { kTaken, kNoFolder, kHeld };

  // Lock files are read through `view`; they are made and removed here.
  explicit UucpLock(const SystemView& view,
                    std::vector<std::string> folders = DefaultLockFolders());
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
  // A stale lock file the last Take found but could not remove.
  const std::optional<StaleLockFile>& stale_kept() const { return stale_kept_; }

 private:
  const SystemView& view_;
  std::vector<std::string> folders_;
  std::string path_;
  std::optional<StaleLockFile> stale_kept_;
};

}  // namespace varn

#endif  // VARN_DEVICES_PORTS_UUCP_LOCK_H_
