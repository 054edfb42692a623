// Drives the screen model with fuzzer-chosen sizes and operations, and checks
// after each that the output position stays in the text area and that the
// bottom row stays blank, whatever the bytes written.
//
// Input: byte 0 (mod 102) minus one is the width, byte 1 (mod 62) minus one
// the height, so that too small sizes come up too. Then operations, each a
// byte whose low 2 bits pick it and whose high 6 bits are a length L:
// 0 Write and 1 Teletype of the next L bytes, 2 LineEnd, 3 Clear when L is
// 0, else Write of the next byte repeated 4 L times (strings that wrap).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "devices/console/screen_model.h"
#include "require.h"

namespace varn {
namespace {

void CheckScreen(const ScreenModel& screen, int width, int height) {
  Require(screen.width() == std::max(width, 1), "the width is not the one asked, raised to 1");
  Require(screen.height() == std::max(height, 2), "the height is not the one asked, raised to 2");
  Require(screen.cursor_row() >= 1 && screen.cursor_row() <= screen.height() - 1,
          "the output position leaves the rows of the text area");
  Require(screen.cursor_col() >= 1 && screen.cursor_col() <= screen.width() + 1,
          "the output position leaves columns 1 to W+1");
  for (int col = 1; col <= screen.width(); ++col) {
    Require(screen.cell(screen.height(), col) == Cell{}, "the bottom row is not blank");
  }
}

}  // namespace
}  // namespace varn

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varn;
  if (size < 2) return 0;
  const int width = data[0] % 102 - 1;
  const int height = data[1] % 62 - 1;
  ScreenModel screen(width, height);
  CheckScreen(screen, width, height);

  const auto* bytes = reinterpret_cast<const char*>(data);
  std::size_t at = 2;
  while (at < size) {
    const std::uint8_t op = data[at++];
    const std::size_t length = op >> 2;
    const std::string_view operand(bytes + at, std::min(length, size - at));
    switch (op & 3) {
      case 0:
        screen.Write(operand);
        at += operand.size();
        break;
      case 1:
        screen.Teletype(operand);
        at += operand.size();
        break;
      case 2:
        screen.LineEnd();
        break;
      case 3:
        if (length == 0) {
          screen.Clear();
        } else if (at < size) {
          screen.Write(std::string(4 * length, bytes[at++]));
        }
        break;
    }
    CheckScreen(screen, width, height);
  }

  for (int row = 1; row <= screen.height(); ++row) {
    for (int col = 1; col <= screen.width(); ++col) {
      Require(screen.cell(row, col).attr == 0x07, "a cell has an attribute other than 07h");
    }
  }
  return 0;
}
