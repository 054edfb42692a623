#include "devices/console/screen_model.h"

#include <algorithm>

namespace varn {
namespace {

constexpr int kLastFixedTabStop = 73;

}  // namespace

// Bytes without a handler are characters.
const std::array<ScreenModel::ControlHandler, 32> ScreenModel::kControls = [] {
  std::array<ControlHandler, 32> table = {};
  table[7] = &ScreenModel::Bell;
  table[9] = &ScreenModel::Tab;
  table[10] = &ScreenModel::LineEnd;
  table[11] = &ScreenModel::Home;
  table[12] = &ScreenModel::Clear;
  table[13] = &ScreenModel::LineEnd;
  table[28] = &ScreenModel::Right;
  table[29] = &ScreenModel::Left;
  table[30] = &ScreenModel::Up;
  table[31] = &ScreenModel::Down;
  return table;
}();

ScreenModel::ScreenModel(int width, int height)
    : width_(std::max(width, 1)),
      height_(std::max(height, 2)),
      cells_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_)) {}

void ScreenModel::Clear() {
  std::fill(cells_.begin(), cells_.end(), Cell{});
  row_ = 1;
  col_ = 1;
}

void ScreenModel::Write(std::string_view bytes) {
  // A string that would not fit on the rest of the row starts on the next.
  if (col_ != 1 &&
      static_cast<std::size_t>(col_ - 1) + bytes.size() > static_cast<std::size_t>(width_)) {
    LineEnd();
  }
  for (char c : bytes) {
    auto byte = static_cast<std::uint8_t>(c);
    ControlHandler handler = byte < kControls.size() ? kControls[byte] : nullptr;
    if (handler != nullptr) {
      (this->*handler)();
    } else {
      PutCharacter(byte);
    }
  }
}

void ScreenModel::LineEnd() {
  col_ = 1;
  NextRow();
}

void ScreenModel::Teletype(std::string_view bytes) {
  for (char c : bytes) {
    auto byte = static_cast<std::uint8_t>(c);
    switch (byte) {
      case '\r':
        col_ = 1;
        break;
      case '\n':
        NextRow();
        break;
      case '\a':
        Bell();
        break;
      default:
        PutCharacter(byte);
    }
  }
}

std::string ScreenModel::RowText(int row) const {
  std::string text;
  text.reserve(static_cast<std::size_t>(width_));
  for (int col = 1; col <= width_; ++col) text.push_back(static_cast<char>(cell(row, col).byte));
  return text;
}

void ScreenModel::PutCharacter(std::uint8_t byte) {
  if (col_ > width_) LineEnd();
  cells_[Index(row_, col_)] = Cell{byte, 0x07};
  ++col_;
}

void ScreenModel::NextRow() {
  if (row_ < last_text_row()) {
    ++row_;
  } else {
    ScrollTextArea();
  }
}

void ScreenModel::ScrollTextArea() {
  auto row_start = [this](int row) {
    return cells_.begin() + static_cast<std::ptrdiff_t>(Index(row, 1));
  };
  std::copy(row_start(2), row_start(height_), row_start(1));
  std::fill(row_start(last_text_row()), row_start(height_), Cell{});
  ++scrolls_;
}

void ScreenModel::Bell() { ++bells_; }

// Spaces up to the next stop (9, 17, ... 73, and W+1), at least one. Each is
// an ordinary character, so from column W+1 the first one starts a new row.
void ScreenModel::Tab() {
  auto is_stop = [this](int col) {
    return col == width_ + 1 || (col > 1 && col <= kLastFixedTabStop && col % 8 == 1);
  };
  do {
    PutCharacter(' ');
  } while (!is_stop(col_));
}

void ScreenModel::Home() {
  row_ = 1;
  col_ = 1;
}

// The cursor moves (28 to 31) start from column W when the output position
// is W+1: the cell the last character filled, as terminals treat their
// pending wrap.
void ScreenModel::Right() {
  col_ = std::min(col_, width_);
  if (col_ < width_) {
    ++col_;
  } else if (row_ < last_text_row()) {
    ++row_;
    col_ = 1;
  }
}

void ScreenModel::Left() {
  col_ = std::min(col_, width_);
  if (col_ > 1) {
    --col_;
  } else if (row_ > 1) {
    --row_;
    col_ = width_;
  }
}

void ScreenModel::Up() {
  col_ = std::min(col_, width_);
  if (row_ > 1) --row_;
}

void ScreenModel::Down() {
  col_ = std::min(col_, width_);
  if (row_ < last_text_row()) ++row_;
}

}  // namespace varn
