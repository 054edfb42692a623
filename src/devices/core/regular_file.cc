#include "devices/core/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace varn {

RegularFile ReadRegularFile(const std::string& path, std::size_t limit) {
  RegularFile file;
  struct stat named {};
  if (stat(path.c_str(), &named) != 0) {
    file.error = -errno;
    return file;
  }
  file.not_regular = !S_ISREG(named.st_mode);
  if (file.not_regular) return file;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    file.error = -errno;
    return file;
  }
  struct stat status {};
  file.not_regular = fstat(fd, &status) != 0 || !S_ISREG(status.st_mode);
  char buffer[4096];
  while (!file.not_regular) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      file.error = -errno;
      break;
    }
    if (got == 0) break;
    file.text.append(buffer, static_cast<std::size_t>(got));
    file.too_large = file.text.size() > limit;
    if (file.too_large) break;
  }
  close(fd);
  return file;
}

}  // namespace varn
