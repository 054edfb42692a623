// What each key of an input device asks of the program. A key acts when it
// goes down; the map says which command, if any, each key code gives. The
// default map is the presenter's: the keys that point forward or confirm
// step on, those that point back go back, B and . blank the sign, the
// modifiers and a clicker's start/stop keys (ESC, F5) do nothing, and every
// other key steps on. --key-map replaces it with the keys it names, by the
// kernel's key names (libevdev's table), so that a pedal's three keys act
// and nothing else on the device does. Reading the map is pure.
#ifndef VARN_DEVICES_INPUT_KEY_MAP_H_
#define VARN_DEVICES_INPUT_KEY_MAP_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "devices/core/operator_command.h"

namespace varn {

struct KeyMap {
  // The keys named; nothing for a key that does nothing.
  std::map<unsigned, std::optional<OperatorCommand>> keys;
  // What every other key does.
  std::optional<OperatorCommand> others;

  bool operator==(const KeyMap&) const = default;
};

KeyMap DefaultKeyMap();

// The command key `code` gives as it goes down; nothing when it does nothing.
std::optional<OperatorCommand> CommandForKey(const KeyMap& map, unsigned code);

// The syntax --key-map takes, for its help and its errors.
inline constexpr char kKeyMapSyntax[] = "ACTION=KEY[,ACTION=KEY]...";

// Reads `text`, "next=KEY_F15,prev=KEY_F14,blank=KEY_F16": each action
// (next, prev, first, blank) with a key it is given, by the kernel's name
// (KEY_..., BTN_...); an action may be given several keys, a key one
// action. On success `map` holds those keys alone and nothing is returned;
// otherwise what is wrong, and `map` is as it was.
std::optional<std::string> ReadKeyMap(std::string_view text, KeyMap& map);

// "KEY_PAGEDOWN" for its code; the number when the table has no name.
std::string KeyName(unsigned code);

}  // namespace varn

#endif  // VARN_DEVICES_INPUT_KEY_MAP_H_
