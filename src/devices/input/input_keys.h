// --keys-from: the keys of an input device as the operator's commands,
// read in the program's one wait. While the device is there its
// descriptor is polled, and each key that goes down is handed, as the key
// map says, to the sink. When the device goes (a dongle pulled, a
// Bluetooth clicker asleep) it is closed and its path watched (inotify on
// its folder, no timer) until it opens again; each change is told as a
// screen line. The console's keys act all the while. No key of the device
// ever ends the program: the map gives no stop.
#ifndef VARN_DEVICES_INPUT_INPUT_KEYS_H_
#define VARN_DEVICES_INPUT_INPUT_KEYS_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/core/operator_command.h"
#include "devices/core/path_watch.h"
#include "devices/core/program_end.h"
#include "devices/input/input_device.h"
#include "devices/input/key_map.h"
#include "devices/ports/system_view.h"

namespace varn {

// How a source is polled in the program's wait (waiting.h's WatchSource
// and StopWatchingSource): `watch` has `take` called with the poll events
// of `fd` when it polls readable or hung up, and returns a handle for
// `stop`.
struct SourceWatch {
  std::function<int(int fd, std::function<void(short revents)> take)> watch;
  std::function<void(int handle)> stop;
};

struct InputKeysSettings {
  std::string path;
  KeyMap map = DefaultKeyMap();
  bool grab = false;  // --grab
};

// A channel of the program's end: closed first, so that nothing of the
// device is read or told while the program ends, and a grab is let go.
class InputKeys : public Channel {
 public:
  InputKeys(InputKeysSettings settings, CommandSink sink,
            std::function<void(const std::string& line)> tell, SourceWatch watch);
  ~InputKeys() override;
  InputKeys(const InputKeys&) = delete;
  InputKeys& operator=(const InputKeys&) = delete;

  // The first open. 0 when the device is read, or waited for (its path is
  // not there yet, or its node has no device behind it); otherwise the
  // -errno that refuses it, for RefusalText: no permission, no input
  // device, grabbed by another program.
  int Start();
  bool waiting() const { return watch_ != nullptr; }
  void CloseAtEnd() override;
  const std::string& path() const { return settings_.path; }

 private:
  void TakeKeys(short revents);
  void Lose();
  void LookAgain(short revents);
  void Watch(int fd, void (InputKeys::*take)(short));
  void StopWatching();

  InputKeysSettings settings_;
  CommandSink sink_;
  std::function<void(const std::string&)> tell_;
  SourceWatch source_watch_;
  InputDevice device_;
  std::unique_ptr<PathWatch> watch_;  // while the device is gone
  int handle_ = -1;
};

// What is wrong when two of `paths` lead to the same device node (its
// by-id and its by-path link), whose every key would then act twice:
// "--keys-from B: the same device as --keys-from A". Paths not there are
// not compared.
std::optional<std::string> SameDeviceTwice(const SystemView& view,
                                           const std::vector<std::string>& paths);

// The first open's refusal in words, with the fix: "Permission denied:
// crw-rw---- root input; join group input (sudo usermod -aG input $USER),
// then log in again".
std::string RefusalText(const SystemView& view, const std::string& path, int error, bool grab);

// The screen lines of the wait for a device and of its return.
std::string InputWaitingText(const std::string& path);
std::string InputBackText(const std::string& path);

}  // namespace varn

#endif  // VARN_DEVICES_INPUT_INPUT_KEYS_H_
