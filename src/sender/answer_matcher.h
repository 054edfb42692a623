// Finds a sign's answer (its ACK or NAK bytes) in what the port reads after
// a frame. Pure and streaming: the bytes go in as they come, in pieces of
// any size, and the first answer found holds until the next Begin. What
// comes before the answer (line noise, a greeting) is passed over, and so
// is the frame's own echo from a device or adapter that echoes: an answer
// that lies wholly within a leading copy of the frame sent is that echo,
// not the sign's word, and so is an answer read before the frame has been
// handed over whole. Where the ACK's bytes end the NAK's ("ACK" and
// "NACK"), the longer pattern ending at a byte is the one found. Memory is
// the two patterns, the frame, and a window as long as the longer pattern.
#ifndef VARN_SENDER_ANSWER_MATCHER_H_
#define VARN_SENDER_ANSWER_MATCHER_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace varn {

enum class SignAnswer { kNone, kAck, kNak };

class AnswerMatcher {
 public:
  // An empty pattern is never found.
  AnswerMatcher(std::string ack, std::string nak);

  // A new wait, for `sent`, which goes out now. Until Sent, what looks
  // like an answer is a late one to an earlier frame (a sign answers a
  // frame only once it has it whole) and is passed over.
  void Begin(std::string_view sent);
  // `frame` has been handed over whole: if it is the frame begun, its
  // answer may come from here on. Another frame (one a lost port owed,
  // sent again before it) and a second call change nothing.
  void Sent(std::string_view frame);
  // Takes bytes read; the answer found so far.
  SignAnswer Take(std::string_view bytes);
  SignAnswer answer() const { return answer_; }

 private:
  bool WindowEndsWith(const std::string& pattern) const;

  std::string ack_;
  std::string nak_;
  std::string sent_;
  std::string window_;  // the last bytes read, at most the longer pattern's length
  std::uint64_t read_ = 0;
  bool echoing_ = true;  // every byte read so far repeats the frame's beginning
  bool sent_whole_ = false;
  SignAnswer answer_ = SignAnswer::kNone;
};

}  // namespace varn

#endif  // VARN_SENDER_ANSWER_MATCHER_H_
