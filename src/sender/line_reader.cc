#include "sender/line_reader.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace varn {
namespace {

// The kernel copies a file several times slower into a buffer that starts
// a few bytes past a page boundary; one on a cache line boundary is safe.
constexpr std::size_t kBufferAlignment = 64;

char* AlignBuffer(char* storage) {
  const auto misalignment = reinterpret_cast<std::uintptr_t>(storage) % kBufferAlignment;
  return misalignment == 0 ? storage : storage + (kBufferAlignment - misalignment);
}

// Appends without ever holding more than the longest line allowed.
bool Append(std::string& line, const char* bytes, std::size_t count) {
  if (count > kMaxLineLength - line.size()) return false;
  line.append(bytes, count);
  return true;
}

}  // namespace

// Every line byte is at most SUB, so whole words with no byte that low are
// skipped at once.
const char* LineReader::FindLineByte(const char* begin, const char* end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  const char* at = begin;
  while (end - at >= 8) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    if (((word - kOnes * (kSub + 1)) & ~word & kHighBits) != 0) {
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

LineReader::LineReader(ByteSource& source, std::size_t buffer_size)
    : source_(source),
      buffer_size_(buffer_size),
      storage_(std::make_unique_for_overwrite<char[]>(buffer_size + 1 + kBufferAlignment)),
      buffer_(AlignBuffer(storage_.get())),
      next_(buffer_),
      end_(buffer_),
      scanned_(buffer_) {
  buffer_[0] = kSub;
}

// The common case, a byte waiting in the buffer, stays inline.
inline LineReader::Status LineReader::Refill() {
  return at_end_ || next_ < end_ ? Status::kOk : ReadMore();
}

LineReader::Status LineReader::ReadMore() {
  const long count = source_.Read(buffer_, buffer_size_);
  if (count < 0) {
    last_error_ = static_cast<int>(count);
    return Status::kReadError;
  }
  next_ = buffer_;
  end_ = next_ + count;
  buffer_[count] = kSub;  // so that AtEnd tests one byte
  StartBlocks();
  if (count == 0) at_end_ = true;
  return Status::kOk;
}

LineReader::Status LineReader::AtEndSlowly(bool& at_end) {
  const Status status = Refill();
  if (status != Status::kOk) return status;
  if (!at_end_ && *next_ == kSub) at_end_ = true;
  at_end = at_end_;
  return Status::kOk;
}

inline LineReader::Status LineReader::FinishLineEnd() {
  const Status status = Refill();
  if (status != Status::kOk || at_end_) return status;
  if (*next_ == kLf) {
    ++next_;
  } else if (*next_ == kSub) {
    at_end_ = true;
  }
  return Status::kOk;
}

LineReader::Status LineReader::ReadLineSlowly(std::string& line) {
  const Status status = ReadAnyLine(line);
  // Room for ReadLine to copy short lines without a call; without it the
  // lines just take longer.
  if (status == Status::kOk && line.capacity() < kShortLine) {
    try {
      line.reserve(kShortLine);
    } catch (const std::bad_alloc&) {
    }
  }
  StartBlocks();  // next_ has moved past what ReadLine found
  return status;
}

void LineReader::StartBlocks() {
  found_ = 0;
  scanned_ = next_;
  if (end_ - scanned_ > 2 * kBlock) ahead_ = FindLowBytes(scanned_);
}

LineReader::Status LineReader::ReadAnyLine(std::string& line) {
  bool at_end = false;
  Status status = AtEndSlowly(at_end);
  if (status != Status::kOk) return status;
  if (at_end) return Status::kPastEnd;

  try {
    line.clear();
    for (;;) {
      status = Refill();
      if (status != Status::kOk) return status;
      if (at_end_) return Status::kOk;

      const char* stop = FindLineByte(next_, end_);
      if (!Append(line, next_, static_cast<std::size_t>(stop - next_))) return Status::kTooLong;
      next_ = stop;
      if (next_ == end_) continue;

      switch (*next_++) {
        case kNul:
          break;
        case kSub:
          --next_;  // never read: the file ends before it
          at_end_ = true;
          return Status::kOk;
        case kCr:
          return FinishLineEnd();
        case kLf:
          if (lf_ends_lines_) return Status::kOk;
          if (!Append(line, &kLf, 1)) return Status::kTooLong;
          // A CR right after an LF is text, not a line end.
          status = Refill();
          if (status != Status::kOk) return status;
          if (!at_end_ && *next_ == kCr) {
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

bool HasLfLineEndsOnly(std::string_view head) {
  return head.find('\n') != std::string_view::npos && head.find('\r') == std::string_view::npos;
}

}  // namespace varn
