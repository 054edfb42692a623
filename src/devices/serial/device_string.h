// The device string of a serial channel, such as "com1:9600,n,8,1,cs,ds",
// and the settings it gives.
#ifndef VARN_DEVICES_SERIAL_DEVICE_STRING_H_
#define VARN_DEVICES_SERIAL_DEVICE_STRING_H_

#include <optional>
#include <string>
#include <string_view>

#include "devices/core/parity.h"

namespace varn {

// Bytes that may wait to go out, unless the device string says ("tb").
inline constexpr int kTransmitQueue = 512;

struct SerialSettings {
  int port = 1;  // "com1" is 1
  int speed = 300;
  Parity parity = Parity::kEven;
  int data_bits = 7;
  int stop_bits = 1;                    // 2 when not given and the speed is 110 baud or less
  bool rts_suppressed = false;          // "rs"
  int transmit_queue = kTransmitQueue;  // "tb"
  bool parity_checked = false;          // "pe"
  // The other option words ("cs", "ds", "cd" and "op" time-outs, "rb",
  // "lf", "asc" and "bin") are read and checked, but nothing in the program
  // acts on them: with the program's string every modem line is ignored.
  bool operator==(const SerialSettings&) const = default;
};

// Reads `device_string`: "com" and a port number, a colon, then up to four
// positional fields (speed, parity letter, data bits, stop bits; an empty
// field keeps its default), then option words, all separated by commas.
// Blanks and tabs are skipped anywhere after the colon, letters count the
// same in either case, and an option word that takes a number but is written
// without one stands for 0. Returns nothing for a string it cannot read
// (unknown word, number out of range, positional field after an option, an
// empty option), which the channel reports as "Bad file name".
std::optional<SerialSettings> ReadDeviceString(std::string_view device_string);

// The positional fields alone, as a user gives the line settings.
inline constexpr std::string_view kLineSettingsSyntax = "SPEED[,PARITY[,DATA[,STOP]]]";

// Reads `text`, the positional fields of a device string and nothing else,
// with the same rules: a field left out or empty keeps its value in
// `settings`, speeds are those of kBaudRates, and two stop bits are the
// default at 110 baud and below. Returns what is wrong, naming the field
// ("parity must be n, e, o, m or s"), and leaves `settings` as it was; or
// nothing once `settings` holds the result.
std::optional<std::string> ReadLineSettings(std::string_view text, SerialSettings& settings);

// The positional fields of `settings` in that syntax: "9600,n,8,1".
std::string LineSettingsText(const SerialSettings& settings);

}  // namespace varn

#endif  // VARN_DEVICES_SERIAL_DEVICE_STRING_H_
