// Waiting, with no timer, for a device path to exist again (a serial port,
// an input device): inotify on the folder of the path. A folder that does
// not exist (/dev/serial/by-id goes with the last USB adapter) is stood in
// for by its nearest existing parent, and the watches are set afresh after
// every batch of events, so a folder that vanishes and comes back is
// followed.
#ifndef VARN_DEVICES_CORE_PATH_WATCH_H_
#define VARN_DEVICES_CORE_PATH_WATCH_H_

#include <string>

#include "devices/core/path_names.h"

namespace varn {

// The folder whose changes bring `path` back: udev makes a by-id link once
// the node's mode and group are set, and a node's own folder sees them set.
std::string FolderToWatch(const std::string& path);

// The nearest folder of `folder` and its parents for which `exists` holds
// ("/" at the last).
template <typename Exists>
std::string NearestExisting(std::string folder, Exists exists) {
  while (folder.size() > 1 && !exists(folder)) {
    folder = folder.find('/') == std::string::npos ? "/" : FolderOf(folder);
  }
  return folder;
}

class PathWatch {
 public:
  explicit PathWatch(std::string folder);
  ~PathWatch();
  PathWatch(const PathWatch&) = delete;
  PathWatch& operator=(const PathWatch&) = delete;

  // Readable when something changed; -1 when inotify could not be had.
  int fd() const { return fd_; }
  // Reads the events that came and sets the watches afresh; to be called
  // before each look at the path, so that no change between the look and
  // the next wait is missed.
  void Rearm();

 private:
  std::string folder_;
  int fd_ = -1;
};

}  // namespace varn

#endif  // VARN_DEVICES_CORE_PATH_WATCH_H_
