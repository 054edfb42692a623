// What the child that reads terminfo and the locale answers, and the
// answer's way through the pipe.
#include "devices/console/terminal_facts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "devices/console/key_sequences.h"
#include "devices/console/terminfo_entry.h"

namespace varn {
namespace {

// The expected values come from direct calls in this process, so the test holds whatever terminal
// entries the machine has installed. An empty TERM and an unset one, the null pointer, are
// separate cases.
TEST(TerminalFactsTest, TheChildAnswersAsTerminfoDoesHere) {
  const char* const terms[] = {"xterm", "linux", "dumb", "no-such-terminal", "", nullptr};
  for (const char* term : terms) {
    SCOPED_TRACE(term == nullptr ? "(unset)" : term);
    const TerminalFacts facts = AskTerminalFacts(term);
    EXPECT_EQ(facts.addresses_cursor, TerminalAddressesCursor(term));
    EXPECT_EQ(facts.terminfo, TerminfoKeySequences(term));
  }
  // Two empty key lists would also compare equal above, so one known terminal must yield keys.
  EXPECT_FALSE(AskTerminalFacts("xterm").terminfo.empty());
}

TEST(TerminalFactsTest, TheChildReadsTheLocaleOfTheEnvironment) {
  const char* saved = std::getenv("LC_ALL");
  // The value is copied because setenv may overwrite or free the string that getenv returned.
  const std::string kept = saved == nullptr ? "" : saved;
  setenv("LC_ALL", "C.UTF-8", 1);
  EXPECT_TRUE(AskTerminalFacts("xterm").utf8);
  setenv("LC_ALL", "C", 1);
  EXPECT_FALSE(AskTerminalFacts("xterm").utf8);
  // An unset variable and an empty one both leave "" in the copy; the null pointer tells them
  // apart.
  if (saved == nullptr) {
    unsetenv("LC_ALL");
  } else {
    setenv("LC_ALL", kept.c_str(), 1);
  }
}

TEST(TerminalFactsTest, AnAnswerDecodesToWhatWasEncoded) {
  TerminalFacts facts;
  facts.utf8 = true;
  facts.addresses_cursor = false;
  // A length of 300 does not fit in one byte, and the last key begins with a NUL, so neither short
  // lengths nor NUL-terminated strings could carry this list.
  facts.terminfo = {{"\x1bOA", kScanUp},
                    {std::string(300, 'x'), FunctionKeyScanCode(12)},
                    {std::string("\0\1", 2), kScanEnd}};
  EXPECT_EQ(DecodeTerminalFacts(EncodeTerminalFacts(facts)), facts);
  EXPECT_EQ(DecodeTerminalFacts(EncodeTerminalFacts(TerminalFacts{})), TerminalFacts{});
}

TEST(TerminalFactsTest, APartOfAnAnswerIsNone) {
  TerminalFacts facts;
  facts.terminfo = {{"\x1b[A", kScanUp}};
  const std::string whole = EncodeTerminalFacts(facts);
  for (std::size_t size = 0; size < whole.size(); ++size) {
    if (size == 2) continue;  // the flags alone: an answer without keys
    EXPECT_EQ(DecodeTerminalFacts(whole.substr(0, size)), std::nullopt) << size;
  }
  // Both strings have the length of a valid answer without keys, so only the 'x' can make them
  // fail.
  EXPECT_EQ(DecodeTerminalFacts("x1"), std::nullopt);
  EXPECT_EQ(DecodeTerminalFacts("1x"), std::nullopt);
}

}  // namespace
}  // namespace varn
