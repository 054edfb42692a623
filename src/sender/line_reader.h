// Splits the bytes of the message file into lines: a CR (with one LF after
// it) ends a line, an LF is text, NUL bytes vanish and a SUB ends the file.
#ifndef VARN_SENDER_LINE_READER_H_
#define VARN_SENDER_LINE_READER_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace varn {

// The longest line the reader delivers; a longer one is a failure.
inline constexpr std::size_t kMaxLineLength = 32766;

// What the cycle does with a line: passes over empty lines and comments,
// sends messages.
enum class LineClass { kEmpty, kComment, kMessage };
LineClass ClassifyLine(std::string_view line);

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to n bytes: the count read, 0 at the end, or -errno on failure.
  virtual long Read(char* buffer, std::size_t n) = 0;
};

// Reads lines through a buffer of its own, so that memory stays bounded by
// the longest line whatever the size of the file. Once the end of the file
// (its physical end or a SUB) has been met, the reader stays at the end and
// never reads again, even if the file grows.
class LineReader {
 public:
  enum class Status {
    kOk,
    kPastEnd,    // ReadLine at the end of the file
    kTooLong,    // the line would exceed kMaxLineLength bytes
    kNoMemory,   // no memory left to hold the line
    kReadError,  // the source failed; last_error() is its errno
  };

  explicit LineReader(ByteSource& source, std::size_t buffer_size = 65536);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Sets `at_end` without consuming a byte: true when the end was met
  // before, when no byte is left, or when the next byte is a SUB.
  Status AtEnd(bool& at_end);

  // Replaces `line` with the next line, without its line end and NUL
  // bytes. On a failure `line` holds whatever part of the line was read.
  Status ReadLine(std::string& line);

  int last_error() const { return last_error_; }

 private:
  // When the buffer is used up and the end is not met, reads from the
  // source; afterwards a byte is waiting or at_end_ is set.
  Status Refill();
  Status ReadMore();
  // Handles what follows a line-ending CR.
  Status FinishLineEnd();

  ByteSource& source_;
  std::size_t buffer_size_;
  std::unique_ptr<char[]> buffer_;
  std::size_t next_ = 0;  // the next byte to read
  std::size_t end_ = 0;   // one past the last byte read into the buffer
  bool at_end_ = false;
  int last_error_ = 0;
};

}  // namespace varn

#endif  // VARN_SENDER_LINE_READER_H_
