// What the program's screen model holds after a run of screen operations,
// for the virtual machine tests to compare with the Linux console's cells.
// Reads one operation a line on standard input, bytes given in hex:
//
//   clear             ClearScreen
//   write HEX         WriteScreen
//   line HEX          WriteScreenLine ("line" alone: an empty line)
//   stop HEX          the stop report as ESC writes it, at location HEX
//   pause             the line end and the text of the final key pause
//   key               the line end after the final key
//   teletype HEX      bytes as a terminal's own echo writes them
//   dump              prints "cells HEX ROW COL": every cell's byte and
//                     attribute, row by row (as /dev/vcsa orders them), then
//                     the output position (1-based)
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "devices/console/screen_model.h"
#include "devices/core/console.h"
#include "devices/ending/error_messages.h"

namespace {

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

void Dump(const varn::ScreenModel& model) {
  std::string hex;
  char digits[3];
  for (int row = 1; row <= model.height(); ++row) {
    for (int col = 1; col <= model.width(); ++col) {
      const varn::Cell& cell = model.cell(row, col);
      for (std::uint8_t byte : {cell.byte, cell.attr}) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        hex += digits;
      }
    }
  }
  std::cout << "cells " << hex << ' ' << model.cursor_row() << ' ' << model.cursor_col()
            << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  const int width = argc > 2 ? std::stoi(argv[1]) : 80;
  const int height = argc > 2 ? std::stoi(argv[2]) : 25;
  varn::ScreenModel model(width, height);
  std::string text;
  while (std::getline(std::cin, text)) {
    std::istringstream words(text);
    std::string operation, argument;
    words >> operation >> argument;
    if (operation == "clear") {
      model.Clear();
    } else if (operation == "write") {
      model.Write(FromHex(argument));
    } else if (operation == "line") {
      model.Write(FromHex(argument));
      model.LineEnd();
    } else if (operation == "stop") {
      model.Teletype(varn::kLineEnd);
      model.Teletype(varn::FailureReport(varn::kStopText, FromHex(argument)));
    } else if (operation == "pause") {
      model.Teletype(varn::kLineEnd);
      model.Teletype(varn::kAnyKeyText);
    } else if (operation == "key") {
      model.Teletype(varn::kLineEnd);
    } else if (operation == "teletype") {
      model.Teletype(FromHex(argument));
    } else if (operation == "dump") {
      Dump(model);
    } else {
      std::cerr << "vm_screen_model: unknown operation " << operation << '\n';
      return 2;
    }
  }
  return 0;
}
