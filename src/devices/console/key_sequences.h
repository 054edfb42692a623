// The byte sequences terminals send for the keys that have no character
// code, and the PC scan codes the keyboard poll reports for them.
#ifndef VARN_DEVICES_CONSOLE_KEY_SEQUENCES_H_
#define VARN_DEVICES_CONSOLE_KEY_SEQUENCES_H_

#include <cstdint>
#include <string>
#include <vector>

namespace varn {

inline constexpr std::uint8_t kScanUp = 72;
inline constexpr std::uint8_t kScanDown = 80;
inline constexpr std::uint8_t kScanLeft = 75;
inline constexpr std::uint8_t kScanRight = 77;
inline constexpr std::uint8_t kScanHome = 71;
inline constexpr std::uint8_t kScanEnd = 79;
inline constexpr std::uint8_t kScanInsert = 82;
inline constexpr std::uint8_t kScanDelete = 83;
inline constexpr std::uint8_t kScanPageUp = 73;
inline constexpr std::uint8_t kScanPageDown = 81;

// F1 to F10 are 59 to 68; F11 and F12 came later and got 133 and 134.
constexpr std::uint8_t FunctionKeyScanCode(int n) {
  return static_cast<std::uint8_t>(n <= 10 ? 58 + n : 122 + n);
}

struct KeySequence {
  std::string bytes;
  std::uint8_t scan_code;
  bool operator==(const KeySequence&) const = default;
};

// The forms of xterm (CSI and SS3), VT220, rxvt and the Linux console, so
// that the common terminals work whatever their terminfo entry says.
std::vector<KeySequence> BuiltinKeySequences();

// What the terminfo entry for `term` gives for the cursor keys, Home, End,
// Ins, Del, PgUp, PgDn and F1 to F12. Empty when `term` is null, empty or
// has no entry; never prints, and leaves the current terminfo terminal as
// it was.
std::vector<KeySequence> TerminfoKeySequences(const char* term);

}  // namespace varn

#endif  // VARN_DEVICES_CONSOLE_KEY_SEQUENCES_H_
