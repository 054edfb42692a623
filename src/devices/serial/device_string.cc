/*
 * Turns the text after a device name, or a bare settings line, into SerialSettings, and turns
 * settings back into text. Both readers normalise the text, split it at commas and feed a Reader,
 * which fills its own copy field by field, so a failure leaves no half-applied result.
 * ReadDeviceString also takes a port number and trailing option words, while ReadLineSettings
 * accepts the four positional fields alone. FinishPositional has to come after the positional
 * fields, since its choice depends on the final speed and on whether stop bits were given.
 */
#include "devices/serial/device_string.h"

#include <cstdint>
#include <string>
#include <vector>

#include "devices/core/text_fields.h"
#include "devices/serial/baud_rates.h"

namespace varn {
namespace {

constexpr int kMaxTimeoutMs = 65535;
constexpr int kMaxBuffer = 32767;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsLetter(char c) { return c >= 'a' && c <= 'z'; }

// A whole field of decimal digits no greater than `max`; "" is not a number.
std::optional<int> Number(std::string_view digits, int max) {
  // Seven digits at most, leading zeros included, so the value fits an unsigned and the cast to
  // int below cannot overflow.
  if (digits.size() > 7) return std::nullopt;
  const std::optional<unsigned> value = ParseNumber<unsigned>(digits);
  if (!value || *value > static_cast<unsigned>(max)) return std::nullopt;
  return static_cast<int>(*value);
}

// The number after an option word: none stands for 0.
std::optional<int> OptionNumber(std::string_view rest, int max) {
  if (rest.empty()) return 0;
  return Number(rest, max);
}

// Option words begin with two letters; no positional field does.
bool IsOptionWord(std::string_view field) {
  return field.size() >= 2 && IsLetter(field[0]) && IsLetter(field[1]);
}

std::string SpeedProblem() {
  std::string problem = "speed must be one of";
  for (const BaudRate& rate : kBaudRates) {
    problem += (rate.speed == kBaudRates.front().speed ? " " : ", ") + std::to_string(rate.speed);
  }
  return problem;
}

struct Reader {
  SerialSettings settings;
  bool stop_bits_given = false;

  // Field `index` of speed, parity, data bits and stop bits; what is wrong
  // with it, or nothing.
  std::optional<std::string> Positional(int index, std::string_view field) {
    if (field.empty()) return std::nullopt;  // keeps the default
    switch (index) {
      case 0: {
        // The last table entry serves as the upper bound, so kBaudRates must end with its highest
        // speed; BaudCode then decides on the values below it.
        std::optional<int> speed = Number(field, kBaudRates.back().speed);
        if (!speed || !BaudCode(*speed)) return SpeedProblem();
        settings.speed = *speed;
        return std::nullopt;
      }
      case 1: {
        const std::optional<Parity> parity =
            field.size() == 1 ? ParityOfLetter(field[0]) : std::nullopt;
        if (!parity) return "parity must be n, e, o, m or s";
        settings.parity = *parity;
        return std::nullopt;
      }
      case 2: {
        std::optional<int> bits = Number(field, 8);
        if (!bits || *bits < 5) return "data bits must be 5, 6, 7 or 8";
        settings.data_bits = *bits;
        return std::nullopt;
      }
      // Index 3 in practice: both callers stop at four fields, and a higher index would be read as
      // stop bits too.
      default: {
        std::optional<int> bits = Number(field, 2);
        if (!bits || *bits < 1) return "stop bits must be 1 or 2";
        settings.stop_bits = *bits;
        stop_bits_given = true;
        return std::nullopt;
      }
    }
  }

  // Slow lines keep two stop bits unless told otherwise.
  void FinishPositional() {
    // "110" gives two stop bits and "110,n,8,1" keeps one; an empty fourth field, as in
    // "110,n,8,", counts as not given.
    if (!stop_bits_given && settings.speed <= 110) settings.stop_bits = 2;
  }

  // False refuses the whole device string. Some words are accepted without changing the settings,
  // but their numbers are still checked: "cs70000" fails because it exceeds 65535.
  bool Option(std::string_view field) {
    if (field == "asc" || field == "bin") return true;
    if (!IsOptionWord(field)) return false;
    std::string_view word = field.substr(0, 2);
    std::string_view rest = field.substr(2);
    if (word == "rs" || word == "lf" || word == "pe") {
      if (!rest.empty()) return false;
      if (word == "rs") settings.rts_suppressed = true;
      if (word == "pe") settings.parity_checked = true;
      return true;
    }
    const bool is_buffer = word == "rb" || word == "tb";
    std::optional<int> number = OptionNumber(rest, is_buffer ? kMaxBuffer : kMaxTimeoutMs);
    if (!number) return false;
    if (word == "tb") {
      if (*number > 0) settings.transmit_queue = *number;  // 0 keeps the default size
      return true;
    }
    return word == "cs" || word == "ds" || word == "cd" || word == "op" || word == "rb";
  }
};

// Blanks and tabs dropped, letters in lower case.
std::string Normalized(std::string_view text) {
  std::string normal;
  for (char c : text) {
    if (c != ' ' && c != '\t') normal += Lower(c);
  }
  return normal;
}

// The comma-separated fields of `text`; none when it is empty.
std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> fields;
  if (text.empty()) return fields;
  // An empty field is kept, because position carries meaning: "9600,,8" gives three fields and
  // "9600," gives two. The views point into the caller's string, which must outlive them.
  for (;;) {
    const std::size_t comma = text.find(',');
    fields.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return fields;
}

}  // namespace

// Returns the problem, or nothing on success, the reverse of ReadDeviceString. An empty field
// keeps the value the caller passed in, and `settings` is written only once every field has been
// accepted.
std::optional<std::string> ReadLineSettings(std::string_view text, SerialSettings& settings) {
  const std::string normal = Normalized(text);
  const std::vector<std::string_view> fields = Fields(normal);
  if (fields.empty()) return "no settings given: " + std::string(kLineSettingsSyntax);
  if (fields.size() > 4) return "too many fields: " + std::string(kLineSettingsSyntax);
  Reader reader;
  reader.settings = settings;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (std::optional<std::string> problem = reader.Positional(static_cast<int>(i), fields[i])) {
      return problem;
    }
  }
  reader.FinishPositional();
  settings = reader.settings;
  return std::nullopt;
}

// Writes all four fields, so one stop bit at 110 baud or below is explicit and would not be read
// back as two.
std::string LineSettingsText(const SerialSettings& settings) {
  return std::to_string(settings.speed) + ',' + NameOf(settings.parity).letter + ',' +
         std::to_string(settings.data_bits) + ',' + std::to_string(settings.stop_bits);
}

std::optional<SerialSettings> ReadDeviceString(std::string_view device_string) {
  const std::size_t colon = device_string.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string name;
  for (char c : device_string.substr(0, colon)) name += Lower(c);
  // At least one character must follow "com", and the number must be 1 to 9: "COM3:" gives port 3,
  // "COM10:" is refused.
  if (name.size() < 4 || name.compare(0, 3, "com") != 0) return std::nullopt;
  std::optional<int> port = Number(std::string_view(name).substr(3), 9);
  if (!port || *port < 1) return std::nullopt;

  const std::string rest = Normalized(device_string.substr(colon + 1));
  const std::vector<std::string_view> fields = Fields(rest);

  Reader reader;
  reader.settings.port = *port;
  std::size_t i = 0;
  // Positional fields end at the first option word or after four: "9600,n,cs100" has two, then an
  // option. From there on each field must be an option, so a later empty field or number is
  // refused.
  for (; i < fields.size() && i < 4 && !IsOptionWord(fields[i]); ++i) {
    if (reader.Positional(static_cast<int>(i), fields[i])) return std::nullopt;
  }
  for (; i < fields.size(); ++i) {
    if (!reader.Option(fields[i])) return std::nullopt;
  }
  reader.FinishPositional();
  return reader.settings;
}

}  // namespace varn
