// Writing a whole buffer to a descriptor: through short writes and EINTR,
// and on a non-blocking descriptor through EAGAIN by waiting for room in
// the program's one wait, which a termination signal ends, and, when a
// `stop` is given, keys for which it says so (ESC).
#ifndef VARN_DEVICES_CORE_WRITE_ALL_H_
#define VARN_DEVICES_CORE_WRITE_ALL_H_

#include <cstddef>
#include <functional>
#include <string_view>

namespace varn {

struct WriteResult {
  std::size_t written = 0;  // bytes of the buffer written
  int error = 0;            // -errno of the write that failed, or 0
  bool terminated = false;  // a termination signal came while it waited for room
  bool stopped = false;     // `stop` said so when room had to be waited for
  bool whole() const { return error == 0 && !terminated && !stopped; }
};

// `stop` is asked whenever room must be waited for, and again whenever
// keys came during the wait.
WriteResult WriteAll(int fd, std::string_view bytes, const std::function<bool()>& stop = {});

}  // namespace varn

#endif  // VARN_DEVICES_CORE_WRITE_ALL_H_
