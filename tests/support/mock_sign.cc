/*
 * Plays a sign: bytes from the port gather until they hold a whole frame, which is parsed, checked
 * and recorded, and its answer goes into a list ordered by due time. A thread of the sign's own
 * sends each answer when it falls due, so delays never hold up the caller that delivers bytes. One
 * mutex guards the state both sides share, and one condition variable wakes both the sending
 * thread and tests waiting for frames.
 */
#include "mock_sign.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace varn {
namespace {

std::string Hex(unsigned value, int digits) {
  char text[8];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// The end of the first whole frame in `bytes`, or npos.
std::size_t FrameEnd(MockSign::Framing framing, const std::string& bytes) {
  std::size_t end = std::string::npos;
  switch (framing) {
    case MockSign::Framing::kClassic:
      end = bytes.find('\r');
      return end == std::string::npos ? end : end + 1;
    case MockSign::Framing::kAm03127:
      end = bytes.find("<E>");
      return end == std::string::npos ? end : end + 3;
    case MockSign::Framing::kAlpha:
      end = bytes.find('\x04');
      return end == std::string::npos ? end : end + 1;
  }
  return end;
}

MockSign::Frame Parse(MockSign::Framing framing, std::string bytes) {
  MockSign::Frame frame;
  frame.bytes = std::move(bytes);
  const std::string& b = frame.bytes;
  switch (framing) {
    case MockSign::Framing::kClassic:
      frame.text = b.substr(b.starts_with(' ') ? 1 : 0);
      frame.text.pop_back();  // the CR
      break;
    case MockSign::Framing::kAm03127: {
      // <IDnn><L1><PA><FE><MA><WC><FE>text XX<E>
      const std::size_t id = b.find("<ID");
      // Skips "<ID", two address digits and ">": 3 + 2 + 1 = 6 bytes.
      const std::size_t body = id == std::string::npos ? id : id + 6;
      // The frame ends in two check digits and "<E>", 5 bytes; a shorter one would make the length
      // of `range` below wrap around.
      if (body == std::string::npos || b.size() < body + 5) {
        frame.check_ok = false;
        break;
      }
      frame.address = b.substr(id + 3, 2);
      const std::size_t check_at = b.size() - 5;
      const std::string_view range(b.data() + body, check_at - body);
      frame.check_ok = SignCheck(framing, range) == b.substr(check_at, 2);
      const std::string head = "<L1><PA><FE><MA><WC><FE>";
      frame.text = std::string(range.starts_with(head) ? range.substr(head.size()) : range);
      break;
    }
    case MockSign::Framing::kAlpha: {
      // NUL... SOH Z aa STX A A text ETX cccc EOT
      const std::size_t soh = b.find('\x01');
      const std::size_t stx = b.find('\x02');
      const std::size_t etx = b.rfind('\x03');
      // After ETX come four check digits and EOT, so a whole frame is exactly etx + 6 bytes long.
      if (soh == std::string::npos || stx == std::string::npos || etx == std::string::npos ||
          etx < stx || b.size() != etx + 6) {
        frame.check_ok = false;
        break;
      }
      frame.address = b.substr(soh + 2, stx - soh - 2);
      const std::string_view range(b.data() + stx, etx - stx + 1);
      frame.check_ok = SignCheck(framing, range) == b.substr(etx + 1, 4);
      frame.text = b.substr(stx + 3, etx - stx - 3);
      break;
    }
  }
  return frame;
}

}  // namespace

// For example, "AB" gives 41 XOR 42 = "03" in the kAm03127 framing, and STX A A ETX gives 02 + 41
// + 41 + 03 = "0087" in kAlpha. Capital hex digits and leading zeros matter, since Parse compares
// the text itself.
std::string SignCheck(MockSign::Framing framing, std::string_view bytes) {
  unsigned sum = 0;
  switch (framing) {
    case MockSign::Framing::kClassic:
      return "";
    case MockSign::Framing::kAm03127:
      for (const char c : bytes) sum ^= static_cast<unsigned char>(c);
      return Hex(sum & 0xFF, 2);
    case MockSign::Framing::kAlpha:
      for (const char c : bytes) sum += static_cast<unsigned char>(c);
      return Hex(sum & 0xFFFF, 4);
  }
  return "";
}

MockSign::MockSign(Framing framing, std::string ack, std::string nak)
    : framing_(framing), ack_(std::move(ack)), nak_(std::move(nak)) {
  sender_ = std::thread([this] { SendLoop(); });
}

MockSign::~MockSign() {
  {
    // Set under the lock, so that SendLoop cannot miss it between testing `stop_` and starting to
    // wait. Answers not yet sent are dropped.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  sender_.join();
}

void MockSign::set_send(std::function<void(std::string_view)> send) {
  std::lock_guard<std::mutex> lock(mutex_);
  send_ = std::move(send);
}

void MockSign::set_answers(std::vector<Answer> answers) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_ = std::move(answers);
}

void MockSign::Take(std::string_view bytes) {
  std::vector<Frame> whole;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.append(bytes);
    // One piece may end several frames or none; what is left stays in `pending_` for the next
    // call. The frames are answered only after the lock is released, because Answered and Schedule
    // take the same mutex.
    for (std::size_t end = FrameEnd(framing_, pending_); end != std::string::npos;
         end = FrameEnd(framing_, pending_)) {
      whole.push_back(Parse(framing_, pending_.substr(0, end)));
      pending_.erase(0, end);
    }
  }
  for (const Frame& frame : whole) Answered(frame);
}

void MockSign::Answered(const Frame& frame) {
  Answer answer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The count of frames before this one picks the answer: with two answers, the third frame gets
    // index min(2, 1) = 1, the last. An empty list makes at() throw.
    answer = answers_.at(std::min(frames_.size(), answers_.size() - 1));
    frames_.push_back(frame);
  }
  changed_.notify_all();
  using std::chrono::milliseconds;
  // A test that asked for no answer gets none, even to a frame with a wrong check.
  if (!frame.check_ok && answer != Answer::kNothing) answer = Answer::kNak;
  switch (answer) {
    case Answer::kAck:
      Schedule(milliseconds(0), ack_);
      break;
    case Answer::kNak:
      Schedule(milliseconds(0), nak_);
      break;
    case Answer::kLate:
      Schedule(late_by, ack_);
      break;
    case Answer::kPieces:
      // With a gap of 2 ms, the third byte is due 4 ms after the first.
      for (std::size_t i = 0; i < ack_.size(); ++i) {
        Schedule(piece_gap * static_cast<int>(i), ack_.substr(i, 1));
      }
      break;
    case Answer::kEchoThenAck:
      Schedule(milliseconds(0), frame.bytes + "\xff?" + ack_);
      break;
    case Answer::kNothing:
      break;
  }
}

void MockSign::Schedule(std::chrono::milliseconds after, std::string bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto at = std::chrono::steady_clock::now() + after;
    // Goes in before the first entry due later, so answers due at the same time leave in the order
    // they were queued.
    const auto later = std::find_if(scheduled_.begin(), scheduled_.end(),
                                    [&](const Scheduled& s) { return s.at > at; });
    scheduled_.insert(later, {at, std::move(bytes)});
  }
  changed_.notify_all();
}

void MockSign::SendLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    if (scheduled_.empty()) {
      changed_.wait(lock);
      continue;
    }
    const auto at = scheduled_.front().at;  // the list may grow while this waits
    if (std::chrono::steady_clock::now() < at) {
      // Looks at the list afresh after each wake: an answer due sooner may now be in front, or the
      // sign may be stopping.
      changed_.wait_until(lock, at);
      continue;
    }
    const std::string bytes = std::move(scheduled_.front().bytes);
    scheduled_.erase(scheduled_.begin());
    // Calls a copy with the lock released, so that a slow write does not block Take, and the
    // callback may itself use the sign.
    const auto send = send_;
    lock.unlock();
    if (send) send(bytes);
    lock.lock();
  }
}

std::vector<MockSign::Frame> MockSign::frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

bool MockSign::WaitForFrames(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
}

}  // namespace varn
