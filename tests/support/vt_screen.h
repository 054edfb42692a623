// Just enough of a VT/xterm terminal to apply the renderer's bytes to a
// grid: cursor moves, CR/LF/BS in a scroll region, erasing, SGR 0/37/40,
// DEC modes 7 and 25, deferred wrap, UTF-8. Anything else is recorded as an
// error, so that a byte the renderer did not mean as a control shows up.
//
// The unit tests and the renderer's fuzzer apply what the renderer sends
// for a screen model and then ask the checks below whether the terminal
// shows that model. It needs no GoogleTest: each check returns what is
// wrong as text, empty when all is well.
#ifndef VARN_TESTS_SUPPORT_VT_SCREEN_H_
#define VARN_TESTS_SUPPORT_VT_SCREEN_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "devices/console/screen_model.h"

namespace varn {

class VtScreen {
 public:
  struct Cell {
    std::string glyph = "#";  // what the terminal showed before the program
    int fg = -1;              // -1: the terminal's default
    int bg = -1;
  };

  // onlcr: the tty turns LF into CR LF.
  VtScreen(int width, int height, bool utf8, bool onlcr);

  void Apply(std::string_view bytes);

  const Cell& At(int row, int col) const;
  std::string RowGlyphs(int row) const;

  int width() const { return width_; }
  int height() const { return height_; }
  bool utf8() const { return utf8_; }
  int row() const { return row_; }
  int col() const { return col_; }
  bool pending_wrap() const { return pending_wrap_; }
  bool autowrap() const { return autowrap_; }
  bool cursor_visible() const { return cursor_visible_; }
  int top() const { return top_; }
  int bottom() const { return bottom_; }
  int fg() const { return fg_; }
  int bg() const { return bg_; }
  std::uint64_t bells() const { return bells_; }
  const std::vector<std::string>& errors() const { return errors_; }

 private:
  Cell& At(int row, int col);
  void Control(unsigned char byte);
  std::size_t Utf8(std::string_view bytes, std::size_t i);
  std::size_t Escape(std::string_view bytes, std::size_t i);
  void Sequence(bool dec_private, const std::vector<int>& params, char final_byte);
  Cell Blank() const { return Cell{" ", fg_, bg_}; }
  void Print(std::string glyph);
  void LineFeed();

  int width_;
  int height_;
  bool utf8_;
  bool onlcr_;
  std::vector<Cell> cells_;
  int row_ = 1;
  int col_ = 1;
  bool pending_wrap_ = false;
  bool autowrap_ = true;
  bool cursor_visible_ = true;
  int top_ = 1;
  int bottom_;
  int fg_ = -1;
  int bg_ = -1;
  std::uint64_t bells_ = 0;
  std::vector<std::string> errors_;
};

// What keeps the terminal from showing the model: an error of the bytes
// applied, a row whose glyphs differ, a cell not light grey on black, or a
// bell count that differs. Empty when it shows the model.
std::string ModelMismatch(const VtScreen& vt, const ScreenModel& model);

// What is not as the renderer leaves a taken-over display: autowrap off,
// the cursor hidden, the scroll region the text area.
std::string TakeOverMismatch(const VtScreen& vt);

// What is not as the renderer hands the terminal back: the modes and the
// attributes reset, the cursor at the model's output position (column W+1
// as column W with the terminal's wrap pending).
std::string RestoreMismatch(const VtScreen& vt, const ScreenModel& model);

}  // namespace varn

#endif  // VARN_TESTS_SUPPORT_VT_SCREEN_H_
