/*
 * Runs short scripts of output against a fresh screen model and compares the whole grid, the
 * output position, the bell count and the scroll count with what is expected. The scripts sit in
 * one table, and a parameterized test builds a screen of each case's size, runs the script on it
 * and then checks every cell. Two rules run through the table: the bottom row holds no text, so a
 * 10 x 4 screen has three text rows, and a full row leaves the position one column past the edge
 * until something more happens. A separate test covers sizes too small to be used as given.
 */
#include "devices/console/screen_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace varn {
namespace {

using namespace std::string_literals;

// The count must not be negative: the cast would turn it into a huge length.
std::string Repeat(int count, char byte) {
  return std::string(static_cast<std::size_t>(count), byte);
}

// Each byte is a Write of its own, so the rule that moves a whole string to the next row has
// nothing longer than one byte to judge. The view points at the loop variable and is good only
// during that call.
void WriteByteByByte(ScreenModel& screen, std::string_view bytes) {
  for (char byte : bytes) screen.Write(std::string_view(&byte, 1));
}

// The line end is a separate call, as it has to work with a row that the text has just filled: 80
// bytes and a LineEnd end on row 2, not row 3.
void WriteLine(ScreenModel& screen, std::string_view bytes) {
  screen.Write(bytes);
  screen.LineEnd();
}

// The defaults describe an untouched 80 x 25 screen with the position at home, so a case names
// only what its script changes.
struct ScreenCase {
  std::string name;
  int width = 80;
  int height = 25;
  std::function<void(ScreenModel&)> act;
  std::vector<std::string> rows;  // from row 1, padded with blanks; later rows all blank
  int row = 1;
  // May be width + 1, which stands for a full row whose wrap has not happened yet.
  int col = 1;
  std::uint64_t bells = 0;
  std::uint64_t scrolls = 0;
};

// Fills the three text rows of a 10 x 4 screen.
void FillTiny(ScreenModel& screen) {
  // No line end follows the third row, so the position stays at row 3, column 6. One more line end
  // from there scrolls.
  WriteLine(screen, "one");
  WriteLine(screen, "two");
  screen.Write("three");
}

// In the scripts \x1c, \x1d, \x1e and \x1f move right, left, up and down, \v goes home and \f also
// blanks. A move from a full row counts from its last column: on a 10-column row, left from
// position 11 lands on column 9.
std::vector<ScreenCase> Cases() {
  return {
      {.name = "ClearBlanksEverything",
       .act =
           [](ScreenModel& s) {
             // The position is at row 2, column 5 before Clear, so the default row and column of
             // this case show that Clear also goes home.
             WriteLine(s, "some text");
             s.Write("more");
             s.Clear();
           },
       .rows = {}},
      {.name = "EmptyLineAtColumnOne",
       .act = [](ScreenModel& s) { WriteLine(s, ""); },
       .rows = {},
       .row = 2},
      {.name = "EightyBytesByteByByteThenLineEndTakeOneRow",
       .act =
           [](ScreenModel& s) {
             // The 80th byte leaves the position at column 81 of row 1. LineEnd then moves to row
             // 2 once, and "n" goes to its first column.
             WriteByteByByte(s, Repeat(80, 'x'));
             s.LineEnd();
             s.Write("n");
           },
       .rows = {Repeat(80, 'x'), "n"},
       .row = 2,
       .col = 2},
      {.name = "EightyBytesAsOneStringThenLineEndTakeOneRow",
       .act = [](ScreenModel& s) { WriteLine(s, Repeat(80, 'x')); },
       .rows = {Repeat(80, 'x')},
       .row = 2},
      {.name = "EightyBytesLeaveTheOutputPositionPastTheRow",
       .act = [](ScreenModel& s) { s.Write(Repeat(80, 'x')); },
       .rows = {Repeat(80, 'x')},
       .col = 81},
      {.name = "EightyOneBytesByteByByte",
       .act =
           [](ScreenModel& s) {
             // The 81st byte takes the wrap itself and lands on row 2, so the LineEnd after it
             // goes on to row 3.
             WriteByteByByte(s, Repeat(80, 'x') + "y");
             s.LineEnd();
           },
       .rows = {Repeat(80, 'x'), "y"},
       .row = 3},
      {.name = "EightyOneBytesAsOneString",
       .act = [](ScreenModel& s) { WriteLine(s, Repeat(80, 'x') + "y"); },
       .rows = {Repeat(80, 'x'), "y"},
       .row = 3},
      {.name = "StringThatWouldEndBeyondTheRowStartsOnTheNext",
       .act =
           [](ScreenModel& s) {
             // From column 4, 78 bytes would end on column 81, one too far. The whole string
             // therefore moves to row 2 and leaves the rest of row 1 blank.
             s.Write("abc");
             s.Write(Repeat(78, 'x'));
           },
       .rows = {"abc", Repeat(78, 'x')},
       .row = 2,
       .col = 79},
      {.name = "StringThatEndsOnTheLastColumnStaysOnTheRow",
       .act =
           [](ScreenModel& s) {
             // One byte fewer than the case above: from column 4, 77 bytes end exactly on column
             // 80, so the string stays and fills the row.
             s.Write("abc");
             s.Write(Repeat(77, 'x'));
           },
       .rows = {"abc" + Repeat(77, 'x')},
       .col = 81},
      {.name = "LongStringAtColumnOneWrapsOnlyAtTheEdge",
       .act = [](ScreenModel& s) { s.Write(Repeat(170, 'x')); },
       .rows = {Repeat(80, 'x'), Repeat(80, 'x'), Repeat(10, 'x')},
       .row = 3,
       .col = 11},
      {.name = "LineEndOnLastTextRowScrollsAndBottomRowStaysBlank",
       .width = 10,
       .height = 4,
       .act =
           [](ScreenModel& s) {
             // The position is on row 3, the last text row of four, so the line end pushes "one"
             // off the top and row 4 stays blank.
             FillTiny(s);
             s.LineEnd();
             s.Write("four");
           },
       .rows = {"two", "three", "four"},
       .row = 3,
       .col = 5,
       .scrolls = 1},
      {.name = "FullLastTextRowThenLineEndScrollsOnce",
       .width = 10,
       .height = 4,
       .act =
           [](ScreenModel& s) {
             // The ten bytes fill row 3 and leave a wrap pending. The line end uses it up, giving
             // one scroll rather than one for the wrap and one for the line end.
             WriteLine(s, "one");
             WriteLine(s, "two");
             WriteLine(s, Repeat(10, 'x'));
           },
       .rows = {"two", Repeat(10, 'x'), ""},
       .row = 3,
       .scrolls = 1},
      {.name = "TabAtColumnOneWritesEightSpaces",
       .act = [](ScreenModel& s) { s.Write("\tX"); },
       .rows = {"        X"},
       .col = 10},
      {.name = "TabAtColumn73FillsTheRow",
       .act = [](ScreenModel& s) { s.Write(Repeat(72, 'a') + "\tb"); },
       .rows = {Repeat(72, 'a') + Repeat(8, ' '), "b"},
       .row = 2,
       .col = 2},
      {.name = "TabAtColumn80WritesOneSpace",
       .act =
           [](ScreenModel& s) {
             // The tab starts on column 80 and the next stop is column 81, so a single space fills
             // the row.
             s.Write(Repeat(79, 'a'));
             s.Write("\t");
           },
       .rows = {Repeat(79, 'a') + " "},
       .col = 81},
      {.name = "TabAfterAFullRowStartsTheNextRow",
       .act =
           [](ScreenModel& s) {
             // The position is past the edge, so the tab first moves to row 2. Its eight spaces
             // take columns 1 to 8, "b" takes column 9, and the position ends at 10.
             s.Write(Repeat(80, 'a'));
             WriteByteByByte(s, "\tb");
           },
       .rows = {Repeat(80, 'a'), "        b"},
       .row = 2,
       .col = 10},
      {.name = "TabOnANarrowScreenStopsAtTheEdge",
       .width = 12,
       .height = 4,
       .act = [](ScreenModel& s) { s.Write("abcdefghij\t"); },
       .rows = {"abcdefghij  "},
       .col = 13},
      {.name = "FormFeedMidMessageClearsAndGoesOnAtTheTop",
       .width = 10,
       .height = 4,
       .act =
           [](ScreenModel& s) {
             // The "ab" lands behind "three" and is blanked with all the rest. Only "cd", written
             // after the form feed, is left.
             FillTiny(s);
             s.Write("ab\fcd");
           },
       .rows = {"cd"},
       .col = 3},
      {.name = "VerticalTabGoesHomeWithoutBlanking",
       .width = 10,
       .height = 4,
       .act =
           [](ScreenModel& s) {
             // Only the cell under the "X" changes, so "one" becomes "Xne".
             FillTiny(s);
             s.Write("\vX");
           },
       .rows = {"Xne", "two", "three"},
       .col = 2},
      {.name = "RightFromLastColumnGoesToNextRow",
       .width = 10,
       .height = 4,
       .act = [](ScreenModel& s) { s.Write(Repeat(9, 'a') + "\x1c\x1cX"); },
       .rows = {Repeat(9, 'a'), " X"},
       .row = 2,
       .col = 3},
      {.name = "RightOnLastTextRowStaysAtLastColumn",
       .width = 10,
       .height = 4,
       .act =
           [](ScreenModel& s) {
             // Two downs reach row 3, the last text row. Nine bytes then leave the position on
             // column 10, where the three rights have nowhere to go, and "X" fills that column
             // without a scroll.
             s.Write("\x1f\x1f");
             s.Write(Repeat(9, 'a') + "\x1c\x1c\x1cX");
           },
       .rows = {"", "", Repeat(9, 'a') + "X"},
       .row = 3,
       .col = 11},
      {.name = "RightFromAFullRowMovesOnFromTheLastColumn",
       .width = 10,
       .height = 4,
       .act = [](ScreenModel& s) { s.Write(Repeat(10, 'a') + "\x1cX"); },
       .rows = {Repeat(10, 'a'), "X"},
       .row = 2,
       .col = 2},
      {.name = "LeftFromColumnOneGoesToTheRowAbove",
       .width = 10,
       .height = 4,
       .act =
           [](ScreenModel& s) {
             // The left starts at row 2, column 1 and lands on row 1, column 10. "X" fills that
             // column, which leaves the position at 11.
             WriteLine(s, "abc");
             s.Write("\x1dX");
           },
       .rows = {"abc      X"},
       .row = 1,
       .col = 11},
      {.name = "LeftAtHomeStays",
       .width = 10,
       .height = 4,
       .act = [](ScreenModel& s) { s.Write("\x1d\x1dX"); },
       .rows = {"X"},
       .col = 2},
      {.name = "LeftFromAFullRowLandsBeforeTheLastColumn",
       .width = 10,
       .height = 4,
       .act = [](ScreenModel& s) { s.Write(Repeat(10, 'a') + "\x1dX"); },
       .rows = {Repeat(8, 'a') + "Xa"},
       .col = 10},
      {.name = "UpOnFirstRowStays",
       .width = 10,
       .height = 4,
       .act = [](ScreenModel& s) { s.Write("ab\x1e\x1eX"); },
       .rows = {"abX"},
       .col = 4},
      {.name = "UpKeepsTheColumn",
       .width = 10,
       .height = 4,
       .act =
           [](ScreenModel& s) {
             // The empty line puts "ab" on row 2, with the position at column 3. Up keeps that
             // column, so "X" appears above the blank after "ab".
             WriteLine(s, "");
             s.Write("ab\x1eX");
           },
       .rows = {"  X", "ab"},
       .col = 4},
      {.name = "DownOnLastTextRowStaysWithoutScrolling",
       .width = 10,
       .height = 4,
       .act =
           [](ScreenModel& s) {
             // The literal is split because "b" is a hex digit and would be read as part of the
             // escape before it. Two of the four downs reach row 3, and the other two do nothing.
             s.Write(
                 "a\x1f\x1f\x1f\x1f"
                 "b");
           },
       .rows = {"a", "", " b"},
       .row = 3,
       .col = 3},
      {.name = "BellRingsAndWritesNothing",
       .width = 10,
       .height = 4,
       .act = [](ScreenModel& s) { s.Write("a\ab\a"); },
       .rows = {"ab"},
       .col = 3,
       .bells = 2},
      {.name = "EscapeBackspaceAndOtherBytesAreGlyphs",
       .width = 10,
       .height = 4,
       .act = [](ScreenModel& s) { s.Write("\x1b[2J\b\x00\x7f\xff"s); },
       .rows = {"\x1b[2J\b\x00\x7f\xff"s},
       .col = 9},
      {.name = "CarriageReturnInAMessageIsALineEnd",
       .width = 10,
       .height = 4,
       .act = [](ScreenModel& s) { s.Write("ab\rcd\nef"); },
       .rows = {"ab", "cd", "ef"},
       .row = 3,
       .col = 3},
      {.name = "TeletypeReturnsAndFeedsSeparately",
       .width = 10,
       .height = 4,
       .act = [](ScreenModel& s) { s.Teletype("ab\ncd\rX\r\nSTOP"); },
       .rows = {"ab", "X cd", "STOP"},
       .row = 3,
       .col = 5},
      {.name = "TeletypeScrollsAndWrapsAndRings",
       .width = 10,
       .height = 4,
       .act =
           [](ScreenModel& s) {
             // CR LF on row 3 scrolls once. Ten of the twelve bytes fill the row and the eleventh
             // scrolls again, so "three" ends on row 1. Teletype writes the tab and the form feed
             // as glyphs, which puts the position at column 5.
             FillTiny(s);
             s.Teletype("\r\n\a" + Repeat(12, 'r') + "\t\f");
           },
       .rows = {"three", Repeat(10, 'r'), "rr\t\f"},
       .row = 3,
       .col = 5,
       .bells = 1,
       .scrolls = 2},
  };
}

class ScreenModelTest : public testing::TestWithParam<ScreenCase> {};

TEST_P(ScreenModelTest, ShowsTheExpectedCellsAndPosition) {
  const ScreenCase& c = GetParam();
  ScreenModel screen(c.width, c.height);
  c.act(screen);
  for (int row = 1; row <= c.height; ++row) {
    // Rows count from 1 and the list from 0. A row past the end of the list is expected to be
    // blank.
    std::string expected = row <= static_cast<int>(c.rows.size()) ? c.rows[row - 1] : "";
    // Pads with blanks, but would also cut a longer text, so the rows in the table must fit the
    // width.
    expected.resize(static_cast<std::size_t>(c.width), ' ');
    EXPECT_EQ(screen.RowText(row), expected) << "row " << row;
    for (int col = 1; col <= c.width; ++col) {
      // ASSERT stops at the first wrong attribute. EXPECT could report 2000 of them on an 80 x 25
      // screen.
      ASSERT_EQ(screen.cell(row, col).attr, 0x07) << "row " << row << " col " << col;
    }
  }
  EXPECT_EQ(screen.cursor_row(), c.row);
  EXPECT_EQ(screen.cursor_col(), c.col);
  EXPECT_EQ(screen.bells(), c.bells);
  EXPECT_EQ(screen.scrolls(), c.scrolls);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScreenModelTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<ScreenCase>& info) {
                           // GoogleTest needs these names to be unique and made of letters, digits
                           // and underscores.
                           return info.param.name;
                         });

TEST(ScreenModelSizeTest, TooSmallSizesGetATextAreaAndABottomRow) {
  // Width 0 is raised to 1 and height 1 to 2, which leaves a single text row of one cell above the
  // bottom row.
  ScreenModel screen(0, 1);
  EXPECT_EQ(screen.width(), 1);
  EXPECT_EQ(screen.height(), 2);
  // "a" fills the only text row. "b" needs another, so the screen scrolls once and "b" takes the
  // place of "a".
  screen.Write("ab");
  EXPECT_EQ(screen.RowText(1), "b");
  EXPECT_EQ(screen.RowText(2), " ");
  EXPECT_EQ(screen.scrolls(), 1u);
}

}  // namespace
}  // namespace varn
