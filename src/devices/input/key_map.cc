#include "devices/input/key_map.h"

#include <libevdev/libevdev.h>
#include <linux/input-event-codes.h>

#include <initializer_list>
#include <utility>

namespace varn {
namespace {

struct ActionName {
  std::string_view name;
  OperatorCommand command;
};

// The commands a key may give: stop is not one of them, so that no key of a
// device can end the program.
constexpr ActionName kActions[] = {
    {"next", OperatorCommand::kNext},
    {"prev", OperatorCommand::kPrev},
    {"first", OperatorCommand::kFirst},
    {"blank", OperatorCommand::kBlank},
};

void Give(KeyMap& map, std::initializer_list<unsigned> codes,
          std::optional<OperatorCommand> command) {
  for (unsigned code : codes) map.keys[code] = command;
}

}  // namespace

KeyMap DefaultKeyMap() {
  KeyMap map;
  map.others = OperatorCommand::kNext;
  Give(map, {KEY_PAGEDOWN, KEY_RIGHT, KEY_DOWN, KEY_SPACE, KEY_ENTER, KEY_KPENTER},
       OperatorCommand::kNext);
  Give(map, {KEY_PAGEUP, KEY_LEFT, KEY_UP, KEY_BACKSPACE}, OperatorCommand::kPrev);
  Give(map, {KEY_B, KEY_DOT}, OperatorCommand::kBlank);
  // A clicker's start/stop button sends F5 (Shift+F5) and ESC in turn; a
  // modifier or lock key is half of a chord, never a press of its own.
  Give(map,
       {KEY_ESC, KEY_F5, KEY_LEFTSHIFT, KEY_RIGHTSHIFT, KEY_LEFTCTRL, KEY_RIGHTCTRL, KEY_LEFTALT,
        KEY_RIGHTALT, KEY_LEFTMETA, KEY_RIGHTMETA, KEY_CAPSLOCK, KEY_NUMLOCK, KEY_SCROLLLOCK},
       std::nullopt);
  return map;
}

std::optional<OperatorCommand> CommandForKey(const KeyMap& map, unsigned code) {
  auto named = map.keys.find(code);
  return named == map.keys.end() ? map.others : named->second;
}

std::optional<std::string> ReadKeyMap(std::string_view text, KeyMap& map) {
  if (text.empty()) return "the map is empty: " + std::string(kKeyMapSyntax);
  KeyMap read;
  for (;;) {
    const std::size_t comma = text.find(',');
    const std::string_view pair = text.substr(0, comma);
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) {
      return "'" + std::string(pair) + "' is not ACTION=KEY";
    }
    const std::string_view action = pair.substr(0, equals);
    const std::string_view key = pair.substr(equals + 1);
    const ActionName* found = nullptr;
    for (const ActionName& candidate : kActions) {
      if (candidate.name == action) found = &candidate;
    }
    if (found == nullptr) {
      return "'" + std::string(action) + "' is not an action: next, prev, first or blank";
    }
    const int code =
        key.empty() ? -1 : libevdev_event_code_from_name_n(EV_KEY, key.data(), key.size());
    if (code < 0) {
      return "'" + std::string(key) +
             "' is not a key name: the kernel's names, such as KEY_F15, KEY_PAGEDOWN or BTN_0";
    }
    const unsigned unsigned_code = static_cast<unsigned>(code);
    // libevdev's table has one name a code, so a code is named twice
    // exactly when its name is.
    if (!read.keys.emplace(unsigned_code, found->command).second) {
      return std::string(key) + " is given twice";
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  map = std::move(read);
  return std::nullopt;
}

std::string KeyName(unsigned code) {
  const char* name = libevdev_event_code_get_name(EV_KEY, code);
  return name != nullptr ? name : std::to_string(code);
}

}  // namespace varn
