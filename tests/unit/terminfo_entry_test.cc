// Which terminals get the drawn screen: those whose terminfo entry can
// address the cursor, and those terminfo does not know.
#include "devices/console/terminfo_entry.h"

#include <gtest/gtest.h>

namespace varn {
namespace {

TEST(TerminfoEntryTest, OnlyATerminalKnownToLackCursorAddressingIsPlain) {
  struct Case {
    const char* term;
    bool addresses_cursor;
  };
  const Case cases[] = {
      {"xterm", true}, {"linux", true}, {"screen", true},
      {"vt100", true}, {"dumb", false}, {"no-such-terminal", true},
      {"", true},      {nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term == nullptr ? "(unset)" : c.term);
    EXPECT_EQ(TerminalAddressesCursor(c.term), c.addresses_cursor);
  }
}

TEST(TerminfoEntryTest, ReadsOnlyAKnownEntry) {
  const char* cup = nullptr;
  EXPECT_TRUE(ReadTerminfoEntry("vt100", [&cup] { cup = TerminfoString("cup"); }));
  ASSERT_NE(cup, nullptr);
  EXPECT_FALSE(ReadTerminfoEntry("no-such-terminal", [] { ADD_FAILURE() << "called"; }));
  bool automatic_margins = false;
  ReadTerminfoEntry("dumb", [&] {
    automatic_margins = TerminfoFlag("am");
    EXPECT_EQ(TerminfoString("cup"), nullptr);
    EXPECT_EQ(TerminfoString("am"), nullptr);  // not a string capability
  });
  EXPECT_TRUE(automatic_margins);
}

}  // namespace
}  // namespace varn
