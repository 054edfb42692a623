#include "devices/input/input_keys.h"

#include <poll.h>

#include <cerrno>
#include <utility>

#include "devices/core/error_number.h"
#include "devices/input/input_survey.h"
#include "devices/ports/port_checks.h"

namespace varn {
namespace {

// The open failures that mean the device is not there (yet): waited for.
bool IsAbsent(int error) { return error == -ENOENT || error == -ENODEV || error == -ENXIO; }

}  // namespace

InputKeys::InputKeys(InputKeysSettings settings, CommandSink sink,
                     std::function<void(const std::string& line)> tell, SourceWatch watch)
    : settings_(std::move(settings)),
      sink_(std::move(sink)),
      tell_(std::move(tell)),
      source_watch_(std::move(watch)) {}

InputKeys::~InputKeys() { StopWatching(); }

int InputKeys::Start() {
  int error = device_.Open(settings_.path, settings_.grab);
  // Without --grab, a device another program has taken would give nothing.
  if (error == 0 && !settings_.grab) {
    error = device_.CheckNotTaken();
    if (error != 0) device_.Close();
  }
  if (error == 0) {
    Watch(device_.fd(), &InputKeys::TakeKeys);
    return 0;
  }
  if (!IsAbsent(error)) return error;
  Lose();
  return 0;
}

void InputKeys::CloseAtEnd() {
  StopWatching();
  device_.Close();
  watch_.reset();
}

void InputKeys::Watch(int fd, void (InputKeys::*take)(short)) {
  StopWatching();
  handle_ = source_watch_.watch(fd, [this, take](short revents) { (this->*take)(revents); });
}

void InputKeys::StopWatching() {
  if (handle_ >= 0) source_watch_.stop(handle_);
  handle_ = -1;
}

void InputKeys::TakeKeys(short revents) {
  const int error = device_.ReadKeys([this](unsigned code) {
    if (std::optional<OperatorCommand> command = CommandForKey(settings_.map, code)) {
      sink_(*command);
    }
  });
  // A device unplugged reads ENODEV and polls POLLERR; whatever else fails
  // its read would fail again.
  if (error != 0 || (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) Lose();
}

void InputKeys::Lose() {
  StopWatching();
  device_.Close();
  watch_ = std::make_unique<PathWatch>(FolderToWatch(settings_.path));
  tell_(InputWaitingText(settings_.path));
  Watch(watch_->fd(), &InputKeys::LookAgain);
  // Back before the watch was set (a quick replug): no change would tell.
  LookAgain(0);
}

void InputKeys::LookAgain(short) {
  // The watch is set afresh before the look, so that a change after it
  // wakes the next wait.
  watch_->Rearm();
  if (device_.Open(settings_.path, settings_.grab) != 0) return;
  Watch(device_.fd(), &InputKeys::TakeKeys);
  watch_.reset();
  tell_(InputBackText(settings_.path));
}

std::optional<std::string> SameDeviceTwice(const SystemView& view,
                                           const std::vector<std::string>& paths) {
  for (std::size_t later = 1; later < paths.size(); ++later) {
    const NodeStatus node = view.Status(paths[later]);
    if (node.error != 0 || !node.is_char_device) continue;
    for (std::size_t earlier = 0; earlier < later; ++earlier) {
      const NodeStatus other = view.Status(paths[earlier]);
      if (other.error == 0 && other.is_char_device && other.device == node.device) {
        return "--keys-from " + paths[later] + ": the same device as --keys-from " + paths[earlier];
      }
    }
  }
  return std::nullopt;
}

std::string RefusalText(const SystemView& view, const std::string& path, int error, bool grab) {
  std::string text = SystemErrorText(error);
  if (error == -EACCES || error == -EPERM)
    return text + ": " + InputPermissionText(view, LookAt(view, path));
  if (error == -ENOTTY || error == -EINVAL) {
    return "not an input device (an event node): varn --list-inputs lists them";
  }
  if (error == -EBUSY && grab) return "--grab: another program has taken it for its use alone";
  if (error == -EBUSY) {
    return "another program has taken it for its use alone (EVIOCGRAB): none of its keys would "
           "come";
  }
  return text;
}

std::string InputWaitingText(const std::string& path) {
  return "Waiting for keys from " + path + " to come back";
}

std::string InputBackText(const std::string& path) { return "Keys from " + path + " are back"; }

}  // namespace varn
