// Counts the opens of one file or device node from the moment the watch is
// set, by whatever process and under whatever path (a bind mount in another
// mount namespace included): inotify follows the inode, not the name.
#ifndef VARN_TESTS_SUPPORT_OPEN_WATCH_H_
#define VARN_TESTS_SUPPORT_OPEN_WATCH_H_

#include <string>

namespace varn {

class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path);
  ~OpenWatch();
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  bool watching() const { return wd_ >= 0; }
  // The opens seen so far; call once the processes of interest have ended.
  int Opens();

 private:
  int fd_ = -1;
  int wd_ = -1;
  int opens_ = 0;
};

}  // namespace varn

#endif  // VARN_TESTS_SUPPORT_OPEN_WATCH_H_
