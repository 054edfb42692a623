// A sign on the far side of a test's port: it reads the frames the program
// sends, checks each one's check, and answers as the test asks (ACK, NAK,
// late, in pieces, after an echo, or nothing). No real part can stand in
// for a sign's answers; everything else in these tests is real.
//
// Frames are read as the sign family writes them: `kClassic` is a space,
// the text and a CR (no check); `kAm03127` is <IDnn>...text, the XOR of
// the bytes after <IDnn> as 2 hex digits, <E>; `kAlpha` is NULs, SOH, Z,
// the address, STX ... ETX, the 16-bit sum of STX through ETX as 4 hex
// digits, EOT. A frame whose check is wrong is answered with NAK whatever
// the test asked.
#ifndef VARN_TESTS_SUPPORT_MOCK_SIGN_H_
#define VARN_TESTS_SUPPORT_MOCK_SIGN_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace varn {

class MockSign {
 public:
  enum class Framing { kClassic, kAm03127, kAlpha };
  enum class Answer {
    kAck,
    kNak,
    kLate,         // ACK after late_by
    kPieces,       // ACK a byte at a time, piece_gap apart
    kEchoThenAck,  // the frame back, some noise, then ACK
    kNothing,
  };
  struct Frame {
    std::string bytes;  // the whole frame
    std::string text;   // the message in it
    std::string address;
    bool check_ok = true;
  };

  // `send` writes the sign's bytes towards the program.
  MockSign(Framing framing, std::string ack, std::string nak);
  ~MockSign();
  MockSign(const MockSign&) = delete;
  MockSign& operator=(const MockSign&) = delete;

  void set_send(std::function<void(std::string_view)> send);
  // One answer per frame, in order; the last one stays for the frames after.
  void set_answers(std::vector<Answer> answers);
  std::chrono::milliseconds late_by{300};
  std::chrono::milliseconds piece_gap{2};

  // What the port read from the program, in pieces of any size.
  void Take(std::string_view bytes);

  std::vector<Frame> frames() const;
  // Waits until `count` frames have come.
  bool WaitForFrames(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  struct Scheduled {
    std::chrono::steady_clock::time_point at;
    std::string bytes;
  };
  void Answered(const Frame& frame);
  void Schedule(std::chrono::milliseconds after, std::string bytes);
  void SendLoop();

  const Framing framing_;
  const std::string ack_, nak_;
  std::function<void(std::string_view)> send_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Answer> answers_ = {Answer::kAck};
  std::string pending_;  // bytes of the frame being read
  std::vector<Frame> frames_;
  std::vector<Scheduled> scheduled_;
  bool stop_ = false;
  std::thread sender_;
};

// The frame's check for `framing` over `bytes` (the range the family sums),
// as the frame writes it.
std::string SignCheck(MockSign::Framing framing, std::string_view bytes);

}  // namespace varn

#endif  // VARN_TESTS_SUPPORT_MOCK_SIGN_H_
