#include "devices/input/input_device.h"

#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <linux/major.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

namespace varn {
namespace {

// The value of an EV_KEY event: 1 down, 0 up, 2 autorepeat.
constexpr int kKeyDown = 1;

}  // namespace

InputDevice::~InputDevice() { Close(); }

int InputDevice::Open(const std::string& path, bool grab) {
  Close();
  // Only a node of the input drivers is opened: the open of a terminal
  // (a serial port given by mistake) would raise its modem lines.
  struct stat node;
  if (stat(path.c_str(), &node) != 0) return -errno;
  if (!S_ISCHR(node.st_mode) || major(node.st_rdev) != INPUT_MAJOR) return -ENOTTY;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -errno;
  libevdev* device = nullptr;
  int error = libevdev_new_from_fd(fd, &device);
  if (error == 0 && grab) error = libevdev_grab(device, LIBEVDEV_GRAB);
  if (error != 0) {
    if (device != nullptr) libevdev_free(device);
    close(fd);
    return error;
  }
  fd_ = fd;
  device_ = device;
  return 0;
}

void InputDevice::Close() {
  if (device_ != nullptr) libevdev_free(device_);  // a grab ends with the close
  device_ = nullptr;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

int InputDevice::CheckNotTaken() {
  const int error = libevdev_grab(device_, LIBEVDEV_GRAB);
  if (error != 0) return error;
  return libevdev_grab(device_, LIBEVDEV_UNGRAB);
}

int InputDevice::ReadKeys(const std::function<void(unsigned code)>& key_down) {
  if (device_ == nullptr) return -ENODEV;
  unsigned flags = LIBEVDEV_READ_FLAG_NORMAL;
  for (;;) {
    input_event event;
    const int status = libevdev_next_event(device_, flags, &event);
    if (status == -EAGAIN) {
      // A resync ends when its events are all taken; then the normal
      // events go on.
      if (flags == LIBEVDEV_READ_FLAG_SYNC) {
        flags = LIBEVDEV_READ_FLAG_NORMAL;
        continue;
      }
      return 0;
    }
    if (status == -EINTR) continue;
    if (status < 0) return status;
    if (status == LIBEVDEV_READ_STATUS_SYNC) {
      // SYN_DROPPED, or one of the resync's events: the state the device
      // reports against the one libevdev kept. A key found down was
      // pressed while events were lost; it counts as its press.
      flags = LIBEVDEV_READ_FLAG_SYNC;
    }
    if (event.type == EV_KEY && event.value == kKeyDown) key_down(event.code);
  }
}

}  // namespace varn
