#include "devices/serial/path_watch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace varn {
namespace {

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsFolder(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// A node or link made, moved in, its mode or owner changed (udev sets the
// group after the node appears), or the folder itself gone.
constexpr std::uint32_t kChanges =
    IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

std::vector<std::string> FoldersToWatch(const std::string& path, const std::string& device) {
  std::vector<std::string> folders = {FolderOf(path)};
  if (!device.empty() && FolderOf(device) != folders.front()) folders.push_back(FolderOf(device));
  return folders;
}

PathWatch::PathWatch(std::vector<std::string> folders)
    : folders_(std::move(folders)), fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  Rearm();
}

PathWatch::~PathWatch() {
  if (fd_ >= 0) close(fd_);
}

void PathWatch::Rearm() {
  if (fd_ < 0) return;
  alignas(inotify_event) char events[4096];
  while (read(fd_, events, sizeof events) > 0) {
  }
  // Watching a folder twice gives the same watch; one that went away was
  // dropped by the kernel (IN_IGNORED).
  for (const std::string& folder : folders_) {
    inotify_add_watch(fd_, NearestExisting(folder, IsFolder).c_str(), kChanges);
  }
}

}  // namespace varn
