// Splits the bytes of the message file into lines: a CR (with one LF after
// it) ends a line, an LF is text, NUL bytes vanish and a SUB ends the file.
#ifndef VARN_SENDER_LINE_READER_H_
#define VARN_SENDER_LINE_READER_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace varn {

// The longest line the reader delivers; a longer one is a failure.
inline constexpr std::size_t kMaxLineLength = 32766;

// What the cycle does with a line: passes over empty lines and comments,
// sends messages.
inline constexpr char kCommentMarker = ';';
enum class LineClass { kEmpty, kComment, kMessage };
// The length first: an empty line has no first byte to look at.
constexpr LineClass ClassifyLine(std::string_view line) {
  if (line.empty()) return LineClass::kEmpty;
  if (line.front() == kCommentMarker) return LineClass::kComment;
  return LineClass::kMessage;
}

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
//
// A file of short lines costs per line, not per byte, so the common cases
// stay inline: AtEnd with a byte waiting, and ReadLine of a line with no
// NUL, LF or SUB that ends in a CR well inside the buffer. Everything else
// takes the general way, in line_reader.cc.
class LineReader {
 public:
  enum class Status {
    kOk,
    kPastEnd,    // ReadLine at the end of the file
    kTooLong,    // the line would exceed kMaxLineLength bytes
    kNoMemory,   // no memory left to hold the line
    kReadError,  // the source failed; last_error() is its -errno
  };

  explicit LineReader(ByteSource& source, std::size_t buffer_size = 131072);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Sets `at_end` without consuming a byte: true when the end was met
  // before, when no byte is left, or when the next byte is a SUB.
  Status AtEnd(bool& at_end) {
    // At the end the next byte is the SUB, or the one after the bytes read.
    if (*next_ != kSub) {
      at_end = false;
      return Status::kOk;
    }
    return AtEndSlowly(at_end);
  }

  // Replaces `line` with the next line, without its line end and NUL
  // bytes. On a failure `line` holds whatever part of the line was read.
  Status ReadLine(std::string& line) {
    // At the end the buffer is used up, or the first low byte from next_
    // on is the SUB: either way ReadLineSlowly takes over.
    std::uint64_t found = found_;
    const char* scanned = scanned_;
    const char* stop;
    for (;;) {
      while (found == 0) {
        // On to the next block, looked through a block ahead so that its
        // loads are done by the time its lines come. The block after it,
        // looked through now, holds the byte after its last CR and the end
        // of the copy of a short line.
        if (end_ - scanned <= 2 * kBlock) return ReadLineSlowly(line);
        found = ahead_;
        ahead_ = FindLowBytes(scanned + kBlock);
        scanned += kBlock;
        scanned_ = scanned;
      }
      stop = scanned - kBlock + static_cast<unsigned>(std::countr_zero(found));
      if (*stop == kCr) break;
      // Not the LF of the line end before, left over from its block.
      if (stop >= next_ && IsLineByte(*stop)) return ReadLineSlowly(line);
      found &= found - 1;  // a control byte that is text
    }
    if (!CopyWithoutAllocating(line, next_, static_cast<std::size_t>(stop - next_))) {
      return ReadLineSlowly(line);
    }
    // The CR, then an LF right after it, are the lowest bits found.
    found &= found - 1;
    const char* after = stop + 1;
    if (*after == kLf) {
      found &= found - 1;
      ++after;
    } else if (*after == kSub) {
      at_end_ = true;
    }
    next_ = after;
    found_ = found;
    return Status::kOk;
  }

  int last_error() const { return last_error_; }

  // --line-ends any: an LF alone ends a line too (a CR LF pair stays one
  // line end). Lines with an LF take the general way either way.
  void set_lf_ends_lines(bool lf_ends_lines) { lf_ends_lines_ = lf_ends_lines; }

 private:
  static constexpr char kNul = 0;
  static constexpr char kLf = 10;
  static constexpr char kCr = 13;
  static constexpr char kSub = 26;
  static constexpr std::ptrdiff_t kBlock = 64;
  static constexpr std::size_t kShortLine = 2 * kBlock;

  // The bytes that stop a run of text: NUL, LF, CR and SUB.
  static bool IsLineByte(char byte) {
    constexpr std::uint32_t kMask = (1u << kNul) | (1u << kLf) | (1u << kCr) | (1u << kSub);
    const auto value = static_cast<unsigned char>(byte);
    return value < 32 && ((kMask >> value) & 1u) != 0;
  }

  // Bit i set when block[i] is at most SUB, the highest line byte, for
  // kBlock bytes.
  static std::uint64_t FindLowBytes(const char* block) {
    std::uint64_t found = 0;
#ifdef __SSE2__
    for (int at = 0; at < kBlock; at += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + at));
      // Subtraction with saturation leaves 0 exactly for the low bytes.
      const __m128i low =
          _mm_cmpeq_epi8(_mm_subs_epu8(bytes, _mm_set1_epi8(kSub)), _mm_setzero_si128());
      found |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(low))} << at;
    }
#else
    for (int at = 0; at < kBlock; ++at) {
      found |= std::uint64_t{static_cast<unsigned char>(block[at]) <= kSub} << at;
    }
#endif
    return found;
  }

  // Replaces `line` with the `length` bytes at `begin` unless that needs
  // memory or the line is too long. A line of up to kShortLine bytes is
  // copied in a piece of constant size, which needs no call, then cut to
  // its length: the piece ends at most kBlock - 1 bytes past the CR.
  static bool CopyWithoutAllocating(std::string& line, const char* begin, std::size_t length) {
    if (length == 0) {
      line.clear();
      return true;
    }
    const std::size_t capacity = line.capacity();
    if (length <= kShortLine && capacity >= kShortLine) {
      if (length <= kShortLine / 2) {
        line.assign(begin, kShortLine / 2);
      } else {
        line.assign(begin, kShortLine);
      }
      line.erase(length);
      return true;
    }
    if (length > capacity || length > kMaxLineLength) return false;
    line.assign(begin, length);
    return true;
  }

  // The first line byte in [begin, end), or end.
  static const char* FindLineByte(const char* begin, const char* end);

  Status AtEndSlowly(bool& at_end);
  Status ReadLineSlowly(std::string& line);
  // Any line: one that spans reads, holds NULs or LFs, must grow `line`, or
  // is too long.
  Status ReadAnyLine(std::string& line);
  // When the buffer is used up and the end is not met, reads from the
  // source; afterwards a byte is waiting or at_end_ is set.
  Status Refill();
  Status ReadMore();
  // Handles what follows a line-ending CR.
  Status FinishLineEnd();
  // Starts the blocks that ReadLine looks through at next_.
  void StartBlocks();

  ByteSource& source_;
  std::size_t buffer_size_;
  std::unique_ptr<char[]> storage_;
  char* buffer_;      // in storage_, on a cache line boundary
  const char* next_;  // the next byte to read
  const char* end_;   // one past the last byte read, a SUB put there
  // Bit i of found_ is set for each byte at most SUB at scanned_ - kBlock + i
  // from next_ on, and perhaps for the LF just before next_: each block
  // starts where the one before ended, even when that ended on a CR.
  // ahead_ has the same bits for the block at scanned_, when bytes enough
  // for it have been read.
  const char* scanned_;
  std::uint64_t found_ = 0;
  std::uint64_t ahead_ = 0;
  bool at_end_ = false;
  bool lf_ends_lines_ = false;
  int last_error_ = 0;
};

// Whether `head`, the start of a message file, has LF line ends alone: an
// LF and no CR, so that the file is read as one message.
bool HasLfLineEndsOnly(std::string_view head);

}  // namespace varn

#endif  // VARN_SENDER_LINE_READER_H_
