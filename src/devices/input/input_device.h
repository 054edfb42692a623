// A Linux input device (an evdev node: a keyboard, a presenter clicker, a
// foot pedal) read for its key presses, through libevdev: it keeps the
// device's state, so that when the kernel's buffer overflowed (SYN_DROPPED)
// the events lost are made up from the state the device reports, and names
// the keys. Only a key going down counts; its autorepeat and its release do
// not. The descriptor is non-blocking: the program's one wait polls it.
#ifndef VARN_DEVICES_INPUT_INPUT_DEVICE_H_
#define VARN_DEVICES_INPUT_INPUT_DEVICE_H_

#include <functional>
#include <string>

struct libevdev;

namespace varn {

class InputDevice {
 public:
  InputDevice() = default;
  ~InputDevice();
  InputDevice(const InputDevice&) = delete;
  InputDevice& operator=(const InputDevice&) = delete;

  // Opens `path` read only and, with `grab`, takes the device for this
  // program alone (EVIOCGRAB: no other reader, the console included, sees
  // its keys). 0, or the -errno of the step that failed: -ENOTTY or
  // -EINVAL for a file that is no input device (anything but a node of
  // the input drivers is refused unopened), -EBUSY when another program
  // has grabbed it.
  int Open(const std::string& path, bool grab);
  void Close();
  // -EBUSY when another program has the open device for its use alone
  // (EVIOCGRAB), so that nothing of it would come; else 0. Found by a grab
  // of this program's own, let go at once.
  int CheckNotTaken();
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Reads every event waiting and hands each key that went down, by its
  // code, to `key_down`. 0 once nothing more waits; -ENODEV when the device
  // is gone (unplugged), or another -errno of the read.
  int ReadKeys(const std::function<void(unsigned code)>& key_down);

 private:
  int fd_ = -1;
  libevdev* device_ = nullptr;
};

}  // namespace varn

#endif  // VARN_DEVICES_INPUT_INPUT_DEVICE_H_
