// The key map: what each key of an input device does by default, and
// --key-map's text, read or refused.
#include "devices/input/key_map.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varn {
namespace {

using Command = std::optional<OperatorCommand>;
// An empty optional stands for a key that gives no command. Typed as Command, it fits the table's
// rows beside the enumerators.
constexpr Command kNothing = std::nullopt;

// The rows fall into keys with a familiar presenter meaning, unrelated ones such as KEY_A and
// BTN_0 that still step forward, and keys that must give nothing.
TEST(KeyMapTest, TheDefaultMapIsThePresentersAndNoKeyStops) {
  const std::vector<std::pair<unsigned, Command>> cases = {
      {KEY_PAGEDOWN, OperatorCommand::kNext},
      {KEY_RIGHT, OperatorCommand::kNext},
      {KEY_DOWN, OperatorCommand::kNext},
      {KEY_SPACE, OperatorCommand::kNext},
      {KEY_ENTER, OperatorCommand::kNext},
      {KEY_PAGEUP, OperatorCommand::kPrev},
      {KEY_LEFT, OperatorCommand::kPrev},
      {KEY_UP, OperatorCommand::kPrev},
      {KEY_BACKSPACE, OperatorCommand::kPrev},
      {KEY_B, OperatorCommand::kBlank},
      {KEY_DOT, OperatorCommand::kBlank},
      {KEY_A, OperatorCommand::kNext},
      {KEY_F15, OperatorCommand::kNext},
      {BTN_0, OperatorCommand::kNext},
      // A clicker's start/stop button, and the halves of a chord.
      {KEY_ESC, kNothing},
      {KEY_F5, kNothing},
      {KEY_LEFTSHIFT, kNothing},
      {KEY_RIGHTALT, kNothing},
  };
  const KeyMap map = DefaultKeyMap();
  for (const auto& [code, command] : cases) {
    EXPECT_EQ(CommandForKey(map, code), command) << KeyName(code);
  }
}

TEST(KeyMapTest, AMapGivesTheKeysItNamesAndNothingElse) {
  // Starting from the defaults matters: KEY_PAGEDOWN steps in them, so finding nothing for it
  // below proves that a map read from text replaces them instead of adding to them.
  KeyMap map = DefaultKeyMap();
  // An empty result means the text was accepted. One action may have several keys, as next has
  // here, and the lookups below mean nothing if the read failed, hence the ASSERT.
  ASSERT_EQ(ReadKeyMap("next=KEY_F15,prev=KEY_F14,blank=KEY_F16,first=BTN_0,next=KEY_ESC", map),
            std::nullopt);
  EXPECT_EQ(CommandForKey(map, KEY_F15), OperatorCommand::kNext);
  EXPECT_EQ(CommandForKey(map, KEY_F14), OperatorCommand::kPrev);
  EXPECT_EQ(CommandForKey(map, KEY_F16), OperatorCommand::kBlank);
  EXPECT_EQ(CommandForKey(map, BTN_0), OperatorCommand::kFirst);
  EXPECT_EQ(CommandForKey(map, KEY_ESC), OperatorCommand::kNext);  // named, it steps
  EXPECT_EQ(CommandForKey(map, KEY_PAGEDOWN), kNothing);
  // KEY_A gives kNext by default without being named, so this checks that the step for unnamed
  // keys goes too.
  EXPECT_EQ(CommandForKey(map, KEY_A), kNothing);
}

struct Refused {
  const char* text;
  const char* problem;
};

// Action and key names are matched by case, and a trailing comma counts as one more, empty entry.
TEST(KeyMapTest, ABadMapIsRefusedNamingWhatIsWrongAndChangesNothing) {
  const Refused cases[] = {
      {"", "the map is empty: ACTION=KEY[,ACTION=KEY]..."},
      {"next", "'next' is not ACTION=KEY"},
      {"next=KEY_F15,", "'' is not ACTION=KEY"},
      {"stop=KEY_ESC", "'stop' is not an action: next, prev, first or blank"},
      {"Next=KEY_F15", "'Next' is not an action: next, prev, first or blank"},
      {"next=F15",
       "'F15' is not a key name: the kernel's names, such as KEY_F15, KEY_PAGEDOWN "
       "or BTN_0"},
      {"next=", "'' is not a key name: the kernel's names, such as KEY_F15, KEY_PAGEDOWN or BTN_0"},
      {"next=KEY_f15",
       "'KEY_f15' is not a key name: the kernel's names, such as KEY_F15, "
       "KEY_PAGEDOWN or BTN_0"},
      {"next=EV_KEY",
       "'EV_KEY' is not a key name: the kernel's names, such as KEY_F15, "
       "KEY_PAGEDOWN or BTN_0"},
      {"next=KEY_F15,prev=KEY_F15", "KEY_F15 is given twice"},
  };
  for (const Refused& c : cases) {
    // Each case gets a fresh map, so a change left by one cannot show up in the next.
    KeyMap map = DefaultKeyMap();
    EXPECT_EQ(ReadKeyMap(c.text, map), std::optional<std::string>(c.problem)) << c.text;
    // The last case matters most here: its next=KEY_F15 is good before prev=KEY_F15 fails, and
    // even that first entry must not reach the map.
    EXPECT_EQ(map, DefaultKeyMap()) << c.text;
  }
}

// The kernel's header gives BTN_0 and BTN_MISC the same code, so this also fixes which of the two
// names comes back.
TEST(KeyMapTest, KeysAreNamedAsTheKernelNamesThem) {
  EXPECT_EQ(KeyName(KEY_F15), "KEY_F15");
  EXPECT_EQ(KeyName(BTN_0), "BTN_0");
}

}  // namespace
}  // namespace varn
