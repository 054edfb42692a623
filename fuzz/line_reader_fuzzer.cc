// Reads fuzzer-made message files in fuzzer-chosen pieces and buffer sizes,
// and checks every line against a byte-at-a-time reading of the whole file.
//
// Input: byte 0 picks the buffer size (low 4 bits), how many end tests come
// before each line (bits 4-5) and, when bits 6 and 7 are both set, a long
// run of byte 2 at the start of the file, kMaxLineLength - 8 + (byte 1 mod
// 16) bytes, for lines around the limit; byte 3 (mod 16) counts the piece
// sizes that follow it, used in turn for the reads (0: as much as asked,
// 255: the read fails); the rest is the file.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "require.h"
#include "sender/line_reader.h"

namespace varn {
namespace {

using Status = LineReader::Status;

constexpr char kNul = 0;
constexpr char kLf = 10;
constexpr char kCr = 13;
constexpr char kSub = 26;
constexpr std::uint8_t kFailingPiece = 255;
constexpr std::size_t kBufferSizes[16] = {65536, 1,  2,  3,  4,  5,   7,    8,
                                          9,     15, 16, 17, 64, 255, 4096, 32767};

// Takes input bytes in order; past the end every byte reads as 0.
class InputCursor {
 public:
  InputCursor(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string_view Rest() {
    std::string_view rest(reinterpret_cast<const char*>(data_) + at_, size_ - at_);
    at_ = size_;
    return rest;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// The file, handed out in the given piece sizes. Notes a read after it has
// reported the end: the reader must never ask again, even if the file grew.
class PieceSource : public ByteSource {
 public:
  PieceSource(std::string_view file, std::vector<std::uint8_t> pieces)
      : file_(file), pieces_(std::move(pieces)) {}

  long Read(char* buffer, std::size_t n) override {
    Require(n > 0, "the reader asks for no bytes");
    Require(!ended_, "the reader reads again after the file reported its end");
    ++reads_;
    const std::uint8_t piece = pieces_.empty() ? 0 : pieces_[next_piece_++ % pieces_.size()];
    if (piece == kFailingPiece) {
      failed_ = true;
      return -EIO;
    }
    std::size_t count = std::min(n, file_.size() - offset_);
    if (piece != 0) count = std::min<std::size_t>(count, piece);
    if (count == 0) ended_ = true;
    std::memcpy(buffer, file_.data() + offset_, count);
    offset_ += count;
    return static_cast<long>(count);
  }

  bool failed() const { return failed_; }
  std::size_t reads() const { return reads_; }

 private:
  std::string_view file_;
  std::vector<std::uint8_t> pieces_;
  std::size_t next_piece_ = 0;
  std::size_t offset_ = 0;
  std::size_t reads_ = 0;
  bool ended_ = false;
  bool failed_ = false;
};

struct ExpectedLine {
  std::string text;  // no length limit: a line may be too long
  std::string_view end;
};

// The byte rules applied one byte at a time to the whole file at once.
std::vector<ExpectedLine> SplitLines(std::string_view file) {
  std::vector<ExpectedLine> lines;
  std::size_t at = 0;
  auto at_end = [&] { return at == file.size() || file[at] == kSub; };
  while (!at_end()) {
    ExpectedLine line;
    while (!at_end()) {
      const char byte = file[at++];
      if (byte == kCr) {
        line.end = "\r";
        if (at < file.size() && file[at] == kLf) {
          ++at;
          line.end = "\r\n";
        }
        break;
      }
      if (byte == kNul) continue;
      line.text.push_back(byte);
      // A CR right after an LF is text.
      if (byte == kLf && at < file.size() && file[at] == kCr) line.text.push_back(file[at++]);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// The file as its lines carry it: cut before the first SUB, NULs dropped.
std::string LineBytes(std::string_view file) {
  std::string bytes(file.substr(0, file.find(kSub)));
  std::erase(bytes, kNul);
  return bytes;
}

// A failed read must be reported by the call that met it, with its errno.
bool ReadFailed(Status status, const PieceSource& source, const LineReader& reader) {
  if (!source.failed()) {
    Require(status != Status::kReadError, "a read error with no failed read");
    return false;
  }
  Require(status == Status::kReadError, "a failed read is not reported");
  Require(reader.last_error() == -EIO, "a failed read reports another errno");
  return true;
}

}  // namespace
}  // namespace varn

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varn;
  InputCursor input(data, size);
  const std::uint8_t options = input.Byte();
  const std::size_t buffer_size = kBufferSizes[options & 0x0f];
  const int end_tests = std::min((options >> 4) & 3, 2);
  const std::size_t run_length = kMaxLineLength - 8 + input.Byte() % 16;
  const auto run_byte = static_cast<char>(input.Byte());
  std::vector<std::uint8_t> pieces(input.Byte() % 16);
  for (std::uint8_t& piece : pieces) piece = input.Byte();
  std::string file;
  if ((options & 0xc0) == 0xc0) file.assign(run_length, run_byte);
  file.append(input.Rest());

  const std::vector<ExpectedLine> lines = SplitLines(file);
  std::string joined;
  for (const ExpectedLine& line : lines) joined.append(line.text).append(line.end);
  Require(joined == LineBytes(file), "the lines and their ends do not make up the file");

  PieceSource source(file, std::move(pieces));
  LineReader reader(source, buffer_size);
  std::string line = "stale";
  for (std::size_t k = 0;; ++k) {
    const bool end_expected = k == lines.size();
    for (int i = 0; i < end_tests; ++i) {
      bool at_end = !end_expected;
      const Status status = reader.AtEnd(at_end);
      if (ReadFailed(status, source, reader)) return 0;
      Require(status == Status::kOk, "the end test fails");
      Require(at_end == end_expected, "the end test disagrees with the bytes left");
    }
    const Status status = reader.ReadLine(line);
    if (ReadFailed(status, source, reader)) return 0;
    if (end_expected) {
      Require(status == Status::kPastEnd, "a line is read past the end of the file");
      break;
    }
    if (lines[k].text.size() > kMaxLineLength) {
      Require(status == Status::kTooLong, "a line over the limit is not refused");
      return 0;
    }
    Require(status == Status::kOk, "a line within the limit is refused");
    Require(line.size() <= kMaxLineLength, "a line over the limit is delivered");
    Require(line.find_first_of(std::string_view("\0\x1a", 2)) == std::string::npos,
            "a line holds a NUL or a SUB");
    Require(line == lines[k].text, "a line differs from the file's bytes");
  }

  // The end is sticky and reads nothing more.
  const std::size_t reads = source.reads();
  for (int i = 0; i < 2; ++i) {
    bool at_end = false;
    Require(reader.AtEnd(at_end) == Status::kOk && at_end, "the end does not stay");
    Require(reader.ReadLine(line) == Status::kPastEnd, "a line is read past the end of the file");
  }
  Require(source.reads() == reads, "the reader reads again after the end");
  return 0;
}
