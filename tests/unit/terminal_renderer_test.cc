#include "devices/console/terminal_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "devices/console/cp437.h"
#include "devices/console/screen_model.h"

namespace varn {
namespace {

using namespace std::string_literals;

// Just enough of a VT/xterm terminal to apply the renderer's bytes to a
// grid: cursor moves, CR/LF/BS in a scroll region, erasing, SGR 0/37/40,
// DEC modes 7 and 25, deferred wrap, UTF-8. Anything else is recorded as an
// error, so a byte the renderer did not mean as a control shows up.
struct VtScreen {
  struct Cell {
    std::string glyph = "#";  // what the terminal showed before the program
    int fg = -1;              // -1: the terminal's default
    int bg = -1;
  };

  VtScreen(int width, int height, bool utf8, bool onlcr)
      : width(width),
        height(height),
        utf8(utf8),
        onlcr(onlcr),
        cells(static_cast<std::size_t>(width * height)),
        bottom(height) {}

  Cell& At(int r, int c) { return cells[static_cast<std::size_t>((r - 1) * width + (c - 1))]; }
  const Cell& At(int r, int c) const {
    return cells[static_cast<std::size_t>((r - 1) * width + (c - 1))];
  }

  void Apply(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      auto byte = static_cast<unsigned char>(bytes[i]);
      if (byte == 0x1b) {
        i = Escape(bytes, i);
      } else if (byte < 0x20 || byte == 0x7f) {
        Control(byte);
        ++i;
      } else if (byte < 0x80) {
        Print(std::string(1, static_cast<char>(byte)));
        ++i;
      } else {
        i = Utf8(bytes, i);
      }
    }
  }

  void Control(unsigned char byte) {
    switch (byte) {
      case '\r':
        col = 1;
        pending_wrap = false;
        break;
      case '\n':
        LineFeed();
        if (onlcr) col = 1;
        break;
      case '\b':
        col = std::max(col - 1, 1);
        pending_wrap = false;
        break;
      case '\a':
        ++bells;
        break;
      default:
        errors.push_back("control byte " + std::to_string(byte));
    }
  }

  std::size_t Utf8(std::string_view bytes, std::size_t i) {
    auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t size = (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : 0;
    if (!utf8 || size == 0 || i + size > bytes.size()) {
      errors.push_back("byte " + std::to_string(lead) + " outside UTF-8 text");
      return i + 1;
    }
    long code_point = lead & (size == 2 ? 0x1F : 0x0F);
    for (std::size_t k = 1; k < size; ++k) {
      code_point = (code_point << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
    }
    if (code_point < 0xA0) errors.push_back("C1 control " + std::to_string(code_point));
    Print(std::string(bytes.substr(i, size)));
    return i + size;
  }

  std::size_t Escape(std::string_view bytes, std::size_t i) {
    std::size_t j = i + 1;
    if (j >= bytes.size() || bytes[j] != '[') {
      errors.push_back("escape not followed by [");
      return i + 1;
    }
    ++j;
    bool dec_private = j < bytes.size() && bytes[j] == '?';
    if (dec_private) ++j;
    std::vector<int> params;
    std::string number;
    bool any_param = false;
    while (j < bytes.size() &&
           (std::isdigit(static_cast<unsigned char>(bytes[j])) || bytes[j] == ';')) {
      any_param = true;
      if (bytes[j] == ';') {
        params.push_back(number.empty() ? 0 : std::stoi(number));
        number.clear();
      } else {
        number.push_back(bytes[j]);
      }
      ++j;
    }
    if (any_param) params.push_back(number.empty() ? 0 : std::stoi(number));
    if (j >= bytes.size()) {
      errors.push_back("unfinished control sequence");
      return j;
    }
    Sequence(dec_private, params, bytes[j]);
    return j + 1;
  }

  void Sequence(bool dec_private, const std::vector<int>& params, char final_byte) {
    auto param = [&params](std::size_t index, int fallback) {
      return index < params.size() && params[index] != 0 ? params[index] : fallback;
    };
    if (dec_private) {
      int mode = param(0, 0);
      bool set = final_byte == 'h';
      if ((final_byte == 'h' || final_byte == 'l') && mode == 7) {
        autowrap = set;
      } else if ((final_byte == 'h' || final_byte == 'l') && mode == 25) {
        cursor_visible = set;
      } else {
        errors.push_back(std::string("unknown DEC mode sequence ") + final_byte);
      }
      return;
    }
    // Moves and erases end a pending wrap; colours leave it.
    if (final_byte != 'm') pending_wrap = false;
    switch (final_byte) {
      case 'H':
        row = std::clamp(param(0, 1), 1, height);
        col = std::clamp(param(1, 1), 1, width);
        break;
      case 'A':
        row = std::max(row - param(0, 1), row >= top ? top : 1);
        break;
      case 'B':
        row = std::min(row + param(0, 1), row <= bottom ? bottom : height);
        break;
      case 'C':
        col = std::min(col + param(0, 1), width);
        break;
      case 'D':
        col = std::max(col - param(0, 1), 1);
        break;
      case 'J':
        if (param(0, 0) != 2) errors.push_back("partial erase of the display");
        for (Cell& cell : cells) cell = Blank();
        break;
      case 'K':
        if (param(0, 0) != 0) errors.push_back("erase of more than the rest of the row");
        for (int c = col; c <= width; ++c) At(row, c) = Blank();
        break;
      case 'm':
        for (std::size_t k = 0; k < std::max<std::size_t>(params.size(), 1); ++k) {
          int value = param(k, 0);
          if (value == 0) {
            fg = bg = -1;
          } else if (value == 37) {
            fg = 37;
          } else if (value == 40) {
            bg = 40;
          } else {
            errors.push_back("unknown SGR " + std::to_string(value));
          }
        }
        break;
      case 'r': {
        int new_top = param(0, 1);
        int new_bottom = param(1, height);
        // As xterm: an invalid region is ignored.
        if (new_top < new_bottom && new_bottom <= height) {
          top = new_top;
          bottom = new_bottom;
          row = col = 1;
        }
        break;
      }
      default:
        errors.push_back(std::string("unknown control sequence ") + final_byte);
    }
  }

  Cell Blank() const { return Cell{" ", fg, bg}; }

  void Print(std::string glyph) {
    if (pending_wrap && autowrap) {
      col = 1;
      LineFeed();
    }
    At(row, col) = Cell{std::move(glyph), fg, bg};
    if (col < width) {
      ++col;
    } else {
      pending_wrap = autowrap;
    }
  }

  void LineFeed() {
    pending_wrap = false;
    if (row == bottom) {
      for (int r = top; r < bottom; ++r) {
        for (int c = 1; c <= width; ++c) At(r, c) = At(r + 1, c);
      }
      for (int c = 1; c <= width; ++c) At(bottom, c) = Blank();
    } else if (row < height) {
      ++row;
    }
  }

  std::string RowGlyphs(int r) const {
    std::string glyphs;
    for (int c = 1; c <= width; ++c) glyphs += At(r, c).glyph;
    return glyphs;
  }

  int width;
  int height;
  bool utf8;
  bool onlcr;  // the tty turns LF into CR LF
  std::vector<Cell> cells;
  int row = 1;
  int col = 1;
  bool pending_wrap = false;
  bool autowrap = true;
  bool cursor_visible = true;
  int top = 1;
  int bottom;
  int fg = -1;
  int bg = -1;
  std::uint64_t bells = 0;
  std::vector<std::string> errors;
};

std::string Glyph(std::uint8_t byte, bool utf8) {
  return utf8 ? std::string(Cp437Utf8(byte)) : std::string(1, Cp437Ascii(byte));
}

std::string ModelGlyphs(const ScreenModel& model, int row, bool utf8) {
  std::string glyphs;
  for (int col = 1; col <= model.width(); ++col) glyphs += Glyph(model.cell(row, col).byte, utf8);
  return glyphs;
}

// The terminal shows every cell of the model, light grey on black.
void ExpectShows(const VtScreen& vt, const ScreenModel& model) {
  EXPECT_TRUE(vt.errors.empty()) << vt.errors.front();
  for (int row = 1; row <= model.height(); ++row) {
    EXPECT_EQ(vt.RowGlyphs(row), ModelGlyphs(model, row, vt.utf8)) << "row " << row;
    for (int col = 1; col <= model.width(); ++col) {
      const VtScreen::Cell& cell = vt.At(row, col);
      ASSERT_TRUE(cell.fg == 37 && cell.bg == 40) << "colours at row " << row << " col " << col;
    }
  }
  EXPECT_EQ(vt.bells, model.bells());
}

void ExpectTakenOver(const VtScreen& vt) {
  EXPECT_FALSE(vt.autowrap);
  EXPECT_FALSE(vt.cursor_visible);
  EXPECT_EQ(vt.top, 1);
  EXPECT_EQ(vt.bottom, vt.height >= 3 ? vt.height - 1 : vt.height);
}

void ExpectRestored(const VtScreen& vt, const ScreenModel& model) {
  EXPECT_TRUE(vt.autowrap);
  EXPECT_TRUE(vt.cursor_visible);
  EXPECT_EQ(vt.top, 1);
  EXPECT_EQ(vt.bottom, vt.height);
  EXPECT_EQ(vt.fg, -1);
  EXPECT_EQ(vt.bg, -1);
  EXPECT_EQ(vt.row, model.cursor_row());
  if (model.cursor_col() <= model.width()) {
    EXPECT_EQ(vt.col, model.cursor_col());
    EXPECT_FALSE(vt.pending_wrap);
  } else {
    EXPECT_EQ(vt.col, model.width());
    EXPECT_TRUE(vt.pending_wrap);
  }
}

using Step = std::function<void(ScreenModel&)>;

Step Write(std::string bytes) {
  return [bytes](ScreenModel& m) { m.Write(bytes); };
}
Step Line(std::string bytes) {
  return [bytes](ScreenModel& m) {
    m.Write(bytes);
    m.LineEnd();
  };
}
Step ByteByByte(std::string bytes) {
  return [bytes](ScreenModel& m) {
    for (char byte : bytes) m.Write(std::string_view(&byte, 1));
  };
}
Step Teletype(std::string bytes) {
  return [bytes](ScreenModel& m) { m.Teletype(bytes); };
}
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
  std::mt19937 random(seed);
  const std::string alphabet = "abcdXYZ  .-\t\a\n\r\v\x1c\x1d\x1e\x1f\x1b\b\x00\x80\xb0\xdb\xff"s;
  std::vector<Step> frames;
  for (int i = 0; i < count; ++i) {
    std::vector<Step> steps;
    for (unsigned op = random() % 3 + 1; op > 0; --op) {
      std::string bytes;
      for (unsigned n = random() % 16; n > 0; --n)
        bytes.push_back(alphabet[random() % alphabet.size()]);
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

std::string EveryGlyph() {
  std::string bytes;
  for (int byte = 0; byte < 256; ++byte) {
    // The only bytes a teletype write does not put in a cell.
    if (byte != '\a' && byte != '\n' && byte != '\r') bytes.push_back(static_cast<char>(byte));
  }
  return bytes;
}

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
        if (HasFailure()) return;
      }
      vt.Apply(renderer.Restore(model));
      ExpectShows(vt, model);
      ExpectRestored(vt, model);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, TerminalRendererScenarioTest, testing::ValuesIn(Scenarios()),
                         [](const testing::TestParamInfo<Scenario>& info) {
                           return info.param.name;
                         });

// A terminal at 80 x 25 showing the banner and prompts.
class TerminalRendererTest : public testing::Test {
 protected:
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

  std::string Update() {
    std::string out = renderer_.Update(model_);
    vt_.Apply(out);
    ExpectShows(vt_, model_);
    return out;
  }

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

TEST_F(TerminalRendererTest, OneMoreByteCostsAFewBytes) {
  model_.Write("x");
  EXPECT_LT(Update().size(), 12u);
  model_.Write("y");
  EXPECT_EQ(Update(), "y");
}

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
  for (const Case& c : {Case{"printable", ' ', 95, 1.1}, Case{"cp437 glyphs", 128, 128, 3.3}}) {
    SCOPED_TRACE(c.name);
    std::string message;
    for (int i = 0; i < 4000; ++i)
      message.push_back(static_cast<char>(c.first_byte + i % c.byte_count));
    model_.Clear();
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

TEST_F(TerminalRendererTest, ShorterRowErasesTheRest) {
  FillTextArea();
  model_.Write("\v");
  model_.Write(Repeat(10, ' '));
  model_.Write(Repeat(70, ' '));
  std::string out = Update();
  EXPECT_NE(out.find("\x1b[K"), std::string::npos);
  EXPECT_LE(out.size(), 12u);
}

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
  vt_.Apply(renderer_.Redraw(model_));
  ExpectShows(vt_, model_);
  ExpectTakenOver(vt_);
  model_.Write("!");
  EXPECT_LT(Update().size(), 12u);
}

TEST_F(TerminalRendererTest, UpdateWithoutTakeOverDrawsEverything) {
  TerminalRenderer fresh(true);
  VtScreen vt(80, 25, true, false);
  vt.Apply(fresh.Update(model_));
  ExpectShows(vt, model_);
  ExpectTakenOver(vt);
}

TEST_F(TerminalRendererTest, RestoreWithoutTakeOverSendsNothing) {
  TerminalRenderer fresh(true);
  EXPECT_EQ(fresh.Restore(model_), "");
}

}  // namespace
}  // namespace varn
