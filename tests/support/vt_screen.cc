/*
 * Plays terminal output onto a grid of cells and then compares the grid and the terminal's state
 * with a screen model. Apply splits the bytes into controls, escape sequences and characters; the
 * handlers behind it share the cursor, the scroll region, the colours and a pending-wrap flag.
 * Whatever the emulation does not know is added to a list of errors and reading goes on, which is
 * why ModelMismatch looks at that list before the cells. No parser state is kept between calls of
 * Apply, so a sequence or character must arrive whole in one call.
 */
#include "vt_screen.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "devices/console/cp437.h"

namespace varn {

VtScreen::VtScreen(int width, int height, bool utf8, bool onlcr)
    : width_(width),
      height_(height),
      utf8_(utf8),
      onlcr_(onlcr),
      cells_(static_cast<std::size_t>(width * height)),
      bottom_(height) {}

// Rows and columns count from 1 and must lie within the grid. With a width of 80, row 2 column 3
// is index 1 * 80 + 2 = 82.
VtScreen::Cell& VtScreen::At(int row, int col) {
  return cells_[static_cast<std::size_t>((row - 1) * width_ + (col - 1))];
}

const VtScreen::Cell& VtScreen::At(int row, int col) const {
  return cells_[static_cast<std::size_t>((row - 1) * width_ + (col - 1))];
}

std::string VtScreen::RowGlyphs(int row) const {
  std::string glyphs;
  for (int col = 1; col <= width_; ++col) glyphs += At(row, col).glyph;
  return glyphs;
}

void VtScreen::Apply(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == 0x1b) {
      // Escape and Utf8 return the index of the first byte they did not use. It is past i even
      // after an error, so the loop moves on.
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

void VtScreen::Control(unsigned char byte) {
  switch (byte) {
    case '\r':
      col_ = 1;
      pending_wrap_ = false;
      break;
    case '\n':
      // LineFeed keeps the column; only a tty that adds the CR takes the cursor back to column 1.
      LineFeed();
      if (onlcr_) col_ = 1;
      break;
    case '\b':
      col_ = std::max(col_ - 1, 1);
      pending_wrap_ = false;
      break;
    case '\a':
      ++bells_;
      break;
    default:
      errors_.push_back("control byte " + std::to_string(byte));
  }
}

std::size_t VtScreen::Utf8(std::string_view bytes, std::size_t i) {
  auto lead = static_cast<unsigned char>(bytes[i]);
  // 110xxxxx leads two bytes and 1110xxxx three. Four-byte leads and stray continuation bytes get
  // 0 and are reported below.
  std::size_t size = (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : 0;
  if (!utf8_ || size == 0 || i + size > bytes.size()) {
    errors_.push_back("byte " + std::to_string(lead) + " outside UTF-8 text");
    return i + 1;
  }
  long code_point = lead & (size == 2 ? 0x1F : 0x0F);
  for (std::size_t k = 1; k < size; ++k) {
    // Each continuation byte adds six bits: E2 96 88 goes from 0x2 to 0x96 to 0x2588.
    code_point = (code_point << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
  }
  // A terminal may act on U+0080 to U+009F as controls, so they are errors here. The glyph is
  // still printed and the cursor moves on.
  if (code_point < 0xA0) errors_.push_back("C1 control " + std::to_string(code_point));
  Print(std::string(bytes.substr(i, size)));
  return i + size;
}

std::size_t VtScreen::Escape(std::string_view bytes, std::size_t i) {
  std::size_t j = i + 1;
  if (j >= bytes.size() || bytes[j] != '[') {
    errors_.push_back("escape not followed by [");
    // Only the ESC is used up; the byte after it is read again as ordinary output.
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
      // An empty parameter is stored as 0, which Sequence turns into the default: ESC [ ; 5 H
      // gives {0, 5}, row 1 column 5.
      params.push_back(number.empty() ? 0 : std::stoi(number));
      number.clear();
    } else {
      number.push_back(bytes[j]);
    }
    ++j;
  }
  // The last number has no semicolon to end it. Without digits or semicolons, as in ESC [ H, the
  // list stays empty.
  if (any_param) params.push_back(number.empty() ? 0 : std::stoi(number));
  if (j >= bytes.size()) {
    errors_.push_back("unfinished control sequence");
    return j;
  }
  Sequence(dec_private, params, bytes[j]);
  return j + 1;
}

void VtScreen::Sequence(bool dec_private, const std::vector<int>& params, char final_byte) {
  // A missing parameter and a 0 both mean the default, so ESC [ 0 A moves up one row just as ESC [
  // A does.
  auto param = [&params](std::size_t index, int fallback) {
    return index < params.size() && params[index] != 0 ? params[index] : fallback;
  };
  if (dec_private) {
    int mode = param(0, 0);
    bool set = final_byte == 'h';
    if ((final_byte == 'h' || final_byte == 'l') && mode == 7) {
      autowrap_ = set;
    } else if ((final_byte == 'h' || final_byte == 'l') && mode == 25) {
      cursor_visible_ = set;
    } else {
      errors_.push_back(std::string("unknown DEC mode sequence ") + final_byte);
    }
    return;
  }
  // Moves and erases end a pending wrap; colours leave it.
  if (final_byte != 'm') pending_wrap_ = false;
  switch (final_byte) {
    case 'H':
      // Absolute moves are held to the screen, not to the scroll region, so the cursor can be put
      // on a row outside it.
      row_ = std::clamp(param(0, 1), 1, height_);
      col_ = std::clamp(param(1, 1), 1, width_);
      break;
    case 'A':
      // The top margin stops a cursor that starts at or below it; one that starts above the region
      // can go up to row 1. Moving down mirrors this at the bottom margin.
      row_ = std::max(row_ - param(0, 1), row_ >= top_ ? top_ : 1);
      break;
    case 'B':
      row_ = std::min(row_ + param(0, 1), row_ <= bottom_ ? bottom_ : height_);
      break;
    case 'C':
      col_ = std::min(col_ + param(0, 1), width_);
      break;
    case 'D':
      col_ = std::max(col_ - param(0, 1), 1);
      break;
    case 'J':
      if (param(0, 0) != 2) errors_.push_back("partial erase of the display");
      // Erased cells take the current colours through Blank, and the cursor stays where it is.
      for (Cell& cell : cells_) cell = Blank();
      break;
    case 'K':
      if (param(0, 0) != 0) errors_.push_back("erase of more than the rest of the row");
      for (int c = col_; c <= width_; ++c) At(row_, c) = Blank();
      break;
    case 'm':
      // A bare ESC [ m has no parameters but means a reset, so the loop runs at least once and
      // reads the fallback 0.
      for (std::size_t k = 0; k < std::max<std::size_t>(params.size(), 1); ++k) {
        int value = param(k, 0);
        if (value == 0) {
          fg_ = bg_ = -1;
        } else if (value == 37) {
          fg_ = 37;
        } else if (value == 40) {
          bg_ = 40;
        } else {
          errors_.push_back("unknown SGR " + std::to_string(value));
        }
      }
      break;
    case 'r': {
      // Without parameters the region is the whole screen again. An accepted region also sends the
      // cursor to row 1 column 1, so a position set before it is lost.
      int new_top = param(0, 1);
      int new_bottom = param(1, height_);
      // As xterm: an invalid region is ignored.
      if (new_top < new_bottom && new_bottom <= height_) {
        top_ = new_top;
        bottom_ = new_bottom;
        row_ = col_ = 1;
      }
      break;
    }
    default:
      errors_.push_back(std::string("unknown control sequence ") + final_byte);
  }
}

// Wrapping is deferred: at width 80 the 80th glyph leaves the cursor on column 80 with a wrap
// pending, and only the 81st moves to the next row. With autowrap off, later glyphs overwrite
// column 80.
void VtScreen::Print(std::string glyph) {
  if (pending_wrap_ && autowrap_) {
    col_ = 1;
    LineFeed();
  }
  At(row_, col_) = Cell{std::move(glyph), fg_, bg_};
  if (col_ < width_) {
    ++col_;
  } else {
    pending_wrap_ = autowrap_;
  }
}

// Only a cursor on the bottom margin scrolls, and only the region's rows move. Below the region
// the cursor goes down until the last row and then stays there.
void VtScreen::LineFeed() {
  pending_wrap_ = false;
  if (row_ == bottom_) {
    // Going from the top down, each row is copied before it is overwritten.
    for (int r = top_; r < bottom_; ++r) {
      for (int c = 1; c <= width_; ++c) At(r, c) = At(r + 1, c);
    }
    for (int c = 1; c <= width_; ++c) At(bottom_, c) = Blank();
  } else if (row_ < height_) {
    ++row_;
  }
}

namespace {

// The glyph a byte of the model shows as on the terminal.
std::string Glyph(std::uint8_t byte, bool utf8) {
  return utf8 ? std::string(Cp437Utf8(byte)) : std::string(1, Cp437Ascii(byte));
}

// Without UTF-8 many bytes share the fallback '?', so such a cell shows only that some unprintable
// byte was drawn.
bool ShowsGlyph(const std::string& shown, std::uint8_t byte, bool utf8) {
  return utf8 ? shown == Cp437Utf8(byte) : shown.size() == 1 && shown[0] == Cp437Ascii(byte);
}

std::string ModelGlyphs(const ScreenModel& model, int row, bool utf8) {
  std::string glyphs;
  for (int col = 1; col <= model.width(); ++col) glyphs += Glyph(model.cell(row, col).byte, utf8);
  return glyphs;
}

std::string Expected(const char* what, long shown, long wanted) {
  return std::string(what) + " is " + std::to_string(shown) + ", not " + std::to_string(wanted);
}

}  // namespace

std::string ModelMismatch(const VtScreen& vt, const ScreenModel& model) {
  if (!vt.errors().empty()) return "the terminal saw " + vt.errors().front();
  if (vt.width() != model.width() || vt.height() != model.height()) {
    return "the terminal is not the size of the model";
  }
  for (int row = 1; row <= model.height(); ++row) {
    for (int col = 1; col <= model.width(); ++col) {
      const VtScreen::Cell& cell = vt.At(row, col);
      if (!ShowsGlyph(cell.glyph, model.cell(row, col).byte, vt.utf8())) {
        return "row " + std::to_string(row) + " shows \"" + vt.RowGlyphs(row) + "\", not \"" +
               ModelGlyphs(model, row, vt.utf8()) + "\"";
      }
      // Blanks are checked too, so a cell the program never wrote fails here with its default
      // colours, if not already on its glyph.
      if (cell.fg != 37 || cell.bg != 40) {
        return "row " + std::to_string(row) + " col " + std::to_string(col) +
               " is not light grey on black";
      }
    }
  }
  if (vt.bells() != model.bells()) {
    return Expected("the bell count", static_cast<long>(vt.bells()),
                    static_cast<long>(model.bells()));
  }
  return "";
}

std::string TakeOverMismatch(const VtScreen& vt) {
  if (vt.autowrap()) return "autowrap is on";
  if (vt.cursor_visible()) return "the cursor shows";
  // From three rows up, the last row stays outside the scroll region: 25 rows give a bottom of 24,
  // while 2 rows give 2.
  const int text_bottom = vt.height() >= 3 ? vt.height() - 1 : vt.height();
  if (vt.top() != 1) return Expected("the scroll region's top", vt.top(), 1);
  if (vt.bottom() != text_bottom)
    return Expected("the scroll region's bottom", vt.bottom(), text_bottom);
  return "";
}

std::string RestoreMismatch(const VtScreen& vt, const ScreenModel& model) {
  if (!vt.autowrap()) return "autowrap is off";
  if (!vt.cursor_visible()) return "the cursor is hidden";
  if (vt.top() != 1) return Expected("the scroll region's top", vt.top(), 1);
  if (vt.bottom() != vt.height())
    return Expected("the scroll region's bottom", vt.bottom(), vt.height());
  if (vt.fg() != -1 || vt.bg() != -1) return "the colours are not the terminal's default";
  if (vt.row() != model.cursor_row())
    return Expected("the cursor row", vt.row(), model.cursor_row());
  // The model's column can be one past the width, which a terminal cannot show. At width 80,
  // column 81 must appear as column 80 with a wrap pending, and column 80 as the same place
  // without one.
  const bool full_row = model.cursor_col() > model.width();
  const int col = full_row ? model.width() : model.cursor_col();
  if (vt.col() != col) return Expected("the cursor column", vt.col(), col);
  if (vt.pending_wrap() != full_row) {
    return full_row ? "no wrap is pending after a full row" : "a wrap is pending";
  }
  return "";
}

}  // namespace varn
