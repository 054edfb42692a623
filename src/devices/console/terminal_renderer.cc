#include "devices/console/terminal_renderer.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "devices/console/cp437.h"
#include "devices/core/console.h"

namespace varn {
namespace {

// Clearing the rest of a row costs three bytes; below this many cells to
// blank, spaces are as cheap.
constexpr int kCellsWorthErasing = 3;
// Cells at most this far ahead are passed by drawing them again rather
// than by a cursor move.
constexpr int kMaxCellsRedrawnToMove = 4;
constexpr int kMaxBackspaces = 3;

// A control sequence with one parameter, left out when it is 1 (the default).
std::string Csi(int count, char final_byte) {
  std::string sequence = {kEsc, '['};
  if (count != 1) sequence += std::to_string(count);
  sequence.push_back(final_byte);
  return sequence;
}

std::string CursorPosition(int row, int col) {
  std::string sequence = {kEsc, '['};
  if (row != 1 || col != 1) sequence += std::to_string(row);
  if (col != 1) sequence += ';' + std::to_string(col);
  sequence.push_back('H');
  return sequence;
}

void AppendGlyph(std::string& out, bool utf8, std::uint8_t byte) {
  if (utf8) {
    out += Cp437Utf8(byte);
  } else {
    out.push_back(Cp437Ascii(byte));
  }
}

}  // namespace

// Builds one candidate set of bytes, keeping the frame in step with what the
// terminal would show after them.
class TerminalRenderer::Painter {
 public:
  Painter(bool utf8, Frame frame) : utf8_(utf8), frame_(std::move(frame)) {}

  const std::string& out() const { return out_; }
  Frame TakeFrame() { return std::move(frame_); }

  void SetModes() {
    out_ += "\x1b[?7l";
    // A region of one row is not valid, so a two-row screen keeps the whole
    // screen as its region and is never scrolled by line feeds.
    out_ += text_rows() >= 2 ? "\x1b[1;" + std::to_string(text_rows()) + "r" : "\x1b[r";
    out_ += "\x1b[0;37;40m\x1b[?25l";
    // Setting the region homes the cursor on most terminals, not all.
    frame_.row = 0;
    frame_.col = 0;
  }

  // Erased cells take the current colours, which are always the model's.
  void EraseDisplay() {
    out_ += "\x1b[2J";
    std::fill(frame_.cells.begin(), frame_.cells.end(), Cell{});
  }

  // Line feeds at the bottom of the scroll region move the text area up by
  // `count` rows, as the model's line ends did.
  void ScrollTextArea(int count) {
    MoveTo(text_rows(), 1);
    out_.append(static_cast<std::size_t>(count), '\n');
    auto row_start = [this](int row) {
      return frame_.cells.begin() + static_cast<std::ptrdiff_t>(Index(row, 1));
    };
    std::copy(row_start(1 + count), row_start(frame_.height), row_start(1));
    std::fill(row_start(frame_.height - count), row_start(frame_.height), Cell{});
    // A line feed may or may not return the carriage (ONLCR); at column 1
    // both agree.
  }

  void DrawChanges(const ScreenModel& model) {
    for (int row = 1; row <= frame_.height; ++row) DrawRow(row, model, row);
  }

  // Before the text area scrolls up by `count` rows, draws each row that
  // will stay in it as it must be once moved. Text that ran on past the
  // bottom row is then finished there, where the cursor already is,
  // instead of by going back up after the line feed.
  void DrawChangesBeforeScroll(const ScreenModel& model, int count) {
    for (int row = 1 + count; row <= text_rows(); ++row) DrawRow(row, model, row - count);
  }

 private:
  int text_rows() const { return frame_.height - 1; }
  std::size_t Index(int row, int col) const {
    return static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(frame_.width) +
           static_cast<std::size_t>(col - 1);
  }
  Cell& At(int row, int col) { return frame_.cells[Index(row, col)]; }

  // Makes the terminal's `row` show the model's `model_row`.
  void DrawRow(int row, const ScreenModel& model, int model_row) {
    int last_shown = 0;  // the last cell of the row that is not blank
    for (int col = 1; col <= frame_.width; ++col) {
      if (!IsBlank(model.cell(model_row, col))) last_shown = col;
    }
    for (int col = 1; col <= frame_.width; ++col) {
      const Cell& wanted = model.cell(model_row, col);
      if (SameLook(At(row, col), wanted)) continue;
      if (col > last_shown && CellsToBlank(row, col) >= kCellsWorthErasing) {
        EraseRowFrom(row, col);
        break;
      }
      Put(row, col, wanted);
    }
  }

  bool SameLook(const Cell& a, const Cell& b) const {
    if (a.byte == b.byte) return true;
    return utf8_ ? Cp437Utf8(a.byte) == Cp437Utf8(b.byte)
                 : Cp437Ascii(a.byte) == Cp437Ascii(b.byte);
  }
  bool IsBlank(const Cell& cell) const { return SameLook(cell, Cell{}); }

  int CellsToBlank(int row, int from_col) {
    int count = 0;
    for (int col = from_col; col <= frame_.width; ++col) count += IsBlank(At(row, col)) ? 0 : 1;
    return count;
  }

  void Put(int row, int col, const Cell& cell) {
    MoveTo(row, col);
    AppendGlyph(out_, utf8_, cell.byte);
    At(row, col) = cell;
    // With autowrap off the cursor stays on the last column, but terminals
    // differ on what they do next, so the column counts as unknown there.
    frame_.col = col < frame_.width ? col + 1 : 0;
  }

  void EraseRowFrom(int row, int col) {
    MoveTo(row, col);
    out_ += "\x1b[K";
    for (int c = col; c <= frame_.width; ++c) At(row, c) = Cell{};
  }

  // The shortest of the absolute move and the relative ones that the known
  // cursor allows. Relative moves stay inside the scroll region, where line
  // feeds and vertical moves behave alike on every terminal.
  void MoveTo(int row, int col) {
    if (frame_.row == row && frame_.col == col) return;
    std::string best = CursorPosition(row, col);
    auto consider = [&best](std::string candidate) {
      if (candidate.size() < best.size()) best = std::move(candidate);
    };
    if (row == frame_.row) {
      consider(HorizontalMove(row, frame_.col, col));
    } else if (frame_.row != 0 && row <= text_rows() && frame_.row <= text_rows()) {
      int rows = row - frame_.row;
      if (rows > 0) {
        consider(Csi(rows, 'B') + HorizontalMove(row, frame_.col, col));
        // CR first: a line feed alone may or may not return the carriage.
        consider('\r' + std::string(static_cast<std::size_t>(rows), '\n') +
                 HorizontalMove(row, 1, col));
      } else {
        consider(Csi(-rows, 'A') + HorizontalMove(row, frame_.col, col));
      }
    }
    out_ += best;
    frame_.row = row;
    frame_.col = col;
  }

  // From column `from` (0: unknown) to column `to` on the cursor's row.
  std::string HorizontalMove(int row, int from, int to) const {
    if (from == to) return "";
    std::string best = "\r";
    if (to > 1) best += ForwardMove(row, 1, to);
    auto consider = [&best](std::string candidate) {
      if (candidate.size() < best.size()) best = std::move(candidate);
    };
    if (from != 0 && to > from) consider(ForwardMove(row, from, to));
    if (from != 0 && to < from) {
      consider(Csi(from - to, 'D'));
      if (from - to <= kMaxBackspaces)
        consider(std::string(static_cast<std::size_t>(from - to), '\b'));
    }
    return best;
  }

  std::string ForwardMove(int row, int from, int to) const {
    std::string move = Csi(to - from, 'C');
    if (to - from > kMaxCellsRedrawnToMove) return move;
    // The cells passed over already show what they should.
    std::string redrawn;
    for (int col = from; col < to; ++col) {
      AppendGlyph(redrawn, utf8_, frame_.cells[Index(row, col)].byte);
    }
    return redrawn.size() < move.size() ? redrawn : move;
  }

  bool utf8_;
  Frame frame_;
  std::string out_;
};

TerminalRenderer::TerminalRenderer(bool utf8) : utf8_(utf8) {}

std::string TerminalRenderer::TakeOver(const ScreenModel& model) { return Redraw(model); }

std::string TerminalRenderer::Update(const ScreenModel& model) {
  if (!shown_ || shown_->width != model.width() || shown_->height != model.height()) {
    return Redraw(model);
  }
  // The ways to get there; the shortest wins: cell changes alone, a scroll
  // of the text area first (with or without drawing the rows that stay
  // before it), or an erased display first.
  Painter best(utf8_, *shown_);
  best.DrawChanges(model);
  if (!best.out().empty()) {
    auto consider = [&best](Painter candidate) {
      if (candidate.out().size() < best.out().size()) best = std::move(candidate);
    };
    const std::uint64_t new_scrolls = model.scrolls() - scrolls_;
    const int text_rows = model.height() - 1;
    if (new_scrolls > 0 && text_rows >= 2 && new_scrolls < static_cast<std::uint64_t>(text_rows)) {
      const int count = static_cast<int>(new_scrolls);
      Painter scrolled(utf8_, *shown_);
      scrolled.ScrollTextArea(count);
      scrolled.DrawChanges(model);
      consider(std::move(scrolled));
      Painter drawn_then_scrolled(utf8_, *shown_);
      drawn_then_scrolled.DrawChangesBeforeScroll(model, count);
      drawn_then_scrolled.ScrollTextArea(count);
      drawn_then_scrolled.DrawChanges(model);
      consider(std::move(drawn_then_scrolled));
    }
    Painter erased(utf8_, *shown_);
    erased.EraseDisplay();
    erased.DrawChanges(model);
    consider(std::move(erased));
  }
  scrolls_ = model.scrolls();
  std::string out = best.out() + NewBells(model);
  shown_ = best.TakeFrame();
  return out;
}

std::string TerminalRenderer::Redraw(const ScreenModel& model) {
  Frame blank;
  blank.width = model.width();
  blank.height = model.height();
  blank.cells.resize(static_cast<std::size_t>(blank.width) *
                     static_cast<std::size_t>(blank.height));
  Painter painter(utf8_, std::move(blank));
  painter.SetModes();
  painter.EraseDisplay();
  painter.DrawChanges(model);
  scrolls_ = model.scrolls();
  std::string out = painter.out() + NewBells(model);
  shown_ = painter.TakeFrame();
  return out;
}

std::string TerminalRenderer::Restore(const ScreenModel& model) {
  if (!shown_) return "";
  std::string out = Update(model);
  const int row = model.cursor_row();
  const int col = model.cursor_col();
  const int width = model.width();
  out += "\x1b[r";  // also homes the cursor
  if (col > width) {
    out += "\x1b[?7h";
    out += CursorPosition(row, width);
    AppendGlyph(out, utf8_, model.cell(row, width).byte);
    out += "\x1b[0m";
  } else {
    out += "\x1b[0m\x1b[?7h";
    out += CursorPosition(row, col);
  }
  out += "\x1b[?25h";
  shown_.reset();
  return out;
}

std::string TerminalRenderer::NewBells(const ScreenModel& model) {
  std::uint64_t count = model.bells() > bells_ ? model.bells() - bells_ : 0;
  bells_ = model.bells();
  return std::string(static_cast<std::size_t>(count), '\a');
}

}  // namespace varn
