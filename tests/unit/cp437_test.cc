/*
 * Checks the glyphs that Cp437Utf8 and Cp437Ascii give for the 256 byte values. The UTF-8 glyphs
 * are decoded back to code points by a strict decoder whose -1 fails the comparisons, so malformed
 * text cannot pass. Some bytes are compared with fixed code points, and then the whole range is
 * checked for being printable and distinct.
 */
#include "devices/console/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace varn {
namespace {

// Decodes one UTF-8 code point; -1 when the bytes are not exactly one.
long DecodeSingle(std::string_view utf8) {
  if (utf8.empty()) return -1;
  auto lead = static_cast<unsigned char>(utf8[0]);
  std::size_t size = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : 0;
  if (size == 0 || utf8.size() != size) return -1;
  long code_point = size == 1 ? lead : size == 2 ? (lead & 0x1F) : (lead & 0x0F);
  for (std::size_t i = 1; i < size; ++i) {
    auto next = static_cast<unsigned char>(utf8[i]);
    if ((next >> 6) != 0x2) return -1;
    code_point = (code_point << 6) | (next & 0x3F);
  }
  // The smallest code point for each length, indexed by size, rejects overlong forms: C1 81
  // decodes to 0x41, below 0x80, and gives -1.
  const long minimum[] = {0, 0, 0x80, 0x800};
  return code_point < minimum[size] ? -1 : code_point;
}

TEST(Cp437Test, KnownGlyphs) {
  struct Case {
    int byte;
    long code_point;
  };
  const Case cases[] = {
      {0x00, 0x0020}, {0x01, 0x263A}, {0x07, 0x2022}, {0x0A, 0x25D9}, {0x0D, 0x266A},
      {0x10, 0x25B6}, {0x11, 0x25C0}, {0x1B, 0x2190}, {0x1F, 0x25BC}, {0x20, 0x0020},
      {0x41, 0x0041}, {0x7E, 0x007E}, {0x7F, 0x2302}, {0x80, 0x00C7}, {0x9B, 0x00A2},
      {0x9E, 0x20A7}, {0xA9, 0x2310}, {0xB0, 0x2591}, {0xC4, 0x2500}, {0xDB, 0x2588},
      {0xE1, 0x00DF}, {0xE6, 0x00B5}, {0xF9, 0x2219}, {0xFA, 0x00B7}, {0xFE, 0x25A0},
      {0xFF, 0x00A0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeSingle(Cp437Utf8(static_cast<std::uint8_t>(c.byte))), c.code_point)
        << "byte " << c.byte;
  }
}

TEST(Cp437Test, EveryGlyphIsOnePrintableCodePointAndOnlyByteZeroSharesOne) {
  std::set<long> seen;
  for (int byte = 0; byte < 256; ++byte) {
    long code_point = DecodeSingle(Cp437Utf8(static_cast<std::uint8_t>(byte)));
    ASSERT_GE(code_point, 0x20) << "byte " << byte;
    EXPECT_NE(code_point, 0x7F) << "byte " << byte;
    // U+0080 to U+009F are control codes that a terminal may act on instead of showing.
    EXPECT_FALSE(code_point >= 0x80 && code_point < 0xA0) << "byte " << byte;
    if (byte >= 0x20 && byte < 0x7F) {
      EXPECT_EQ(code_point, byte);
    }
    // Byte 0 shows as a space, the same as byte 0x20, so it is left out of the check for
    // duplicates.
    if (byte != 0) {
      EXPECT_TRUE(seen.insert(code_point).second) << "byte " << byte;
    }
  }
}

TEST(Cp437Test, AsciiFallbackIsAlwaysPrintableAscii) {
  // Byte 0 is blank here as well, unlike the other control bytes, which become '?'.
  EXPECT_EQ(Cp437Ascii(0), ' ');
  for (int byte = 1; byte < 256; ++byte) {
    bool printable = byte >= 0x20 && byte < 0x7F;
    EXPECT_EQ(Cp437Ascii(static_cast<std::uint8_t>(byte)),
              printable ? static_cast<char>(byte) : '?')
        << "byte " << byte;
  }
}

}  // namespace
}  // namespace varn
