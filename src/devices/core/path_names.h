// The parts of a path, read from its text alone: no link is followed and
// nothing is asked of the system.
#ifndef VARN_DEVICES_CORE_PATH_NAMES_H_
#define VARN_DEVICES_CORE_PATH_NAMES_H_

#include <string>
#include <string_view>

namespace varn {

// The last part of a path: "ttyUSB0" of "/dev/ttyUSB0".
inline std::string BaseName(std::string_view path) {
  return std::string(path.substr(path.rfind('/') + 1));
}

// The folder a path is in: "/dev" of "/dev/ttyUSB0", "/" of "/dev", "." of
// "ttyUSB0".
inline std::string FolderOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

}  // namespace varn

#endif  // VARN_DEVICES_CORE_PATH_NAMES_H_
