// The text screen as the program sees it: a grid of cells with an output
// position, changed only by the screen operations and drawn elsewhere.
#ifndef VARN_DEVICES_CONSOLE_SCREEN_MODEL_H_
#define VARN_DEVICES_CONSOLE_SCREEN_MODEL_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varn {

// One character cell: the byte shown (as its code page 437 glyph) and the
// PC text attribute. The program only ever uses 07h, light grey on black.
struct Cell {
  std::uint8_t byte = ' ';
  std::uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

// W x H cells, rows and columns counted from 1. Rows 1 to H-1 are the text
// area, where all writing, wrapping and scrolling happens; row H is only
// ever blanked. The output position is a row of the text area and a column
// from 1 to W+1: W+1 means the last character filled the row, which is left
// only when the next character or line end comes.
class ScreenModel {
 public:
  // At least 1 column and 2 rows (a text area and the bottom row); smaller
  // sizes are raised to that. Starts all blank, output position 1,1.
  ScreenModel(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  int cursor_row() const { return row_; }
  int cursor_col() const { return col_; }
  const Cell& cell(int row, int col) const { return cells_[Index(row, col)]; }

  // Blanks all H rows and puts the output position at 1,1.
  void Clear();
  // The screen write: a string that would end beyond column W starts on a
  // new row (unless already at column 1); then each byte is a control
  // (BEL, TAB, LF, VT, FF, CR, 28-31) or a character drawn as its glyph.
  void Write(std::string_view bytes);
  // To column 1 of the next row; on the last row of the text area the text
  // area scrolls up instead. From column W+1 this advances one row only.
  void LineEnd();
  // Report output as a teletype does it: CR to column 1, LF one row down
  // (scrolling on the last row of the text area), BEL rings, every other
  // byte a character.
  void Teletype(std::string_view bytes);

  // Totals since construction: the renderer compares them with what it
  // last sent, to ring the bell and to move rows by scrolling.
  std::uint64_t bells() const { return bells_; }
  std::uint64_t scrolls() const { return scrolls_; }

  // The row's W bytes, trailing blanks kept.
  std::string RowText(int row) const;

 private:
  using ControlHandler = void (ScreenModel::*)();
  static const std::array<ControlHandler, 32> kControls;

  std::size_t Index(int row, int col) const {
    return static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(width_) +
           static_cast<std::size_t>(col - 1);
  }
  int last_text_row() const { return height_ - 1; }
  void PutCharacter(std::uint8_t byte);
  void NextRow();
  void ScrollTextArea();

  // The control bytes.
  void Bell();
  void Tab();
  void Home();
  void Right();
  void Left();
  void Up();
  void Down();

  int width_;
  int height_;
  std::vector<Cell> cells_;
  int row_ = 1;
  int col_ = 1;
  std::uint64_t bells_ = 0;
  std::uint64_t scrolls_ = 0;
};

}  // namespace varn

#endif  // VARN_DEVICES_CONSOLE_SCREEN_MODEL_H_
