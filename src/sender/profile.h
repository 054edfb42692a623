// A device profile: how each message is framed for the device on the line.
// A profile is data: the built-ins are profile files themselves
// (profile_file.h), read by the same parser as a user's. Its frame is a
// template, a list of parts: literal bytes, the fields {text}, {address},
// {pause} and {check-from}, and checks. BuildFrame turns the template, an
// address and a text into the bytes of one frame, whole, with each pause
// as a split point and the place of the text marked (the screen echoes
// the text alone); it does no I/O, so every frame can be checked as a
// string. A check covers the frame's bytes from {check-from} (without it,
// from the first byte) to just before the check.
#ifndef VARN_SENDER_PROFILE_H_
#define VARN_SENDER_PROFILE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/serial/device_string.h"

namespace varn {

enum class CheckKind : std::uint8_t { kSum8, kSum16, kXor8, kCrc16 };  // crc16: CCITT, 0x1021
enum class CheckForm : std::uint8_t { kHex, kRaw };  // uppercase digits, or the bytes; MSB first

struct Check {
  CheckKind kind = CheckKind::kSum8;
  CheckForm form = CheckForm::kHex;
  std::uint16_t seed = 0;  // the start value

  bool operator==(const Check&) const = default;
};

struct FramePart {
  enum class Kind : std::uint8_t { kBytes, kText, kAddress, kPause, kCheckFrom, kCheck };
  Kind kind = Kind::kBytes;
  std::string bytes;  // kBytes
  Check check;        // kCheck

  bool operator==(const FramePart&) const = default;
};

struct FrameTemplate {
  std::vector<FramePart> parts;  // none: no frame (init and exit left out)
  int source_line = 0;           // where the profile file gives it, for its errors

  bool operator==(const FrameTemplate&) const = default;
};

// One byte of the text and the bytes sent in its place: a character map
// (the sign's code for a letter) or byte stuffing (FF sent as FE 01).
struct TextMapEntry {
  char byte = 0;
  std::string bytes;

  bool operator==(const TextMapEntry&) const = default;
};

struct Profile {
  std::string name;  // a built-in's name, or the path of its file
  std::string about;
  FrameTemplate frame;
  std::string address;                 // the default address, the characters sent
  std::optional<SerialSettings> line;  // none: the program's own; once chosen, the line in use
  std::optional<std::size_t> max_text;
  FrameTemplate init;                  // sent once after the port is opened
  FrameTemplate exit;                  // sent once before it is closed
  std::vector<TextMapEntry> text_map;  // applied to {text}; the checks cover what is sent
  // The sign's answer to each frame; without an ACK nothing is awaited.
  // After a frame has gone out the program waits up to answer_within_ms
  // for the ACK or the NAK, and sends the frame again on a NAK or silence,
  // `tries` times in all. A frame to the broadcast address (one that
  // reaches every sign) is answered by none and not waited for.
  std::string ack;
  std::string nak;
  std::optional<int> answer_within_ms;
  std::optional<int> tries;
  std::string broadcast;

  bool operator==(const Profile&) const = default;
};

inline constexpr int kDefaultAnswerWithinMs = 1000;
inline constexpr int kDefaultTries = 3;

// Whether frames to `address` wait for the sign's answer.
bool WaitsForAnswer(const Profile& profile, std::string_view address);

bool HasPart(const FrameTemplate& frame, FramePart::Kind kind);

// The bytes of one frame.
struct Frame {
  std::string bytes;
  std::vector<std::size_t> pauses;  // offsets into bytes where a pause falls, in order
  std::size_t text_begin = 0;       // the text is bytes [text_begin, text_end)
  std::size_t text_end = 0;

  bool operator==(const Frame&) const = default;
};

Frame BuildFrame(const FrameTemplate& frame, std::string_view address, std::string_view text,
                 const std::vector<TextMapEntry>& text_map = {});

// Why `text` cannot go out in the profile's frame ("132 bytes, more than
// max-text 80"; on a line of fewer than 8 data bits, a byte of a checked
// frame's text that does not fit them); nothing when it can.
std::optional<std::string> TextRefusal(const Profile& profile, std::string_view text);

// The check of `kind` over `bytes`, from `seed`: 8 bits wide for sum8 and
// xor8, 16 for sum16 and crc16.
std::uint16_t CheckValue(CheckKind kind, std::uint16_t seed, std::string_view bytes);
int CheckBits(CheckKind kind);
// How `check` is written into the frame for a range of `bytes`.
std::string CheckText(const Check& check, std::string_view bytes);

}  // namespace varn

#endif  // VARN_SENDER_PROFILE_H_
