// The key sequences terminfo gives for a terminal, and none for a terminal
// it does not know.
#include "devices/console/key_sequences.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "devices/core/escaped_bytes.h"

namespace varn {
namespace {

// Looks up terminals by name and checks the byte sequences their keys send against scan codes.
// Each list is gathered into a map by bytes, so its order does not matter. The second test covers
// names that give no entry.
TEST(TerminfoKeySequencesTest, ReadsTheEntryOfTheTerminal) {
  struct Case {
    const char* term;
    std::string bytes;
    std::uint8_t scan_code;
  };
  const Case cases[] = {
      {"xterm", "\x1bOA", kScanUp},      {"xterm", "\x1bOD", kScanLeft},
      {"xterm", "\x1b[3~", kScanDelete}, {"xterm", "\x1b[5~", kScanPageUp},
      {"xterm", "\x1bOP", 59},           {"xterm", "\x1b[24~", 134},
      {"linux", "\x1b[[A", 59},          {"linux", "\x1b[1~", kScanHome},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.term) + " " + EscapedBytes(c.bytes));
    std::map<std::string, int> scan_codes;
    for (const KeySequence& sequence : TerminfoKeySequences(c.term)) {
      scan_codes[sequence.bytes] = sequence.scan_code;
    }
    // A sequence that is missing reads as 0 here, so it fails the comparison instead of throwing.
    EXPECT_EQ(scan_codes[c.bytes], c.scan_code);
  }
}

TEST(TerminfoKeySequencesTest, NoEntryGivesNothingAndBreaksNothing) {
  const std::size_t xterm_keys = TerminfoKeySequences("xterm").size();
  EXPECT_GE(xterm_keys, 22u);
  EXPECT_TRUE(TerminfoKeySequences(nullptr).empty());
  EXPECT_TRUE(TerminfoKeySequences("").empty());
  EXPECT_TRUE(TerminfoKeySequences("no-such-terminal").empty());
  // The same count as before shows that the failed lookups did not disturb later ones.
  EXPECT_EQ(TerminfoKeySequences("xterm").size(), xterm_keys);
}

}  // namespace
}  // namespace varn
