#include "sender/line_reader.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace varn {
namespace {

constexpr char kNul = 0;
constexpr char kLf = 10;
constexpr char kCr = 13;
constexpr char kSub = 26;
constexpr char kCommentMarker = ';';

// The bytes that stop a run of text: NUL, LF, CR and SUB.
bool IsLineByte(char byte) {
  constexpr std::uint32_t kMask = (1u << kNul) | (1u << kLf) | (1u << kCr) | (1u << kSub);
  const auto value = static_cast<unsigned char>(byte);
  return value < 32 && ((kMask >> value) & 1u) != 0;
}

// The first line byte in [begin, end), or end. Every line byte is below 27,
// so whole words with no byte below 27 are skipped at once; this keeps
// files of short comment lines as fast to read as counting their lines.
const char* FindLineByte(const char* begin, const char* end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  const char* at = begin;
  while (end - at >= 8) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    if (((word - kOnes * 27) & ~word & kHighBits) != 0) {
      for (const char* word_end = at + 8; at < word_end; ++at) {
        if (IsLineByte(*at)) return at;
      }
    } else {
      at += 8;
    }
  }
  for (; at < end; ++at) {
    if (IsLineByte(*at)) return at;
  }
  return end;
}

// Appends without ever holding more than the longest line allowed.
bool Append(std::string& line, const char* bytes, std::size_t count) {
  if (count > kMaxLineLength - line.size()) return false;
  line.append(bytes, count);
  return true;
}

}  // namespace

LineClass ClassifyLine(std::string_view line) {
  if (line.empty()) return LineClass::kEmpty;
  if (line.front() == kCommentMarker) return LineClass::kComment;
  return LineClass::kMessage;
}

LineReader::LineReader(ByteSource& source, std::size_t buffer_size)
    : source_(source),
      buffer_size_(buffer_size),
      buffer_(std::make_unique_for_overwrite<char[]>(buffer_size)) {}

// The common case, a byte waiting in the buffer, stays inline.
inline LineReader::Status LineReader::Refill() {
  return at_end_ || next_ < end_ ? Status::kOk : ReadMore();
}

LineReader::Status LineReader::ReadMore() {
  const long count = source_.Read(buffer_.get(), buffer_size_);
  if (count < 0) {
    last_error_ = static_cast<int>(-count);
    return Status::kReadError;
  }
  next_ = 0;
  end_ = static_cast<std::size_t>(count);
  if (count == 0) at_end_ = true;
  return Status::kOk;
}

LineReader::Status LineReader::AtEnd(bool& at_end) {
  const Status status = Refill();
  if (status != Status::kOk) return status;
  if (!at_end_ && buffer_[next_] == kSub) at_end_ = true;
  at_end = at_end_;
  return Status::kOk;
}

inline LineReader::Status LineReader::FinishLineEnd() {
  const Status status = Refill();
  if (status != Status::kOk || at_end_) return status;
  if (buffer_[next_] == kLf) {
    ++next_;
  } else if (buffer_[next_] == kSub) {
    at_end_ = true;
  }
  return Status::kOk;
}

LineReader::Status LineReader::ReadLine(std::string& line) {
  bool at_end = false;
  Status status = AtEnd(at_end);
  if (status != Status::kOk) return status;
  if (at_end) return Status::kPastEnd;

  try {
    line.clear();
    for (;;) {
      status = Refill();
      if (status != Status::kOk) return status;
      if (at_end_) return Status::kOk;

      const char* run = buffer_.get() + next_;
      const char* stop = FindLineByte(run, buffer_.get() + end_);
      const auto run_length = static_cast<std::size_t>(stop - run);
      if (!Append(line, run, run_length)) return Status::kTooLong;
      next_ += run_length;
      if (next_ == end_) continue;

      switch (buffer_[next_++]) {
        case kNul:
          break;
        case kSub:
          --next_;  // never read: the file ends before it
          at_end_ = true;
          return Status::kOk;
        case kCr:
          return FinishLineEnd();
        case kLf:
          if (!Append(line, &kLf, 1)) return Status::kTooLong;
          // A CR right after an LF is text, not a line end.
          status = Refill();
          if (status != Status::kOk) return status;
          if (!at_end_ && buffer_[next_] == kCr) {
            ++next_;
            if (!Append(line, &kCr, 1)) return Status::kTooLong;
          }
          break;
      }
    }
  } catch (const std::bad_alloc&) {
    return Status::kNoMemory;
  }
}

}  // namespace varn
