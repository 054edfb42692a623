/*
 * Turns a frame template, an address and a text into the bytes of one frame, and judges whether a
 * text can go out in it. BuildFrame walks the parts in order: AppendMapped replaces bytes of the
 * text as they are added, and CheckText reads back what the frame holds so far, so a check covers
 * the mapped bytes. TextRefusal runs the same mapping, so both judge the same bytes. No state is
 * kept between calls.
 */
#include "sender/profile.h"

#include <algorithm>

namespace varn {

bool WaitsForAnswer(const Profile& profile, std::string_view address) {
  // Both addresses can be empty, in a profile with an ACK and no address. Without the empty() test
  // "" would equal "" and the answer would not be awaited.
  return !profile.ack.empty() && (profile.broadcast.empty() || address != profile.broadcast);
}

bool HasPart(const FrameTemplate& frame, FramePart::Kind kind) {
  return std::any_of(frame.parts.begin(), frame.parts.end(),
                     [kind](const FramePart& part) { return part.kind == kind; });
}

int CheckBits(CheckKind kind) {
  return kind == CheckKind::kSum8 || kind == CheckKind::kXor8 ? 8 : 16;
}

std::uint16_t CheckValue(CheckKind kind, std::uint16_t seed, std::string_view bytes) {
  unsigned value = seed;
  for (const char c : bytes) {
    const unsigned byte = static_cast<unsigned char>(c);
    switch (kind) {
      case CheckKind::kSum8:
      case CheckKind::kSum16:
        value += byte;
        break;
      case CheckKind::kXor8:
        value ^= byte;
        break;
      case CheckKind::kCrc16:
        value ^= byte << 8;
        for (int bit = 0; bit < 8; ++bit) {
          // Bits pushed above bit 15 stay in `value` until the mask below; only 0x8000 is tested,
          // so they do not disturb the result.
          value = (value & 0x8000) != 0 ? (value << 1) ^ 0x1021 : value << 1;
        }
        break;
    }
    value &= 0xFFFF;
  }
  return static_cast<std::uint16_t>(CheckBits(kind) == 8 ? value & 0xFF : value);
}

std::string CheckText(const Check& check, std::string_view bytes) {
  const unsigned value = CheckValue(check.kind, check.seed, bytes);
  const int bits = CheckBits(check.kind);
  std::string text;
  if (check.form == CheckForm::kRaw) {
    // The high byte goes first: a sum16 of 0x01A3 gives the bytes 01 A3 here and the characters
    // 01A3 as hex, leading zero kept.
    for (int shift = bits - 8; shift >= 0; shift -= 8) {
      text += static_cast<char>((value >> shift) & 0xFF);
    }
    return text;
  }
  constexpr char kDigits[] = "0123456789ABCDEF";
  for (int shift = bits - 4; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0xF];
  return text;
}

namespace {

void AppendMapped(std::string& bytes, std::string_view text,
                  const std::vector<TextMapEntry>& text_map) {
  if (text_map.empty()) {
    bytes += text;
    return;
  }
  for (const char c : text) {
    // Each byte is looked up once and its replacement is not looked up again: with FF sent as FE
    // 01, the new FE stays as it is.
    const auto entry = std::find_if(text_map.begin(), text_map.end(),
                                    [c](const TextMapEntry& e) { return e.byte == c; });
    if (entry == text_map.end()) {
      bytes += c;
    } else {
      bytes += entry->bytes;
    }
  }
}

}  // namespace

std::optional<std::string> TextRefusal(const Profile& profile, std::string_view text) {
  // Counted before the text map is applied, so a map that sends more bytes does not use up the
  // limit.
  if (profile.max_text && text.size() > *profile.max_text) {
    return std::to_string(text.size()) + " bytes, more than max-text " +
           std::to_string(*profile.max_text);
  }
  // A line of fewer than 8 data bits drops a byte's top bits, and the
  // device would then find the frame's check wrong and drop the frame.
  const int bits = profile.line ? profile.line->data_bits : 8;
  if (bits >= 8 || !HasPart(profile.frame, FramePart::Kind::kCheck)) return std::nullopt;
  std::string sent;
  AppendMapped(sent, text, profile.text_map);
  for (const char c : sent) {
    const unsigned byte = static_cast<unsigned char>(c);
    // On 7 data bits 0xE9 >> 7 is 1 and is refused; 0x41 >> 7 is 0 and passes.
    if (byte >> bits == 0) continue;
    constexpr char kDigits[] = "0123456789ABCDEF";
    return std::string("byte 0x") + kDigits[byte >> 4] + kDigits[byte & 0xF] + " does not fit " +
           std::to_string(bits) + " data bits, and the device would find the check wrong";
  }
  return std::nullopt;
}

Frame BuildFrame(const FrameTemplate& frame, std::string_view address, std::string_view text,
                 const std::vector<TextMapEntry>& text_map) {
  // The classic frame with the text AB gives a space, AB and CR: the pause falls at 1 and the text
  // is [1, 3).
  Frame built;
  std::size_t check_from = 0;
  for (const FramePart& part : frame.parts) {
    std::string& bytes = built.bytes;
    switch (part.kind) {
      case FramePart::Kind::kBytes:
        bytes += part.bytes;
        break;
      case FramePart::Kind::kText:
        built.text_begin = bytes.size();
        AppendMapped(bytes, text, text_map);
        built.text_end = bytes.size();
        break;
      case FramePart::Kind::kAddress:
        bytes += address;
        break;
      case FramePart::Kind::kPause:
        built.pauses.push_back(bytes.size());
        break;
      case FramePart::Kind::kCheckFrom:
        check_from = bytes.size();
        break;
      case FramePart::Kind::kCheck:
        bytes += CheckText(part.check, std::string_view(bytes).substr(check_from));
        break;
    }
  }
  return built;
}

}  // namespace varn
