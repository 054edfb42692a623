#include "devices/core/path_watch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace varn {
namespace {

bool IsFolder(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// A node or link made, moved in, its mode or owner changed (udev sets the
// group after the node appears), or the folder itself gone.
constexpr std::uint32_t kChanges =
    IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

std::string FolderToWatch(const std::string& path) { return FolderOf(path); }

PathWatch::PathWatch(std::string folder)
    : folder_(std::move(folder)), fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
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
  // dropped by the kernel (IN_IGNORED), and its nearest parent stands in.
  inotify_add_watch(fd_, NearestExisting(folder_, IsFolder).c_str(), kChanges);
}

}  // namespace varn
