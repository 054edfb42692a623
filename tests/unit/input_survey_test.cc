// --list-inputs on a fake system: the keyboards and pedals under by-id and
// by-path, each with its name and whether it can be read or why not; a
// mouse, a joystick node and an old-interface node are left out.
#include "devices/input/input_survey.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <string>
#include <vector>

#include "fake_system_view.h"

namespace varn {
namespace {

constexpr gid_t kInputGroup = 105;

// An event node with its sysfs name and key bitmap, linked from `link`.
void AddInput(FakeSystemView& view, const std::string& link, const std::string& node,
              const std::string& name, const std::string& keys) {
  view.AddCharDevice("/dev/input/" + node, makedev(13, 64)).group = kInputGroup;
  view.AddLink(link, "/dev/input/" + node);
  view.AddFile("/sys/class/input/" + node + "/device/name", name + "\n");
  if (!keys.empty()) view.AddFile("/sys/class/input/" + node + "/device/capabilities/key", keys);
}

TEST(InputSurveyTest, ListsTheKeyboardsAndPedalsWithWhetherTheyCanBeRead) {
  FakeSystemView view;
  view.group_names[kInputGroup] = "input";
  // A keyboard: ESC to the function keys, the lowest bits of the last word.
  AddInput(view, "/dev/input/by-id/usb-QEMU_QEMU_USB_Keyboard-event-kbd", "event2",
           "QEMU QEMU USB Keyboard",
           "10000000007 ff9f207ac14057ff febeffdfffefffff fffffffffffffffe\n");
  // A pedal with numbered buttons (BTN_0..BTN_2: bits 256-258).
  AddInput(view, "/dev/input/by-id/usb-Foot_Pedal-event-joystick", "event5", "Foot Pedal",
           "7 0 0 0 0\n");
  // A mouse: BTN_LEFT, BTN_RIGHT, BTN_MIDDLE only (bits 272-274).
  AddInput(view, "/dev/input/by-id/usb-Mouse-event-mouse", "event3", "Mouse", "70000 0 0 0 0\n");
  // The old mouse interface: no evdev node.
  view.AddCharDevice("/dev/input/mouse0", makedev(13, 32));
  view.AddLink("/dev/input/by-id/usb-Mouse-mouse", "/dev/input/mouse0");
  view.AddLink("/dev/input/by-path/pci-0000:00:04.0-usb-0:1:1.0-event-kbd", "/dev/input/event2");
  view.access_errors["/dev/input/event5"] = -EACCES;

  std::vector<std::string> lines;
  for (const SurveyEntry& entry : SurveyInputs(view)) lines.push_back(SurveyLine(entry));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "  /dev/input/by-id/usb-Foot_Pedal-event-joystick -> /dev/input/event5 "
                       "(Foot Pedal): cannot be read: Permission denied: crw-rw---- root input; "
                       "join group input (sudo usermod -aG input $USER), then log in again",
                       "  /dev/input/by-id/usb-QEMU_QEMU_USB_Keyboard-event-kbd -> "
                       "/dev/input/event2 (QEMU QEMU USB Keyboard): can be read",
                       "  /dev/input/by-path/pci-0000:00:04.0-usb-0:1:1.0-event-kbd -> "
                       "/dev/input/event2 (QEMU QEMU USB Keyboard): can be read",
                   }));
}

TEST(InputSurveyTest, OperatorKeysAreTheKeyboardsNotThePointersButtons) {
  struct Case {
    const char* bitmap;
    unsigned word_bits;
    bool keys;
  } cases[] = {
      {"fffffffffffffffe\n", 64, true},       // a keyboard's first 63 keys
      {"70000 0 0 0 0\n", 64, false},         // mouse buttons
      {"1 0 0 0 0\n", 64, true},              // BTN_0
      {"ffff00000000 0 0 0 0\n", 64, false},  // joystick buttons (BTN_TRIGGER..)
      {"0\n", 64, false},                     // no keys
      {"1 0 0 0 0 0 0 0 0\n", 32, true},      // BTN_0 in 32-bit words
      {"100000000 0 0 0 0 0\n", 64, true},    // KEY_OK (352): a remote's key
      {"x y\n", 64, false},                   // unreadable
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HasOperatorKeys(c.bitmap, c.word_bits), c.keys) << c.bitmap;
  }
}

}  // namespace
}  // namespace varn
