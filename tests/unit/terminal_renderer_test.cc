/*
 * Changes a ScreenModel, passes the bytes that TerminalRenderer returns for it to an emulated
 * terminal, VtScreen, and compares the two pictures. The scenarios check the picture after every
 * frame, while the fixture tests mostly limit how many bytes an update may cost. The usual order
 * is TakeOver, then Update after each group of model changes, then Restore. Bytes from the
 * renderer must reach the emulated terminal before the next call, because an update sends only
 * what differs from the picture already sent.
 */
#include "devices/console/terminal_renderer.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "devices/console/screen_model.h"
#include "vt_screen.h"

namespace varn {
namespace {

using namespace std::string_literals;

// The mismatch helpers return a description, empty when all agrees, so a failure prints what
// differs instead of a bare false.
void ExpectShows(const VtScreen& vt, const ScreenModel& model) {
  EXPECT_EQ(ModelMismatch(vt, model), "");
}

void ExpectTakenOver(const VtScreen& vt) { EXPECT_EQ(TakeOverMismatch(vt), ""); }

void ExpectRestored(const VtScreen& vt, const ScreenModel& model) {
  EXPECT_EQ(RestoreMismatch(vt, model), "");
}

using Step = std::function<void(ScreenModel&)>;

// A step runs long after the call that built it, so it captures its bytes by value.
Step Write(std::string bytes) {
  return [bytes](ScreenModel& m) { m.Write(bytes); };
}
Step Line(std::string bytes) {
  return [bytes](ScreenModel& m) {
    m.Write(bytes);
    m.LineEnd();
  };
}
// Makes one model write per byte, but all within one frame: the renderer sees only the state after
// the last byte, with any wraps and scrolls already done.
Step ByteByByte(std::string bytes) {
  return [bytes](ScreenModel& m) {
    for (char byte : bytes) m.Write(std::string_view(&byte, 1));
  };
}
Step Teletype(std::string bytes) {
  return [bytes](ScreenModel& m) { m.Teletype(bytes); };
}
// Joins several steps into one frame, with no renderer update between them.
Step Steps(std::vector<Step> steps) {
  return [steps](ScreenModel& m) {
    for (const Step& step : steps) step(m);
  };
}

std::string Repeat(int count, char byte) {
  return std::string(static_cast<std::size_t>(count), byte);
}

struct Scenario {
  std::string name;
  int width;
  int height;
  std::vector<Step> frames;  // the model's changes between two updates
};

// Changes that reach every part of the model, from a fixed seed.
std::vector<Step> RandomFrames(unsigned seed, int count) {
  // The standard fixes the output of this generator, and the plain remainders below avoid library
  // distributions, whose results may differ between platforms. A failing frame number can
  // therefore be reproduced.
  std::mt19937 random(seed);
  // The s suffix keeps the full length. As a plain C string the alphabet would end at its \x00 and
  // lose the four high bytes after it.
  const std::string alphabet = "abcdXYZ  .-\t\a\n\r\v\x1c\x1d\x1e\x1f\x1b\b\x00\x80\xb0\xdb\xff"s;
  std::vector<Step> frames;
  for (int i = 0; i < count; ++i) {
    std::vector<Step> steps;
    // A frame has one to three steps, and each draws 0 to 15 bytes, so empty writes occur too.
    for (unsigned op = random() % 3 + 1; op > 0; --op) {
      std::string bytes;
      for (unsigned n = random() % 16; n > 0; --n)
        bytes.push_back(alphabet[random() % alphabet.size()]);
      // Of 40 equal chances one is a form feed, two are teletype writes, three are line ends,
      // which ignore the drawn bytes, and the other 34 are plain writes.
      switch (random() % 40) {
        case 0:
          steps.push_back(Write("\f"));
          break;
        case 1:
        case 2:
          steps.push_back(Teletype(bytes));
          break;
        case 3:
        case 4:
        case 5:
          steps.push_back([](ScreenModel& m) { m.LineEnd(); });
          break;
        default:
          steps.push_back(Write(bytes));
      }
    }
    frames.push_back(Steps(steps));
  }
  return frames;
}

// Returns 253 bytes. On the scenario's 16-column screen they take 15 full rows and 13 cells of
// another, so a second copy cannot fit in 20 rows and must scroll.
std::string EveryGlyph() {
  std::string bytes;
  for (int byte = 0; byte < 256; ++byte) {
    // The only bytes a teletype write does not put in a cell.
    if (byte != '\a' && byte != '\n' && byte != '\r') bytes.push_back(static_cast<char>(byte));
  }
  return bytes;
}

// The bottom row of a screen lies outside the text area. In EndsOnAFullLastTextRow, height 4, two
// line ends and ten letters therefore fill row 3, the last one for text.
std::vector<Scenario> Scenarios() {
  return {
      {"Banner",
       80,
       25,
       {Line("Opening File <MSG.TXT>"), Line(""),
        Steps({Line("Hit <ANY KEY> to index through messages"), Line("<ESC> to Exit")}),
        Steps({ByteByByte("A first message"), Line("")}),
        Steps({ByteByByte(Repeat(80, 'm')), Line("")}),
        Steps({Teletype("\r\n\r\nSTOP in module VARN     at address 1A2B:0042\r\n")})}},
      {"WrapsByteByByte",
       10,
       5,
       {ByteByByte(Repeat(37, 'w')), Line(""), ByteByByte(Repeat(10, 'x'))}},
      {"ScrollsOneLineAFrame", 10, 6,
       [] {
         std::vector<Step> frames;
         for (int i = 0; i < 20; ++i) frames.push_back(Line("line " + std::to_string(i)));
         return frames;
       }()},
      {"EchoWrapsAtTheBottomMidFrame", 10, 5,
       [] {
         // The 200 letters are cut into pieces of 7 and 23 in turn, 30 for each pair of frames.
         // After six pairs and one more 7, substr shortens the final piece to the 13 that remain.
         std::vector<Step> frames = {Line("1"), Line("2"), Line("3")};
         std::string text;
         for (int i = 0; i < 200; ++i) text.push_back(static_cast<char>('a' + i % 26));
         // Fewer bytes than a row, then more than two rows, in each frame.
         for (std::size_t at = 0, size = 7; at < text.size(); at += size, size = 30 - size)
           frames.push_back(ByteByByte(text.substr(at, size)));
         return frames;
       }()},
      {"ScrollsSeveralLinesAFrame",
       10,
       6,
       {Steps({Line("1"), Line("2"), Line("3"), Line("4")}),
        Steps({Line("5"), Line("6"), Line("7")}),
        Steps({Line("8"), Line("9"), Line("10"), Line("11"), Line("12"), Line("13"), Line("14")}),
        Steps({Line("a long line"), Line("b"), Line("")})}},
      {"FormFeedMidText",
       10,
       5,
       {Steps({Line("one"), Line("two"), Line("three")}), Write("ab\fcd"), Write("\f"),
        Steps({Line("x"), Write("y\fz")})}},
      {"ClearAfterText",
       12,
       5,
       {Steps({Line(Repeat(12, 'q')), Line("qq")}), [](ScreenModel& m) { m.Clear(); }}},
      {"EveryGlyph", 16, 20, {Teletype(EveryGlyph()), Teletype("\r\n" + EveryGlyph())}},
      {"ControlsInsideAMessageShowAsGlyphs",
       20,
       4,
       {Write("\x1b[2J\x1b]0;x\a\x1b[H\x1b"
              "c\b\x1b[?25h"),
        Write(Repeat(40, '\x1b'))}},
      {"EndsOnAFullRow", 10, 4, {Write(Repeat(10, 'f'))}},
      {"EndsOnAFullLastTextRow", 10, 4, {Steps({Line("1"), Line("2"), Write(Repeat(10, 'f'))})}},
      {"CursorMoves",
       10,
       5,
       {Write("abcdefghij"), Write("\x1d\x1d\x1dX"), Write("\x1e\x1f\x1fY"), Write("\x1c\x1cZ"),
        Write("\vQ\x1f\x1f\x1f"
              "R"),
        Write("\x1d\x1d\x1d\x1d\x1d\x1d\x1d\x1dS")}},
      {"TwoRowScreen", 10, 2, {Line("one"), Write("two"), Line("three"), Write(Repeat(25, 't'))}},
      {"RandomSmall", 5, 3, RandomFrames(7, 150)},
      {"RandomMedium", 12, 6, RandomFrames(11, 300)},
  };
}

class TerminalRendererScenarioTest : public testing::TestWithParam<Scenario> {};

// The renderer learns utf8 but not onlcr, which only the terminal gets. Its output must therefore
// work whether or not a line feed also returns the cursor to the first column.
TEST_P(TerminalRendererScenarioTest, TerminalShowsTheModelAfterEveryFrame) {
  const Scenario& scenario = GetParam();
  for (bool utf8 : {true, false}) {
    for (bool onlcr : {false, true}) {
      SCOPED_TRACE(testing::Message() << "utf8 " << utf8 << " onlcr " << onlcr);
      ScreenModel model(scenario.width, scenario.height);
      TerminalRenderer renderer(utf8);
      VtScreen vt(scenario.width, scenario.height, utf8, onlcr);
      model.Clear();
      vt.Apply(renderer.TakeOver(model));
      ExpectTakenOver(vt);
      ExpectShows(vt, model);
      for (std::size_t i = 0; i < scenario.frames.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        scenario.frames[i](model);
        vt.Apply(renderer.Update(model));
        ExpectShows(vt, model);
        ExpectTakenOver(vt);
        // Later frames build on this one and would mostly repeat the same mismatch. The return
        // also skips the remaining flag combinations.
        if (HasFailure()) return;
      }
      vt.Apply(renderer.Restore(model));
      ExpectShows(vt, model);
      ExpectRestored(vt, model);
    }
  }
}

// The scenario's name becomes part of the test name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Scenarios, TerminalRendererScenarioTest, testing::ValuesIn(Scenarios()),
                         [](const testing::TestParamInfo<Scenario>& info) {
                           return info.param.name;
                         });

// A terminal at 80 x 25 showing the banner and prompts.
class TerminalRendererTest : public testing::Test {
 protected:
  // The renderer and the emulated terminal must agree on UTF-8. The update at the end sends the
  // banner, so each test starts with nothing pending and measures only its own changes.
  TerminalRendererTest() : model_(80, 25), renderer_(true), vt_(80, 25, true, false) {
    model_.Clear();
    vt_.Apply(renderer_.TakeOver(model_));
    for (const char* line : {"Opening File <MSG.TXT>", "",
                             "Hit <ANY KEY> to index through messages", "<ESC> to Exit"}) {
      model_.Write(line);
      model_.LineEnd();
    }
    vt_.Apply(renderer_.Update(model_));
  }

  // Returns the bytes so that a test can measure them, after applying them and checking the
  // picture. Tests that call the renderer directly bypass both.
  std::string Update() {
    std::string out = renderer_.Update(model_);
    vt_.Apply(out);
    ExpectShows(vt_, model_);
    return out;
  }

  // Rows are 77 or 78 characters long, 70 letters plus the label and two blanks, so none wraps at
  // 80. The last one gets no line end, which leaves the cursor in row 24 and the next line end due
  // to scroll.
  void FillTextArea() {
    for (int row = 1; row <= 24; ++row) {
      model_.Write(Repeat(70, static_cast<char>('a' + row % 26)) + "row " + std::to_string(row) +
                   "  ");
      if (row < 24) model_.LineEnd();
    }
    Update();
  }

  ScreenModel model_;
  TerminalRenderer renderer_;
  VtScreen vt_;
};

TEST_F(TerminalRendererTest, NothingChangedSendsNothing) {
  EXPECT_EQ(renderer_.Update(model_), "");
  model_.Write("x");
  Update();
  EXPECT_EQ(renderer_.Update(model_), "");
}

// The first byte may need a cursor move before it. The second follows directly where the
// terminal's cursor already stands, so it must cost exactly one byte.
TEST_F(TerminalRendererTest, OneMoreByteCostsAFewBytes) {
  model_.Write("x");
  EXPECT_LT(Update().size(), 12u);
  model_.Write("y");
  EXPECT_EQ(Update(), "y");
}

// The characters run from '!' to 'z' without a blank, and 400 of them fill five rows of 80.
TEST_F(TerminalRendererTest, LongPrintableRunCostsAboutOneBytePerByte) {
  std::string text;
  for (int i = 0; i < 400; ++i) text.push_back(static_cast<char>('!' + i % 90));
  for (char byte : text) model_.Write(std::string_view(&byte, 1));
  EXPECT_LE(Update().size(), text.size() + 20);
}

// A long message echoed at 9600 baud: the console draws a frame about every
// 29 bytes, so the bottom row of the text area wraps and scrolls mid-frame.
TEST_F(TerminalRendererTest, EchoAtALinePaceCostsLittleMoreThanTheText) {
  struct Case {
    const char* name;
    int first_byte;
    int byte_count;
    double bytes_per_byte;  // at most, on the terminal
  };
  // The limits allow a tenth over the text itself: one byte for a printable character, at most
  // three in UTF-8 for a glyph.
  for (const Case& c : {Case{"printable", ' ', 95, 1.1}, Case{"cp437 glyphs", 128, 128, 3.3}}) {
    SCOPED_TRACE(c.name);
    std::string message;
    for (int i = 0; i < 4000; ++i)
      message.push_back(static_cast<char>(c.first_byte + i % c.byte_count));
    model_.Clear();
    // The 21 line ends put the cursor in row 22. The message needs 50 rows of 80, three fit down
    // to row 24, and the other 47 must scroll, hence the check for more than 40.
    for (int row = 1; row < 22; ++row) model_.LineEnd();
    Update();
    const std::uint64_t scrolls_before = model_.scrolls();
    std::size_t sent = 0;
    for (std::size_t at = 0; at < message.size(); at += 29) {
      for (char byte : message.substr(at, 29)) model_.Write(std::string_view(&byte, 1));
      sent += Update().size();
    }
    EXPECT_GT(model_.scrolls() - scrolls_before, 40u);
    EXPECT_LE(static_cast<double>(sent), c.bytes_per_byte * static_cast<double>(message.size()));
  }
}

// The new text is 16 bytes, which leaves 24 for scrolling and cursor moves; redrawing the rows
// would take well over a thousand. Row 25 must stay blank, so the scroll may not carry text into
// it.
TEST_F(TerminalRendererTest, ScrollingTheFullTextAreaSendsLineFeedsNotRows) {
  FillTextArea();
  model_.LineEnd();
  model_.Write("a new bottom row");
  std::string out = Update();
  EXPECT_LE(out.size(), 40u);
  EXPECT_NE(out.find('\n'), std::string::npos);
  EXPECT_EQ(vt_.RowGlyphs(25), Repeat(80, ' '));
}

TEST_F(TerminalRendererTest, ScrollingSeveralRowsInOneFrame) {
  FillTextArea();
  // Three line ends fall into one frame, and the first new row stays blank.
  for (const char* line : {"", "first", "second"}) {
    model_.LineEnd();
    model_.Write(line);
  }
  EXPECT_LE(Update().size(), 40u);
}

TEST_F(TerminalRendererTest, ClearingAFullScreenIsCheap) {
  FillTextArea();
  model_.Write("\fab");
  EXPECT_LE(Update().size(), 12u);
}

// The two writes make 80 blanks, a full row's width. The update must erase with ESC [ K, which
// clears from the cursor to the end of the row, instead of sending blanks.
TEST_F(TerminalRendererTest, ShorterRowErasesTheRest) {
  FillTextArea();
  model_.Write("\v");
  model_.Write(Repeat(10, ' '));
  model_.Write(Repeat(70, ' '));
  std::string out = Update();
  EXPECT_NE(out.find("\x1b[K"), std::string::npos);
  EXPECT_LE(out.size(), 12u);
}

// A bell leaves no trace in the cells, so comparing pictures cannot show whether it was sent. The
// second update proves that bells already rung are not repeated.
TEST_F(TerminalRendererTest, EachBellRingsOnce) {
  model_.Write("\a\a\a");
  EXPECT_EQ(Update(), "\a\a\a");
  EXPECT_EQ(Update(), "");
}

TEST_F(TerminalRendererTest, RedrawRepairsADisturbedTerminal) {
  model_.Write("some text");
  Update();
  // What a resize or another program may leave behind.
  vt_.Apply("\x1b[?7h\x1b[r\x1b[0m\x1b[?25h\x1b[3;5Hjunk\x1b[K\x1b[25H#####");
  // The bytes above went to the terminal without the renderer's knowledge: they turn autowrap on,
  // reset the margins, show the cursor and leave stray text. Update would find nothing to send,
  // since the model has not changed.
  vt_.Apply(renderer_.Redraw(model_));
  ExpectShows(vt_, model_);
  ExpectTakenOver(vt_);
  model_.Write("!");
  // A small update here shows that the redraw also left the renderer's record in step with the
  // terminal.
  EXPECT_LT(Update().size(), 12u);
}

// A separate terminal is needed because the fixture's own has already been taken over. A first
// Update must do the work of TakeOver as well.
TEST_F(TerminalRendererTest, UpdateWithoutTakeOverDrawsEverything) {
  TerminalRenderer fresh(true);
  VtScreen vt(80, 25, true, false);
  vt.Apply(fresh.Update(model_));
  ExpectShows(vt, model_);
  ExpectTakenOver(vt);
}

// With no terminal taken over there is nothing to undo, and stray control bytes would disturb a
// screen that was never drawn on.
TEST_F(TerminalRendererTest, RestoreWithoutTakeOverSendsNothing) {
  TerminalRenderer fresh(true);
  EXPECT_EQ(fresh.Restore(model_), "");
}

}  // namespace
}  // namespace varn
