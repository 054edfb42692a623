#include "devices/console/key_decoder.h"

#include <algorithm>
#include <utility>

#include "devices/console/cp437.h"

namespace varn {
namespace {

// Longer than the sequence of any key: a broken stream is not held for ever.
constexpr std::size_t kMaxSequenceLength = 32;

KeyResult EscKey() { return KeyResult(1, kEsc); }
KeyResult UnknownKey() { return KeyResult(2, '\0'); }
KeyResult ScanKey(std::uint8_t scan_code) { return KeyResult{'\0', static_cast<char>(scan_code)}; }

bool IsParameter(char byte) { return byte >= 0x30 && byte <= 0x3f; }
// rxvt ends its Shift forms with '$' (ESC [ 2 $), so in input it is a final
// byte, not the intermediate it is in output.
bool IsIntermediate(char byte) { return byte >= 0x20 && byte <= 0x2f && byte != '$'; }
bool IsFinal(char byte) { return (byte >= 0x40 && byte <= 0x7e) || byte == '$'; }

// The length of the well-formed UTF-8 character `bytes` begin with (no
// overlong forms, no surrogates, nothing above U+10FFFF): 0 when the first
// byte begins none, nothing while the bytes so far could still become one.
std::optional<std::size_t> Utf8Length(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  std::size_t length;
  unsigned char low = 0x80;  // the range of the second byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i == bytes.size()) return std::nullopt;
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < low || byte > high) return 0;
    low = 0x80;
    high = 0xBF;
  }
  return length;
}

// A typed character with a PC code of its own gives that code; the glyphs
// of the control codes (below 128) do not, or typing an arrow would be ESC.
KeyResult CharacterCode(std::string_view character) {
  char32_t code_point = static_cast<unsigned char>(character[0]) & (0x7F >> character.size());
  for (char byte : character.substr(1)) {
    code_point = (code_point << 6) | (static_cast<unsigned char>(byte) & 0x3F);
  }
  std::optional<std::uint8_t> code = Cp437Byte(code_point);
  if (!code || *code < 0x80) return UnknownKey();
  return KeyResult(1, static_cast<char>(*code));
}

}  // namespace

KeyDecoder::KeyDecoder(std::vector<KeySequence> sequences, bool utf8) : utf8_(utf8) {
  for (KeySequence& sequence : sequences) {
    if (sequence.bytes.size() < 2 || sequence.bytes[0] != kEsc) continue;
    longest_listed_ = std::max(longest_listed_, sequence.bytes.size());
    listed_.insert_or_assign(std::move(sequence.bytes), sequence.scan_code);
  }
}

void KeyDecoder::Feed(std::string_view bytes, std::int64_t now_ms) {
  if (bytes.empty()) return;
  // Bytes that come after the delay do not join what is held: it is taken
  // as it stood when the delay ran out.
  if (now_ms >= last_feed_ms_ + kEscapeDelayMs) {
    while (!held_.empty()) SplitHeldAtDelay();
  }
  held_.append(bytes);
  last_feed_ms_ = now_ms;
  SplitHeld();
}

KeyResult KeyDecoder::Next(std::int64_t now_ms) {
  if (ready_.empty()) {
    if (held_.empty() || now_ms < last_feed_ms_ + kEscapeDelayMs) return {};
    SplitHeldAtDelay();
  }
  KeyResult key = std::move(ready_.front());
  ready_.pop_front();
  ready_ms_.pop_front();
  return key;
}

bool KeyDecoder::EscReady(std::int64_t now_ms) {
  if (!held_.empty() && now_ms >= last_feed_ms_ + kEscapeDelayMs) SplitHeldAtDelay();
  for (const KeyResult& key : ready_) {
    if (IsEscKey(key)) return true;
  }
  return false;
}

std::optional<std::int64_t> KeyDecoder::Deadline() const {
  if (!ready_.empty()) return last_feed_ms_;
  if (!held_.empty()) return last_feed_ms_ + kEscapeDelayMs;
  return std::nullopt;
}

std::optional<std::int64_t> KeyDecoder::OldestReadyMs() const {
  if (ready_ms_.empty()) return std::nullopt;
  return ready_ms_.front();
}

void KeyDecoder::Clear() {
  ready_.clear();
  ready_ms_.clear();
  held_.clear();
}

void KeyDecoder::SplitHeldAtDelay() {
  Split split = FirstKeyAtDelay(held_);
  held_.erase(0, split.length);
  ready_.push_back(std::move(split.key));
  ready_ms_.push_back(last_feed_ms_);
  SplitHeld();
}

void KeyDecoder::SplitHeld() {
  std::string_view rest = held_;
  while (!rest.empty()) {
    std::optional<Split> split = FirstKey(rest);
    if (!split) break;
    ready_.push_back(std::move(split->key));
    ready_ms_.push_back(last_feed_ms_);
    rest.remove_prefix(split->length);
  }
  held_.erase(0, held_.size() - rest.size());
}

std::optional<KeyDecoder::Split> KeyDecoder::FirstKey(std::string_view bytes) const {
  if (bytes[0] != kEsc) {
    if (utf8_ && static_cast<unsigned char>(bytes[0]) >= 0x80) return CharacterKey(bytes);
    return Split{1, KeyResult(1, bytes[0])};
  }
  // Listed sequences come first: the Linux console's ESC [ [ A would
  // otherwise end at its second '['.
  if (ExtendsToListed(bytes)) return std::nullopt;
  if (std::size_t length = ListedPrefixLength(bytes)) {
    return Split{length, Listed(bytes.substr(0, length))};
  }
  if (bytes.size() == 1) return std::nullopt;
  switch (bytes[1]) {
    case '[':
    case 'O':
      return ControlSequence(bytes);
    case kEsc:
      return MetaKey(bytes);
    default:
      if (utf8_ && static_cast<unsigned char>(bytes[1]) >= 0x80) {
        std::optional<std::size_t> length = Utf8Length(bytes.substr(1));
        if (!length) return std::nullopt;
        return Split{1 + std::max<std::size_t>(*length, 1), UnknownKey()};
      }
      return Split{2, UnknownKey()};
  }
}

KeyDecoder::Split KeyDecoder::FirstKeyAtDelay(std::string_view bytes) const {
  // An unfinished character: its first byte is a key, the rest start afresh.
  if (bytes[0] != kEsc) return Split{1, KeyResult(1, bytes[0])};
  if (std::size_t length = ListedPrefixLength(bytes)) {
    return Split{length, Listed(bytes.substr(0, length))};
  }
  if (bytes.size() == 1 || bytes[1] == kEsc) return Split{1, EscKey()};
  return Split{bytes.size(), UnknownKey()};
}

std::optional<KeyDecoder::Split> KeyDecoder::ControlSequence(std::string_view bytes) const {
  const bool csi = bytes[1] == '[';
  std::size_t end = 2;
  if (csi && bytes.size() > 2 && bytes[2] == '[') {
    // The Linux console's function keys: ESC [ [ and one more byte.
    if (bytes.size() == 3) return std::nullopt;
    if (!IsFinal(bytes[3])) return Split{3, UnknownKey()};
    return Split{4, UnknownKey()};
  }
  const std::size_t limit = std::min(bytes.size(), kMaxSequenceLength);
  while (end < limit && IsParameter(bytes[end])) ++end;
  while (csi && end < limit && IsIntermediate(bytes[end])) ++end;
  if (end == limit) {
    if (limit == bytes.size() && limit < kMaxSequenceLength) return std::nullopt;
    return Split{end, UnknownKey()};
  }
  // A byte that cannot continue the sequence ends it; that byte is a key
  // of its own.
  if (!IsFinal(bytes[end])) return Split{end, UnknownKey()};
  return Split{end + 1, ModifiedKey(bytes.substr(0, end + 1))};
}

std::optional<KeyDecoder::Split> KeyDecoder::MetaKey(std::string_view bytes) const {
  // Held ESC ESC is either a double press or Meta and a key; a third ESC
  // decides it for the first.
  if (bytes.size() > 2 && bytes[2] == kEsc) return Split{1, EscKey()};
  std::optional<Split> key = FirstKey(bytes.substr(1));
  if (!key) return std::nullopt;
  return Split{key->length + 1, std::move(key->key)};
}

std::optional<KeyDecoder::Split> KeyDecoder::CharacterKey(std::string_view bytes) const {
  std::optional<std::size_t> length = Utf8Length(bytes);
  if (!length) return std::nullopt;
  if (*length == 0) return Split{1, KeyResult(1, bytes[0])};
  return Split{*length, CharacterCode(bytes.substr(0, *length))};
}

KeyResult KeyDecoder::ModifiedKey(std::string_view sequence) const {
  const std::string_view parameters = sequence.substr(2, sequence.size() - 3);
  const char final_byte = sequence.back();
  if (!std::all_of(parameters.begin(), parameters.end(), IsParameter)) return UnknownKey();
  const std::string_view first = parameters.substr(0, parameters.find(';'));
  KeyResult key;
  if (sequence[1] == 'O') {
    // SS3 takes the modifier as a bare parameter: ESC O 5 P.
    key = Listed(std::string("\x1bO") + final_byte);
    if (key.empty()) key = Listed(std::string("\x1b[") + final_byte);
  } else if (final_byte == '~' || final_byte == '^' || final_byte == '$' || final_byte == '@') {
    // VT220 numbered keys; rxvt marks Ctrl, Shift and both by the final byte.
    if (!first.empty()) key = Listed("\x1b[" + std::string(first) + "~");
  } else if (first.empty() || first == "1") {
    // xterm's ESC [ 1 ; modifier and the letter of the plain key.
    key = Listed(std::string("\x1b[") + final_byte);
    if (key.empty()) key = Listed(std::string("\x1bO") + final_byte);
  }
  return key.empty() ? UnknownKey() : key;
}

std::size_t KeyDecoder::ListedPrefixLength(std::string_view bytes) const {
  for (std::size_t length = std::min(bytes.size(), longest_listed_); length >= 2; --length) {
    if (listed_.find(bytes.substr(0, length)) != listed_.end()) return length;
  }
  return 0;
}

bool KeyDecoder::ExtendsToListed(std::string_view bytes) const {
  auto after = listed_.upper_bound(bytes);
  return after != listed_.end() && after->first.starts_with(bytes);
}

KeyResult KeyDecoder::Listed(std::string_view sequence) const {
  auto it = listed_.find(sequence);
  return it == listed_.end() ? KeyResult() : ScanKey(it->second);
}

}  // namespace varn
