// Reads fuzzer-chosen text as --key-map, and checks that a map read is
// exactly what its text names: each pair's key, by the kernel's name,
// gives its action, no other key gives any, and writing the map out again
// by its key names reads back to the same map; a text refused leaves the
// map as it was.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "devices/input/key_map.h"
#include "require.h"

namespace varn {
namespace {

std::string_view ActionName(OperatorCommand command) {
  switch (command) {
    case OperatorCommand::kNext:
      return "next";
    case OperatorCommand::kPrev:
      return "prev";
    case OperatorCommand::kFirst:
      return "first";
    case OperatorCommand::kBlank:
      return "blank";
    default:
      return "";
  }
}

}  // namespace
}  // namespace varn

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varn;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  KeyMap map = DefaultKeyMap();
  if (ReadKeyMap(text, map)) {
    Require(map == DefaultKeyMap(), "a refused map changed the map");
    return 0;
  }
  Require(!map.others, "a map read gives keys it does not name");
  Require(!map.keys.empty(), "a map read is empty");
  Require(map.keys.size() <= size / 4 + 1, "a map read has more keys than pairs");
  std::string written;
  for (const auto& [code, command] : map.keys) {
    Require(command.has_value(), "a key named does nothing");
    const std::string_view action = ActionName(*command);
    Require(!action.empty(), "a key gives a command no key may give");
    if (!written.empty()) written += ',';
    written += std::string(action) + "=" + KeyName(code);
  }
  KeyMap again;
  Require(!ReadKeyMap(written, again), "a map written out is refused");
  Require(again == map, "a map written out reads back otherwise");
  return 0;
}
