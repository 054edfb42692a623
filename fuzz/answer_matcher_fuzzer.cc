// Feeds the answer matcher fuzzer-chosen patterns, frame and replies in
// pieces, beside a second matcher fed the same bytes at once, and checks
// that the pieces change nothing and that an answer is found exactly when
// a plain search of the replies, past the frame's echo, finds one.
//
// Input: three bytes give the lengths of ACK, NAK and frame (each & 7);
// their bytes follow, then pieces, each a byte n and the next (n & 0F) + 1
// bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "require.h"
#include "sender/answer_matcher.h"

namespace varn {
namespace {

// The first answer a search of `replies` finds: at each end position, the
// longer pattern first; a match within the leading echo of `sent` passes.
SignAnswer Search(const std::string& ack, const std::string& nak, const std::string& sent,
                  const std::string& replies) {
  std::size_t echo = 0;
  while (echo < replies.size() && echo < sent.size() && replies[echo] == sent[echo]) ++echo;
  for (std::size_t end = echo + 1; end <= replies.size(); ++end) {
    const std::string_view seen(replies.data(), end);
    const bool a = !ack.empty() && seen.ends_with(ack);
    const bool n = !nak.empty() && seen.ends_with(nak);
    if (a && n) return nak.size() >= ack.size() ? SignAnswer::kNak : SignAnswer::kAck;
    if (a) return SignAnswer::kAck;
    if (n) return SignAnswer::kNak;
  }
  return SignAnswer::kNone;
}

}  // namespace
}  // namespace varn

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varn;
  if (size < 3) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t at = 3;
  std::string parts[3];
  for (int i = 0; i < 3; ++i) {
    const std::size_t length = data[i] & 7;
    parts[i] = std::string(input.substr(std::min(at, size), length));
    at += length;
  }
  AnswerMatcher pieces(parts[0], parts[1]);
  AnswerMatcher whole(parts[0], parts[1]);
  pieces.Begin(parts[2]);
  whole.Begin(parts[2]);
  pieces.Sent(parts[2]);
  whole.Sent(parts[2]);
  std::string replies;
  while (at < size) {
    const std::size_t length = (data[at] & 0x0F) + 1u;
    const std::string_view piece = input.substr(at + 1, length);
    pieces.Take(piece);
    replies.append(piece);
    at += 1 + length;
  }
  whole.Take(replies);
  Require(pieces.answer() == whole.answer(), "pieces find what the whole finds");
  Require(whole.answer() == Search(parts[0], parts[1], parts[2], replies),
          "the answer found is the first a plain search finds past the echo");
  return 0;
}
