#include "devices/ports/uucp_lock.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "devices/core/error_number.h"
#include "devices/core/path_names.h"
#include "devices/core/text_fields.h"
#include "devices/core/write_all.h"

namespace varn {
namespace {

// A folder this process may make files in.
bool Writable(const std::string& folder) {
  struct stat status;
  return stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// The lock file's contents made whole under a temporary name in `folder`;
// its path, or empty.
std::string WriteTemporary(const std::string& folder, pid_t pid) {
  std::string path = folder + "/LTMP.XXXXXX";
  const int fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return "";
  // Other programs read the PID to tell a live lock from a stale one.
  const bool written = fchmod(fd, 0644) == 0 && WriteAll(fd, LockFileText(pid)).whole();
  if (close(fd) != 0 || !written) {
    unlink(path.c_str());
    return "";
  }
  return path;
}

}  // namespace

std::vector<std::string> DefaultLockFolders() { return {"/var/lock", "/run/lock"}; }

std::string LockFileName(std::string_view real_path) { return "LCK.." + BaseName(real_path); }

std::optional<pid_t> ParseLockPid(std::string_view text) {
  // "      1234\n", "      1234 minicom root\n", "1234\r\n": the PID is
  // the first word.
  const std::vector<std::string_view> words = Words(text);
  if (words.empty() || words.front().size() > 10) return std::nullopt;
  const std::optional<long long> pid = ParseNumber<long long>(words.front());
  if (!pid || *pid <= 0 || *pid > 0x7fffffff) return std::nullopt;
  return static_cast<pid_t>(*pid);
}

std::string LockFileText(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

namespace {

// Where the lock file of `real_path` is in each of `folders`.
std::vector<std::string> LockFilePaths(const std::vector<std::string>& folders,
                                       std::string_view real_path) {
  std::vector<std::string> paths;
  for (const std::string& folder : folders) paths.push_back(folder + "/" + LockFileName(real_path));
  return paths;
}

}  // namespace

std::optional<LockFileHolder> FindLockFileHolder(const SystemView& view,
                                                 const std::vector<std::string>& folders,
                                                 std::string_view real_path) {
  for (const std::string& path : LockFilePaths(folders, real_path)) {
    std::optional<std::string> text = view.Read(path);
    if (!text) {
      // There, but not to be read (another user's, mode 0600): whoever made
      // it may still run.
      if (view.Status(path).error == 0) return LockFileHolder{path, std::nullopt, true};
      continue;
    }
    std::optional<pid_t> pid = ParseLockPid(*text);
    if (pid && (*pid == view.OwnPid() || !view.ProcessRuns(*pid))) continue;
    return LockFileHolder{path, pid};
  }
  return std::nullopt;
}

std::optional<StaleLockFile> FindStaleLockFileThatStays(const SystemView& view,
                                                        const std::vector<std::string>& folders,
                                                        std::string_view real_path) {
  for (const std::string& path : LockFilePaths(folders, real_path)) {
    std::optional<std::string> text = view.Read(path);
    std::optional<pid_t> pid = text ? ParseLockPid(*text) : std::nullopt;
    if (!pid || *pid == view.OwnPid() || view.ProcessRuns(*pid)) continue;
    if (const int error = view.RemoveError(path)) return StaleLockFile{path, *pid, error};
  }
  return std::nullopt;
}

std::string StaleLockFileText(const StaleLockFile& stale) {
  return "the stale lock file " + stale.path + " of PID " + std::to_string(stale.pid) +
         " stays: " + SystemErrorText(stale.error);
}

UucpLock::UucpLock(const SystemView& view, std::vector<std::string> folders)
    : view_(view), folders_(std::move(folders)) {}

UucpLock::~UucpLock() { Release(); }

UucpLock::Outcome UucpLock::Take(std::string_view real_path) {
  Release();
  stale_kept_.reset();
  const SystemView& view = view_;
  if (FindLockFileHolder(view, folders_, real_path)) return Outcome::kHeld;
  const pid_t own = getpid();
  for (const std::string& folder : folders_) {
    if (!Writable(folder)) continue;
    const std::string temporary = WriteTemporary(folder, own);
    if (temporary.empty()) continue;
    const std::string path = folder + "/" + LockFileName(real_path);
    Outcome outcome = Outcome::kNoFolder;
    // A second try after a stale lock file is removed; another program may
    // have taken the port in between.
    for (int attempt = 0; attempt < 2 && outcome == Outcome::kNoFolder; ++attempt) {
      if (link(temporary.c_str(), path.c_str()) == 0) {
        path_ = path;
        outcome = Outcome::kTaken;
      } else if (errno != EEXIST) {
        break;
      } else if (FindLockFileHolder(view, {folder}, real_path)) {
        outcome = Outcome::kHeld;
      } else if (unlink(path.c_str()) != 0 && errno != ENOENT) {  // stale, or a leftover
        // Another user's in a sticky folder: the port is free to use, with
        // its flock and exclusive use, and the stale file is left as it is.
        const int error = -errno;
        std::optional<std::string> text = view.Read(path);
        std::optional<pid_t> pid = text ? ParseLockPid(*text) : std::nullopt;
        if (!stale_kept_) stale_kept_ = StaleLockFile{path, pid.value_or(0), error};
        break;
      }
    }
    unlink(temporary.c_str());
    if (outcome != Outcome::kNoFolder) return outcome;
  }
  return Outcome::kNoFolder;
}

void UucpLock::Release() {
  if (path_.empty()) return;
  std::optional<std::string> text = view_.Read(path_);
  // A lock file that another program has since put in its place is theirs.
  if (text && ParseLockPid(*text) == getpid()) unlink(path_.c_str());
  path_.clear();
}

}  // namespace varn
