/*
 * Answers questions about the running machine by asking the system anew at each call: nodes,
 * folders, small files, access rights, processes, users and groups. The methods do not depend on
 * each other's order. The one member they touch is out_of_descriptors_, set through Failed by
 * RealPath, List and Read, whose empty results alone would not tell a lack of descriptors from a
 * missing path. Error codes are returned as negative errno values, 0 meaning success.
 */
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "devices/core/path_names.h"
#include "devices/core/regular_file.h"
#include "devices/ports/system_view.h"

namespace varn {
namespace {

constexpr std::size_t kLargestRead = 64 * 1024;

}  // namespace

// Covers the process's own limit (EMFILE) and the system's (ENFILE). Nothing here clears the flag
// again.
void HostView::Failed(int error) const {
  if (error == -EMFILE || error == -ENFILE) out_of_descriptors_ = true;
}

NodeStatus HostView::Status(const std::string& path) const {
  NodeStatus node;
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    node.error = -errno;
    return node;
  }
  node.is_char_device = S_ISCHR(status.st_mode);
  // st_rdev is the device the node stands for; st_dev below is the file system the node lies on.
  // Since stat follows links, both describe a link's target.
  node.device = status.st_rdev;
  node.file_system = status.st_dev;
  node.inode = status.st_ino;
  node.owner = status.st_uid;
  node.group = status.st_gid;
  node.mode = status.st_mode;
  return node;
}

std::optional<std::string> HostView::RealPath(const std::string& path) const {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) {
    Failed(-errno);
    return std::nullopt;
  }
  // realpath allocated the buffer, so it is copied and then freed here.
  std::string text = real;
  free(real);
  return text;
}

std::vector<std::string> HostView::List(const std::string& folder) const {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    Failed(-errno);
    return names;
  }
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  // readdir promises no order; sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> HostView::Read(const std::string& path) const {
  RegularFile file = ReadRegularFile(path, kLargestRead);
  if (file.error != 0) Failed(file.error);
  if (file.error != 0 || file.not_regular) return std::nullopt;
  // A larger file is not a failure: its first 64 KiB are returned.
  if (file.too_large) file.text.resize(kLargestRead);
  return std::move(file.text);
}

int HostView::AccessError(const std::string& path) const {
  // AT_EACCESS checks the effective user and group, those an open would use, not the real ones.
  return faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0 ? 0 : -errno;
}

int HostView::ReadAccessError(const std::string& path) const {
  return faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0 ? 0 : -errno;
}

bool HostView::HasAcl(const std::string& path) const {
  // With size 0 only the attribute's length is asked for; any failure counts as no ACL.
  return getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) >= 0;
}

int HostView::RemoveError(const std::string& path) const {
  const std::string folder = FolderOf(path);
  // Removing a name takes rights on its folder, not on the file.
  if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return -errno;
  struct stat folder_status, file_status;
  // lstat, as removing a link removes the link itself: its own owner counts, not the target's.
  if (stat(folder.c_str(), &folder_status) != 0 || lstat(path.c_str(), &file_status) != 0) {
    return -errno;
  }
  // A sticky folder (/run/lock, /tmp) lets only the file's owner, the
  // folder's owner and a privileged process remove a file.
  const uid_t own = geteuid();
  const bool sticky = (folder_status.st_mode & S_ISVTX) != 0;
  if (sticky && own != 0 && file_status.st_uid != own && folder_status.st_uid != own) return -EPERM;
  return 0;
}

std::vector<dev_t> HostView::StandardTerminals() const {
  std::vector<dev_t> devices;
  // A terminal open on several of the three streams is listed once for each.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    struct stat status;
    if (isatty(fd) && fstat(fd, &status) == 0 && S_ISCHR(status.st_mode)) {
      devices.push_back(status.st_rdev);
    }
  }
  return devices;
}

bool HostView::ProcessRuns(pid_t pid) const {
  // Signal 0 only checks that the process exists, and EPERM means it does. Zero and negative
  // numbers would address process groups.
  return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

pid_t HostView::OwnPid() const { return getpid(); }

bool HostView::InGroup(gid_t group) const {
  // Tested apart, since getgroups need not include the effective group.
  if (getegid() == group) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = getgroups(count, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, group) != groups.begin() + got;
}

std::string HostView::UserName(uid_t user) const {
  std::vector<char> buffer(16384);
  passwd entry, *found = nullptr;
  if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    // pw_name points into `buffer`, so it is copied into the returned string before the buffer
    // goes.
    return found->pw_name;
  }
  return std::to_string(user);
}

std::string HostView::GroupName(gid_t group) const {
  std::vector<char> buffer(16384);
  // `struct` is needed: the parameter `group` hides the type's name.
  struct group entry, *found = nullptr;
  if (getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    return found->gr_name;
  }
  return std::to_string(group);
}

}  // namespace varn
