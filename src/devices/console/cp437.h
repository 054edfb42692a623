// The glyphs of the PC character set (code page 437), for showing screen
// bytes on a terminal that has no such character set of its own.
#ifndef VARN_DEVICES_CONSOLE_CP437_H_
#define VARN_DEVICES_CONSOLE_CP437_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace varn {

// The UTF-8 of the glyph the PC text display shows for the byte: the
// pictures for 0x01-0x1F and 0x7F, ASCII for 0x20-0x7E, the accented
// letters, box drawing and symbols for 0x80-0xFF. Byte 0 shows as a space.
// Never a control character.
std::string_view Cp437Utf8(std::uint8_t byte);

// The byte of 1-255 whose glyph is `code_point` (32 for the space), or
// nothing.
std::optional<std::uint8_t> Cp437Byte(char32_t code_point);

// The byte itself for printable ASCII (32-126), a space for byte 0, '?'
// for everything else: for terminals that cannot take UTF-8.
char Cp437Ascii(std::uint8_t byte);

}  // namespace varn

#endif  // VARN_DEVICES_CONSOLE_CP437_H_
