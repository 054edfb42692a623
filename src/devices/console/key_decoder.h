// Turns the bytes a terminal sends into key results, one per key press:
// a known sequence (built in, or from terminfo) gives its scan code, and
// ESC counts as the key once nothing follows it for a short delay. Pure:
// bytes with the times they came in, keys out.
#ifndef VARN_DEVICES_CONSOLE_KEY_DECODER_H_
#define VARN_DEVICES_CONSOLE_KEY_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/console/key_sequences.h"
#include "devices/core/console.h"

namespace varn {

// Every byte but ESC is a key of its own (0, Ctrl-C and the other control
// bytes included), except that from a UTF-8 terminal a whole UTF-8
// character is one key: the code page 437 byte of its glyph where that is
// 128-255 (é is 130), 0, 0 otherwise; a byte that begins no well-formed
// character, or one left unfinished for kEscapeDelayMs, is a key of its own.
// A byte sequence that starts with ESC is one key:
// - a listed sequence gives 0 and its scan code; a control sequence that is
//   not listed but carries modifiers (ESC [ 1 ; 5 A, ESC [ 3 ; 2 ~, rxvt's
//   ESC [ 2 ^ and ESC [ 2 $, ESC O 5 P) gives the key without them;
// - any other control sequence (ESC [, parameter and intermediate bytes, a
//   final byte 0x40-0x7E; the Linux console's ESC [ [ and one byte), SS3
//   sequence (ESC O, parameter bytes, a final byte), ESC with one other byte
//   or character (an Alt key), or a sequence cut short by a byte that cannot continue it,
//   gives 0, 0: one key that is no ESC;
// - ESC ESC and a key is that key typed with Meta (rxvt's Alt): the key's
//   two bytes, or 0, 0; a third ESC makes the first a lone ESC;
// - ESC with nothing after it for kEscapeDelayMs is ESC, 27. A sequence
//   still unfinished at that time is one key, 0, 0; ESC ESC gives ESC for
//   the first and resolves the rest the same way, so that a double press
//   gives ESC.
// The delay runs from the last byte fed, by the times given with the bytes:
// bytes fed later than that no longer join what is held, however late Next
// comes, as the console reads keys as they arrive. Bytes read together (they
// waited in the terminal's buffer) arrived together.
class KeyDecoder {
 public:
  // A sequence that starts with ESC gives it a key; a later entry for the
  // same bytes replaces an earlier one. Others are ignored: their bytes
  // stay keys of their own. `utf8`: the terminal sends UTF-8.
  explicit KeyDecoder(std::vector<KeySequence> sequences, bool utf8 = false);

  // Sequences from a terminal come in one write; over a slow link they may
  // be split. Taking such a split for a lone ESC would end the program on
  // an arrow key, while the delay only holds back ESC, so it is the longest
  // that still feels immediate.
  static constexpr std::int64_t kEscapeDelayMs = 100;

  // `bytes` as read from the terminal, `now_ms` on a monotonic clock.
  void Feed(std::string_view bytes, std::int64_t now_ms);
  // The oldest key not yet taken, or empty.
  KeyResult Next(std::int64_t now_ms);
  // From when Next gives a key without further bytes: a past time when a key
  // is complete, the end of the delay when only an unfinished one is held,
  // nothing when nothing is held.
  std::optional<std::int64_t> Deadline() const;
  // Bytes are held that make no complete key yet.
  bool Pending() const { return !held_.empty(); }
  // When the oldest complete key came: the time of the bytes that completed
  // it (the delay's start for a lone ESC); nothing when none is complete.
  std::optional<std::int64_t> OldestReadyMs() const;
  // Complete keys not yet taken.
  std::size_t KeysReady() const { return ready_.size(); }
  // Whether ESC is among the keys not yet taken (a lone ESC once its delay
  // is over at `now_ms`); takes none.
  bool EscReady(std::int64_t now_ms);
  // Drops every key and byte held.
  void Clear();

 private:
  struct Split {
    std::size_t length;
    KeyResult key;
  };

  // The first key of `bytes`, or nothing while more bytes could change it.
  std::optional<Split> FirstKey(std::string_view bytes) const;
  // The first key of `bytes` when no more bytes will come for it.
  Split FirstKeyAtDelay(std::string_view bytes) const;
  std::optional<Split> ControlSequence(std::string_view bytes) const;
  std::optional<Split> MetaKey(std::string_view bytes) const;
  // The first key of `bytes`, which begin with a byte of 128-255 from a
  // UTF-8 terminal.
  std::optional<Split> CharacterKey(std::string_view bytes) const;
  KeyResult ModifiedKey(std::string_view sequence) const;
  // The length of the longest listed sequence `bytes` begins with, or 0.
  std::size_t ListedPrefixLength(std::string_view bytes) const;
  bool ExtendsToListed(std::string_view bytes) const;
  KeyResult Listed(std::string_view sequence) const;
  // Moves the complete keys at the front of held_ to ready_.
  void SplitHeld();
  // Moves the first key held to ready_ as the delay decides it, then the
  // complete keys after it.
  void SplitHeldAtDelay();

  bool utf8_;
  std::map<std::string, std::uint8_t, std::less<>> listed_;
  std::size_t longest_listed_ = 0;
  std::deque<KeyResult> ready_;        // complete keys, oldest first
  std::deque<std::int64_t> ready_ms_;  // when each came
  std::string held_;                   // the start of a key still unfinished
  std::int64_t last_feed_ms_ = 0;
};

}  // namespace varn

#endif  // VARN_DEVICES_CONSOLE_KEY_DECODER_H_
