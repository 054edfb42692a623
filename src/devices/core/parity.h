// The parity of a serial line, one type for a local port and a port on the
// network, with its names in one table: the letter of the line settings
// ("9600,e,7,1") and the word of a message ("even parity").
#ifndef VARN_DEVICES_CORE_PARITY_H_
#define VARN_DEVICES_CORE_PARITY_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace varn {

// Numbered as RFC 2217's SET-PARITY numbers them, so that a port on the
// network sends the value as it is.
enum class Parity : std::uint8_t { kNone = 1, kOdd = 2, kEven = 3, kMark = 4, kSpace = 5 };

struct ParityName {
  Parity parity;
  char letter;
  std::string_view word;
};

// In the order the help text gives the letters.
inline constexpr ParityName kParityNames[] = {
    {Parity::kNone, 'n', "no"},   {Parity::kEven, 'e', "even"},   {Parity::kOdd, 'o', "odd"},
    {Parity::kMark, 'm', "mark"}, {Parity::kSpace, 's', "space"},
};

constexpr const ParityName& NameOf(Parity parity) {
  for (const ParityName& name : kParityNames) {
    if (name.parity == parity) return name;
  }
  return kParityNames[0];  // every parity is in the table
}

constexpr std::optional<Parity> ParityOfLetter(char letter) {
  for (const ParityName& name : kParityNames) {
    if (name.letter == letter) return name.parity;
  }
  return std::nullopt;
}

}  // namespace varn

#endif  // VARN_DEVICES_CORE_PARITY_H_
