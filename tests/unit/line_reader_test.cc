// How the bytes of the message file become lines, whatever the pieces the
// bytes arrive in.
#include "sender/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace varn {
namespace {

using Status = LineReader::Status;

// Hands out `bytes` at most `piece` at a time; fails with `error` (-errno) once
// `fail_at` bytes have been handed out.
class PieceSource : public ByteSource {
 public:
  // A piece of 1 or more is needed: with 0, Read would return 0 at once and the reader would see
  // an empty file.
  PieceSource(std::string bytes, std::size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}

  // Returns the count copied, 0 once the bytes run out, or the negative error. A short count is
  // not the end of the file.
  long Read(char* buffer, std::size_t n) override {
    // Tested before anything is copied, so an offset of 0 fails the very first read. It also keeps
    // the subtraction of unsigned values in the next line from wrapping.
    if (handed_out_ >= fail_at_) return error_;
    std::size_t count = std::min({n, piece_, bytes_.size() - handed_out_, fail_at_ - handed_out_});
    bytes_.copy(buffer, count, handed_out_);
    handed_out_ += count;
    return static_cast<long>(count);
  }

  // The error is returned from Read as it stands, so it must be negative; a positive value would
  // pass for a byte count and 0 for the end of the file.
  void FailAt(std::size_t offset, int error) {
    fail_at_ = offset;
    error_ = error;
  }
  std::size_t handed_out() const { return handed_out_; }

 private:
  std::string bytes_;
  std::size_t piece_;
  std::size_t handed_out_ = 0;
  // The largest offset stands for no failure, because handed_out_ cannot reach it.
  std::size_t fail_at_ = std::string::npos;
  int error_ = 0;
};

struct Line {
  std::string text;
  LineClass line_class;
  // Lets EXPECT_EQ compare whole vectors of lines, text and class together.
  bool operator==(const Line&) const = default;
};

// GoogleTest finds this by argument lookup and uses it to print a Line when a comparison fails.
void PrintTo(const Line& line, std::ostream* out) {
  *out << ::testing::PrintToString(line.text) << "/" << static_cast<int>(line.line_class);
}

// Reads every line as the cycle does, then checks that the end holds.
std::vector<Line> ReadAll(LineReader& reader, std::size_t most = 100) {
  std::vector<Line> lines;
  // One string serves for all the lines and starts out filled, so a reader that appends to it
  // instead of replacing it is caught on the first line.
  std::string text = "stale";
  for (;;) {
    bool at_end = false;
    // Asked before each line, since an empty line and the end of the file would both leave the
    // text empty.
    EXPECT_EQ(reader.AtEnd(at_end), Status::kOk);
    if (at_end) break;
    EXPECT_EQ(reader.ReadLine(text), Status::kOk);
    lines.push_back({text, ClassifyLine(text)});
    // Stops a reader that never reaches the end; the checks after the loop then report it.
    if (lines.size() > most) break;
  }
  bool at_end = false;
  EXPECT_EQ(reader.AtEnd(at_end), Status::kOk);
  EXPECT_TRUE(at_end);
  // Reading on past the end must give its own status, not one more empty line.
  EXPECT_EQ(reader.ReadLine(text), Status::kPastEnd);
  return lines;
}

// Piece sizes and buffer sizes that put every byte at a piece or buffer
// boundary in some run.
constexpr std::pair<std::size_t, std::size_t> kChunkings[] = {
    {1, 65536}, {2, 65536}, {7, 65536}, {65536, 65536}, {65536, 3}, {5, 2}};

std::string Repeat(std::size_t count, char byte) { return std::string(count, byte); }

constexpr LineClass E = LineClass::kEmpty;
constexpr LineClass C = LineClass::kComment;
constexpr LineClass M = LineClass::kMessage;

struct LinesCase {
  const char* name;
  std::string bytes;
  std::vector<Line> lines;
};

// `c`'s bytes read in every chunking give its lines.
void ExpectLinesInEveryChunking(const LinesCase& c, bool lf_ends_lines) {
  for (auto [piece, buffer_size] : kChunkings) {
    SCOPED_TRACE(::testing::Message()
                 << c.name << ", pieces of " << piece << ", buffer of " << buffer_size);
    PieceSource source(c.bytes, piece);
    LineReader reader(source, buffer_size);
    reader.set_lf_ends_lines(lf_ends_lines);
    EXPECT_EQ(ReadAll(reader), c.lines);
  }
}

TEST(LineReaderTest, CrLfSubAndNulRulesSplitAndClassifyTheLines) {
  using namespace std::string_literals;
  const std::string kSub = "\x1a";
  const LinesCase kCases[] = {
      {"empty file", "", {}},
      {"SUB first", kSub + "A\r\n", {}},
      {"CR LF ends", "A\r\nB\r\n", {{"A", M}, {"B", M}}},
      {"last line without end", "A\r\nB", {{"A", M}, {"B", M}}},
      {"CR alone ends", "A\rB\r", {{"A", M}, {"B", M}}},
      {"CR CR LF", "A\r\r\nB", {{"A", M}, {"", E}, {"B", M}}},
      {"LF is text", "A\nB\n", {{"A\nB\n", M}}},
      {"LF file starting with ;", ";A\nB\n", {{";A\nB\n", C}}},
      {"LF after CR LF", "A\r\n\nB\r\n", {{"A", M}, {"\nB", M}}},
      {"CR after LF is text", "A\n\rB\r\n", {{"A\n\rB", M}}},
      {"second CR after LF ends", "A\n\r\r\n", {{"A\n\r", M}}},
      {"LF CR at the end", "A\n\r", {{"A\n\r", M}}},
      {"LF CR LF CR CR", "\n\r\n\r\r", {{"\n\r\n\r", M}}},
      {"NUL between LF and CR", "A\n\0\rB"s, {{"A\n", M}, {"B", M}}},
      {"NUL after CR begins next line", "A\r\0\nB"s, {{"A", M}, {"\nB", M}}},
      {"SUB ends the file", "A" + kSub + "B\r\nD", {{"A", M}}},
      {"SUB after CR LF", "A\r\n\x1a", {{"A", M}}},
      {"SUB after CR", "A\r" + kSub + "B", {{"A", M}}},
      {"final line end adds no line", "A\r\n", {{"A", M}}},
      {"empty line at the end", "A\r\n\r\n", {{"A", M}, {"", E}}},
      {"CR only", "\r", {{"", E}}},
      {"LF only", "\n", {{"\n", M}}},
      {"NUL vanishes", "\0A\0B"s, {{"AB", M}}},
      {"NUL only line is empty", "\0\0\0\r\nX"s, {{"", E}, {"X", M}}},
      {"NUL before ;", "\0;X"s, {{";X", C}}},
      {"spaces only", "   \r\n", {{"   ", M}}},
      {"comment forms",
       ";\r\n;text\r\n ;x\r\n\t;x\r\nab;c",
       {{";", C}, {";text", C}, {" ;x", M}, {"\t;x", M}, {"ab;c", M}}},
      {"bytes unchanged", "\tA\x80\xff\x9b\r\n", {{"\tA\x80\xff\x9b", M}}},
      {"byte-order mark", "\xef\xbb\xbf;x", {{"\xef\xbb\xbf;x", M}}},
      {"other control bytes are text",
       "0123456789\x01\x02\x0b\x0c\x0e\x19\x1b\x1f\x7f abcdefgh\r\nijklmnopqrstuvwxyz",
       {{"0123456789\x01\x02\x0b\x0c\x0e\x19\x1b\x1f\x7f abcdefgh", M}, {"ijklmnopqrstuvwxyz", M}}},
      {"line bytes deep in long runs",
       "; a long comment line\r\nabcdefghijklmno\0pqrstuvwxyz\nABCDEFGHIJK\r\nabcdefghij\x1aklmnop"s,
       {{"; a long comment line", C},
        {"abcdefghijklmnopqrstuvwxyz\nABCDEFGHIJK", M},
        {"abcdefghij", M}}},
  };
  for (const LinesCase& c : kCases) ExpectLinesInEveryChunking(c, false);
}

// --line-ends any: an LF alone ends a line too, the rest as before, also
// where long runs of text take the reader's fast way.
TEST(LineReaderTest, WithLfEndingLinesAnLfAloneEndsALine) {
  using namespace std::string_literals;
  const std::string kLong(300, 'x');
  const LinesCase kCases[] = {
      {"LF ends", "A\nB\n", {{"A", M}, {"B", M}}},
      {"CR LF is one end", "A\r\nB\r\n", {{"A", M}, {"B", M}}},
      {"LF CR is two", "A\n\rB", {{"A", M}, {"", E}, {"B", M}}},
      {"LF LF", "A\n\n;B\n", {{"A", M}, {"", E}, {";B", C}}},
      {"NUL and SUB as before", "A\0\nB\x1a\nC"s, {{"A", M}, {"B", M}}},
      {"long lines",
       kLong + "\n" + kLong + "\r\n" + kLong + "\n",
       {{kLong, M}, {kLong, M}, {kLong, M}}},
  };
  for (const LinesCase& c : kCases) ExpectLinesInEveryChunking(c, true);
}

TEST(LineReaderTest, LfLineEndsOnlyMeansAnLfAndNoCr) {
  EXPECT_TRUE(HasLfLineEndsOnly("first\nsecond\n"));
  EXPECT_TRUE(HasLfLineEndsOnly("\n"));
  EXPECT_FALSE(HasLfLineEndsOnly("first\r\nsecond\n"));
  EXPECT_FALSE(HasLfLineEndsOnly("one line"));
  EXPECT_FALSE(HasLfLineEndsOnly(""));
  EXPECT_FALSE(HasLfLineEndsOnly("old\rmac\r"));
}

// A long file of lines of every length up to well past those copied in
// one piece, with each kind of line byte and control byte among them, at
// every offset in the buffer: read where the whole file is at hand, across
// buffer ends, into one string and into a new one for each line.
TEST(LineReaderTest, ManyLinesOfEveryLength) {
  using namespace std::string_literals;
  const struct {
    std::string bytes;  // after a run of 'x' that begins its first line
    std::vector<std::string> lines;
  } kKinds[] = {
      {"\r\n", {""}},
      {";\r\n", {";"}},
      {"\r", {""}},
      {"\t;\x01\x1b\x7f\r\n", {"\t;\x01\x1b\x7f"}},
      {"a\0b\r\n"s, {"ab"}},
      {"a\nb\r\n", {"a\nb"}},
      {"a\n\rb\r\n", {"a\n\rb"}},
      {"a\r\r\n", {"a", ""}},
      {"\0\r\n"s, {""}},
  };
  const struct {
    const char* name;
    std::string bytes;  // the file ends in these, and what follows them
  } kEnds[] = {
      {"SUB after CR", "end\r\x1a\r\nafter\r\n"},
      {"SUB after CR LF", "end\r\n\x1a\r\nafter\r\n"},
      {"SUB in the line", "end\x1a\r\nafter\r\n"},
  };
  for (const auto& end : kEnds) {
    std::string bytes;
    std::vector<std::string> expected;
    // Length and kind advance together, and the pairing repeats after 450 lines. For i = 7 the
    // file gets seven 'x' and "a\r\r\n", which is expected as "xxxxxxxa" and then an empty line.
    for (std::size_t i = 0; i < 700; ++i) {
      const auto& kind = kKinds[i % std::size(kKinds)];
      const std::string run(i % 150, 'x');
      bytes += run + kind.bytes;
      expected.push_back(run + kind.lines.front());
      // The run belongs to the first line only, so further lines of a kind are expected as they
      // stand.
      expected.insert(expected.end(), kind.lines.begin() + 1, kind.lines.end());
    }
    // Everything after the SUB is filler that must not show up as lines. It brings the file to at
    // least 70000 bytes.
    bytes += end.bytes;
    expected.push_back("end");
    while (bytes.size() < 70000) bytes += "after\r\n";

    // The first buffer, 131072 bytes, can hold the whole file, while those of 4096 and 1000 have
    // to be refilled many times. Only the first pair names its type; the list takes its element
    // type from it.
    for (auto [piece, buffer_size] : {std::pair<std::size_t, std::size_t>{65536, 1 << 17},
                                      {65536, 65536},
                                      {65536, 4096},
                                      {4096, 1000},
                                      {777, 65536},
                                      {1, 65536}}) {
      SCOPED_TRACE(::testing::Message()
                   << end.name << ", pieces of " << piece << ", buffer of " << buffer_size);
      PieceSource source(bytes, piece);
      LineReader reader(source, buffer_size);
      std::vector<std::string> texts;
      // The limit has to be passed, as 778 lines are expected and the default would stop far
      // earlier.
      for (const Line& line : ReadAll(reader, expected.size())) texts.push_back(line.text);
      EXPECT_EQ(texts, expected);

      // The first source has been read from, so the second pass needs one that starts at the
      // beginning.
      PieceSource again(bytes, piece);
      LineReader fresh_lines(again, buffer_size);
      texts.clear();
      bool at_end = false;
      while (fresh_lines.AtEnd(at_end) == Status::kOk && !at_end && texts.size() < 2000) {
        std::string line;
        ASSERT_EQ(fresh_lines.ReadLine(line), Status::kOk);
        texts.push_back(line);
      }
      EXPECT_EQ(texts, expected);
    }
  }
}

// The limit counts bytes of text: dropped NULs and line ends do not use it up, but an LF kept as
// text does, and so does the CR after it.
TEST(LineReaderTest, LinesUpTo32766BytesAreReadLongerOnesRefused) {
  std::string with_nuls;  // 32,766 text bytes among NULs
  for (std::size_t i = 0; i < kMaxLineLength; ++i) {
    with_nuls += 'x';
    // Adds 21,844 NULs, for 54,610 bytes in all, so counting raw bytes would wrongly refuse the
    // line.
    if (i % 3 == 0) with_nuls.append(2, '\0');
  }
  const struct {
    const char* name;
    std::string bytes;
    // Zero is free to mean too long because no case here begins with an empty line.
    std::size_t length;  // of the first line, 0 when it is too long
  } kCases[] = {
      {"32,766 bytes and CR LF", Repeat(kMaxLineLength, 'x') + "\r\nnext", kMaxLineLength},
      {"32,766 bytes at the end", Repeat(kMaxLineLength, 'x'), kMaxLineLength},
      {"32,766 bytes among NULs", with_nuls + "\r", kMaxLineLength},
      {"32,767 bytes", Repeat(kMaxLineLength + 1, 'x') + "\r\n", 0},
      {"32,767 bytes among NULs", with_nuls + "x", 0},
      {"LF as the 32,766th byte", Repeat(kMaxLineLength - 1, 'x') + "\n\x1a", kMaxLineLength},
      {"CR after LF as the 32,767th byte", Repeat(kMaxLineLength - 1, 'x') + "\n\r", 0},
  };
  for (const auto& c : kCases) {
    for (auto [piece, buffer_size] :
         {std::pair<std::size_t, std::size_t>{65536, 65536}, {7, 1000}}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", pieces of " << piece);
      PieceSource source(c.bytes, piece);
      LineReader reader(source, buffer_size);
      std::string line;
      if (c.length == 0) {
        EXPECT_EQ(reader.ReadLine(line), Status::kTooLong);
      } else {
        EXPECT_EQ(reader.ReadLine(line), Status::kOk);
        EXPECT_EQ(line.size(), c.length);
        EXPECT_EQ(line.find('\0'), std::string::npos);
      }
    }
  }
}

// A huge line fails once its 32,767th byte arrives, not after the whole of
// it has been read and held.
TEST(LineReaderTest, HugeLineFailsWithoutReadingOn) {
  PieceSource source(Repeat(8 << 20, 'x'), 65536);
  LineReader reader(source, 4096);
  std::string line;
  EXPECT_EQ(reader.ReadLine(line), Status::kTooLong);
  // The reader may be ahead by one buffer at most: 32,767 + 4,096 = 36,863 bytes out of 8,388,608.
  EXPECT_LE(source.handed_out(), kMaxLineLength + 1 + 4096);
  // The caller's string stays within the limit even when the read fails.
  EXPECT_LE(line.size(), kMaxLineLength);
}

TEST(LineReaderTest, ReadErrorsCarryTheErrno) {
  // Places the failure before the first byte, after "A", between CR and LF, and after the full
  // line end.
  for (std::size_t fail_at : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(fail_at);
    PieceSource source("A\r\nB", 1);
    source.FailAt(fail_at, -EIO);
    LineReader reader(source, 16);
    std::string line;
    bool at_end = false;
    // Starting with AtEnd lets the failure at offset 0 surface there. The loop then stops on any
    // status but kOk, so an error mistaken for the end of the file fails the check below.
    Status status = reader.AtEnd(at_end);
    while (status == Status::kOk) status = reader.ReadLine(line);
    EXPECT_EQ(status, Status::kReadError);
    EXPECT_EQ(reader.last_error(), -EIO);
  }
}

}  // namespace
}  // namespace varn
