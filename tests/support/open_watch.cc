/*
 * Counts opens through a non-blocking inotify descriptor: the constructor sets the watch, and each
 * call of Opens drains the queued events into a running total.
 */
#include "open_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

namespace varn {

OpenWatch::OpenWatch(const std::string& path) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ >= 0) wd_ = inotify_add_watch(fd_, path.c_str(), IN_OPEN);
}

OpenWatch::~OpenWatch() {
  if (fd_ >= 0) close(fd_);
}

int OpenWatch::Opens() {
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t count = fd_ >= 0 ? read(fd_, buffer, sizeof buffer) : -1;
    if (count <= 0) return opens_;
    for (ssize_t at = 0; at < count;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->mask & IN_OPEN) ++opens_;
      // Records vary in length, so the step is the fixed header plus this record's own name
      // length.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

}  // namespace varn
