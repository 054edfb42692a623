// Writing a whole buffer to a descriptor: through short writes and EINTR,
// and on a non-blocking descriptor through EAGAIN by waiting for room in
// the program's one wait, which a termination signal ends.
#ifndef VARN_DEVICES_CORE_WRITE_ALL_H_
#define VARN_DEVICES_CORE_WRITE_ALL_H_

#include <cstddef>
#include <string_view>

namespace varn {

struct WriteResult {
  std::size_t written = 0;  // bytes of the buffer written
  int error = 0;            // -errno of the write that failed, or 0
  bool terminated = false;  // a termination signal came while it waited for room
  bool whole() const { return error == 0 && !terminated; }
};

WriteResult WriteAll(int fd, std::string_view bytes);

}  // namespace varn

#endif  // VARN_DEVICES_CORE_WRITE_ALL_H_
