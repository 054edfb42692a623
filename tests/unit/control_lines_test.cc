// The control socket's protocol, pure: each line's command or the error
// that answers it, and a client's bytes cut into lines with a bound.
#include "devices/control/control_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace varn {
namespace {

using enum OperatorCommand;
// The tail that both kinds of error reply share, so each error row below checks the reply's full
// text.
constexpr char kCommands[] = ": one of next, prev, first, blank, stop, status";

// Spaces, tabs and carriage returns around the word are dropped, but case and the whole word
// count: "Next", "nex" and "next please" are errors. An unknown line is echoed with its control
// bytes escaped, ESC as \x1b.
TEST(ControlLinesTest, EachWordIsItsCommandAndAnythingElseAnError) {
  const struct {
    // A std::string, so that the row with a NUL after "next" keeps all 5 bytes.
    std::string line;
    std::variant<OperatorCommand, std::string> parsed;
  } cases[] = {
      {"next", kNext},
      {"prev", kPrev},
      {"first", kFirst},
      {"blank", kBlank},
      {"stop", kStop},
      {"status", kStatus},
      {" \tnext \r", kNext},
      {"next\r\r", kNext},
      {"", std::string("error empty line") + kCommands},
      {" \r", std::string("error empty line") + kCommands},
      {"Next", std::string("error unknown command Next") + kCommands},
      {"next please", std::string("error unknown command next please") + kCommands},
      {"nex", std::string("error unknown command nex") + kCommands},
      {std::string("next\0", 5), std::string("error unknown command next\\x00") + kCommands},
      {"\x1b]0;title\x07", std::string("error unknown command \\x1b]0;title\\x07") + kCommands},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ParseControlLine(c.line), c.parsed);
  }
}

TEST(ControlLinesTest, BytesAreCutIntoLinesHoweverTheyCome) {
  ControlInput input;
  input.Append("ne");
  EXPECT_FALSE(input.HasWholeLine());
  EXPECT_EQ(input.TakeLine(), std::nullopt);
  // Ends the held "ne" and leaves three whole lines, the last of them empty, with "st" held as the
  // start of a fourth.
  input.Append("xt\nstatus\r\n\nst");
  EXPECT_TRUE(input.HasWholeLine());
  EXPECT_EQ(input.TakeLine(), "next");
  // Only the newline is cut off; the carriage return is left for ParseControlLine to drop.
  EXPECT_EQ(input.TakeLine(), "status\r");
  EXPECT_EQ(input.TakeLine(), "");
  EXPECT_EQ(input.TakeLine(), std::nullopt);
  EXPECT_TRUE(input.HasUnendedLine());
  input.Append("op\n");
  EXPECT_FALSE(input.HasUnendedLine());
  EXPECT_EQ(input.TakeLine(), "stop");
  EXPECT_FALSE(input.Overlong());
  EXPECT_FALSE(input.HasUnendedLine());
}

TEST(ControlLinesTest, ALineLongerThanTheBoundIsOverlongBeforeItsEnd) {
  ControlInput input;
  // Exactly the bound, with no newline, is still allowed; one byte more is not.
  input.Append(std::string(kMaxControlLine, 'x'));
  EXPECT_FALSE(input.Overlong());
  input.Append("x");
  EXPECT_TRUE(input.Overlong());
  // Whole lines before it are answered first; the bound counts from them.
  ControlInput after_lines;
  after_lines.Append("next\n" + std::string(kMaxControlLine, 'x'));
  EXPECT_FALSE(after_lines.Overlong());
  EXPECT_EQ(after_lines.TakeLine(), "next");
  // The unended bytes stay held, so the "y" below makes them kMaxControlLine + 1.
  EXPECT_EQ(after_lines.TakeLine(), std::nullopt);
  after_lines.Append("y");
  EXPECT_TRUE(after_lines.Overlong());
}

}  // namespace
}  // namespace varn
