/*
 * Probes descriptors 0 to 2 in ascending order and fills each gap before the next probe, stopping
 * at the first failure.
 */
#include "devices/console/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "devices/core/error_number.h"

namespace varn {

std::string OpenClosedStandardDescriptors() {
  static const char* const kNames[] = {"standard input", "standard output", "standard error"};
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    // Only EBADF means closed; errno is looked at only after fcntl has failed.
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The descriptors below this one are open, so open() takes this one.
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened < 0) {
      return std::string(kNames[fd]) +
             " is closed and /dev/null cannot be opened: " + SystemErrorText(-errno);
    }
    // Were open() to return 3 for fd 1, dup2 would put it on 1 and the spare 3 be closed.
    if (opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
  return "";
}

}  // namespace varn
