// The whole of a small regular file, for the files the program reads of
// the system (/proc, /sys) and of the user (a profile). Anything but a
// regular file is refused before it is opened, as opening a device node
// can already disturb its device (a serial port's DTR), and again after
// the open, in case the file was swapped; the open does not block, so that
// a FIFO put in its place cannot hang it.
#ifndef VARN_DEVICES_CORE_REGULAR_FILE_H_
#define VARN_DEVICES_CORE_REGULAR_FILE_H_

#include <cstddef>
#include <string>

namespace varn {

struct RegularFile {
  std::string text;          // what was read: at most `limit` bytes and one read more
  int error = 0;             // -errno of the stat, open or read that failed
  bool not_regular = false;  // not a regular file: never read
  bool too_large = false;    // more than `limit` bytes: read no further
};

RegularFile ReadRegularFile(const std::string& path, std::size_t limit);

}  // namespace varn

#endif  // VARN_DEVICES_CORE_REGULAR_FILE_H_
