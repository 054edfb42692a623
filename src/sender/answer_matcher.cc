/*
 * Compares bytes read with the frame sent and keeps the latest ones in a window, so an answer
 * split over several reads is found. Begin resets the state for one frame, Sent lets answers
 * count, and Take matches byte by byte until one is found.
 */
#include "sender/answer_matcher.h"

#include <algorithm>
#include <utility>

namespace varn {

AnswerMatcher::AnswerMatcher(std::string ack, std::string nak)
    : ack_(std::move(ack)), nak_(std::move(nak)) {
  window_.reserve(std::max(ack_.size(), nak_.size()));
}

void AnswerMatcher::Begin(std::string_view sent) {
  sent_.assign(sent);
  window_.clear();
  read_ = 0;
  echoing_ = true;
  sent_whole_ = false;
  answer_ = SignAnswer::kNone;
}

void AnswerMatcher::Sent(std::string_view frame) {
  if (sent_whole_ || frame != sent_) return;
  sent_whole_ = true;
  window_.clear();  // an answer begun before is no answer to it either
}

bool AnswerMatcher::WindowEndsWith(const std::string& pattern) const {
  return !pattern.empty() && std::string_view(window_).ends_with(pattern);
}

SignAnswer AnswerMatcher::Take(std::string_view bytes) {
  const std::size_t longest = std::max(ack_.size(), nak_.size());
  for (const char byte : bytes) {
    if (answer_ != SignAnswer::kNone || longest == 0) break;
    // The first byte that differs, or one past the frame's length, ends the echo until the next
    // Begin.
    echoing_ = echoing_ && read_ < sent_.size() && sent_[read_] == byte;
    ++read_;
    if (window_.size() == longest) window_.erase(0, 1);
    window_.push_back(byte);
    if (echoing_ || !sent_whole_) continue;  // the frame coming back, or a late answer
    const bool ack = WindowEndsWith(ack_);
    const bool nak = WindowEndsWith(nak_);
    if (ack && nak) {
      // With "ACK" and "NACK", N A C K matches both, and 4 >= 3 gives kNak.
      answer_ = nak_.size() >= ack_.size() ? SignAnswer::kNak : SignAnswer::kAck;
    } else if (ack) {
      answer_ = SignAnswer::kAck;
    } else if (nak) {
      answer_ = SignAnswer::kNak;
    }
  }
  return answer_;
}

}  // namespace varn
