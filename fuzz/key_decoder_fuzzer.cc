// Feeds the key decoder fuzzer-chosen pieces at fuzzer-chosen times, then
// lets every delay run out, and checks that each byte is consumed, that ESC
// comes only from a lone 27, and that no byte gives more than one key;
// once as from a terminal of single-byte characters, once as from a UTF-8
// one.
//
// Input: operations, each a byte b and what it takes:
//   00-7F  Feed the next (b & 1F) + 1 bytes, after a pause of kFeedPauses[bits 5-6]
//   80-9F  let kSteps[b & 0F] ms pass
//   A0-BF  Next once
//   C0-DF  Next until it gives nothing
//   E0-FE  let time pass to the deadline, if there is one
//   FF     Clear
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

#include "devices/console/key_decoder.h"
#include "devices/console/key_sequences.h"
#include "require.h"

namespace varn {
namespace {

constexpr char kEsc = 27;
// Around the escape delay, where pieces of a sequence join or part.
constexpr std::int64_t kFeedPauses[4] = {0, 1, 99, 101};
constexpr std::int64_t kSteps[16] = {0,   1,   2,   10,  50,   98,    99,     100,
                                     101, 102, 150, 199, 1000, 60000, 600000, 3600000};

class Session {
 public:
  explicit Session(bool utf8) : utf8_(utf8), decoder_(BuiltinKeySequences(), utf8) {}

  void Feed(std::string_view bytes) {
    if (bytes.empty()) return;
    decoder_.Feed(bytes, now_);
    // A 27 can be a lone ESC only when another 27 follows it, or nothing
    // for the delay.
    if (last_fed_esc_ && (bytes[0] == kEsc || now_ >= last_feed_ms_ + KeyDecoder::kEscapeDelayMs)) {
      ++lone_escs_;
    }
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
      if (bytes[i] == kEsc && bytes[i + 1] == kEsc) ++lone_escs_;
    }
    last_fed_esc_ = bytes.back() == kEsc;
    last_feed_ms_ = now_;
    fed_ += bytes.size();
    // With no ESC ever fed (nor, from a UTF-8 terminal, a byte of 128-255)
    // each byte is its own key, so the keys are known.
    if (bytes.find(kEsc) != std::string_view::npos) plain_only_ = false;
    if (utf8_ && std::any_of(bytes.begin(), bytes.end(), [](char b) { return b & 0x80; })) {
      plain_only_ = false;
    }
    if (plain_only_) plain_keys_.insert(plain_keys_.end(), bytes.begin(), bytes.end());
  }

  void Pass(std::int64_t ms) { now_ += ms; }

  void PassToDeadline() {
    const std::optional<std::int64_t> deadline = decoder_.Deadline();
    if (deadline) now_ = std::max(now_, *deadline);
  }

  // Takes one key; returns whether there was one.
  bool Next() {
    const std::optional<std::int64_t> deadline = decoder_.Deadline();
    Require(deadline.has_value() || !decoder_.Pending(), "bytes are held with no deadline");
    const KeyResult key = decoder_.Next(now_);
    const bool due = deadline.has_value() && now_ >= *deadline;
    Require(key.empty() != due, "a key comes before its deadline, or none after it");
    if (key.empty()) return false;

    Require(key.size() == 1 || (key.size() == 2 && key[0] == '\0'),
            "a key is neither one byte nor 0 and a code");
    ++keys_;
    Require(keys_ <= fed_, "more keys than bytes fed");
    if (key == KeyResult(1, kEsc)) {
      ++esc_keys_;
      const bool last_is_lone = last_fed_esc_ && now_ >= last_feed_ms_ + KeyDecoder::kEscapeDelayMs;
      Require(esc_keys_ <= lone_escs_ + (last_is_lone ? 1 : 0), "an ESC key from no lone 27");
    }
    if (plain_only_) {
      Require(!plain_keys_.empty() && key == KeyResult(1, plain_keys_.front()),
              "a byte other than ESC is not a key of its own, in order");
      plain_keys_.pop_front();
    }
    return true;
  }

  void Drain() {
    while (Next()) {
    }
  }

  void Clear() {
    decoder_.Clear();
    plain_keys_.clear();
    Require(!decoder_.Pending() && !decoder_.Deadline(), "Clear leaves something held");
  }

  // Lets every delay run out: in the end every byte fed has become a key or
  // was cleared. The loop ends, as Next allows no more keys than bytes.
  void Finish() {
    while (decoder_.Deadline()) {
      PassToDeadline();
      Require(Next(), "no key at the deadline");
    }
    Require(!decoder_.Pending(), "bytes stay held after every delay has run out");
    Require(decoder_.Next(now_ + 24 * 3600000).empty(), "a key with no deadline");
    Require(!plain_only_ || plain_keys_.empty(), "a byte fed gave no key");
  }

 private:
  bool utf8_;
  KeyDecoder decoder_;
  std::int64_t now_ = 0;
  std::int64_t last_feed_ms_ = 0;
  std::size_t fed_ = 0;
  bool last_fed_esc_ = false;
  std::size_t lone_escs_ = 0;  // the 27 bytes fed that may be a lone ESC
  std::size_t keys_ = 0;
  std::size_t esc_keys_ = 0;
  bool plain_only_ = true;
  std::deque<char> plain_keys_;
};

}  // namespace
}  // namespace varn

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varn;
  for (bool utf8 : {false, true}) {
    Session session(utf8);
    const auto* bytes = reinterpret_cast<const char*>(data);
    std::size_t at = 0;
    while (at < size) {
      const std::uint8_t op = data[at++];
      if (op < 0x80) {
        const std::size_t length = std::min<std::size_t>((op & 0x1f) + 1, size - at);
        session.Pass(kFeedPauses[(op >> 5) & 3]);
        session.Feed(std::string_view(bytes + at, length));
        at += length;
      } else if (op < 0xa0) {
        session.Pass(kSteps[op & 0x0f]);
      } else if (op < 0xc0) {
        session.Next();
      } else if (op < 0xe0) {
        session.Drain();
      } else if (op < 0xff) {
        session.PassToDeadline();
      } else {
        session.Clear();
      }
    }
    session.Finish();
  }
  return 0;
}
