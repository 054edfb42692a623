// What the device sends back, gathered for the send log (--log-replies).
// Pure: the port hands in what it read with the time it came, the log takes
// out whole lines. A line is what came with no quiet gap longer than a few
// character times in it, and never spans more than kLongestLine; it keeps
// at most kKeptPerLine bytes and counts the rest, so that a device that
// floods the line costs a fixed amount of memory and a bounded log, and
// the reading (inside the program's waits) never has to write anything.
#ifndef VARN_DEVICES_CORE_REPLY_RECORD_H_
#define VARN_DEVICES_CORE_REPLY_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varn {

struct ReplyLine {
  std::int64_t first_ns = 0;  // when its first byte came (CLOCK_MONOTONIC)
  std::uint64_t bytes = 0;    // how many came
  std::string kept;           // the first of them, at most kKeptPerLine
};

class ReplyRecord {
 public:
  static constexpr std::size_t kKeptPerLine = 256;
  static constexpr std::int64_t kLongestLineNs = 1'000'000'000;
  // The quiet gap that ends a line is this many character times, but never
  // shorter than kShortestGapNs: a pseudo-terminal or a connection hands
  // bytes over in bursts, whatever the line rate.
  static constexpr int kGapCharacters = 5;
  static constexpr std::int64_t kShortestGapNs = 10'000'000;
  // Lines taken one by one as they end (at a prompt) are at least this
  // far apart; meanwhile those that end merge, so that a device that says
  // a byte now and then makes a few lines a second, not one per byte.
  static constexpr std::int64_t kLeastBetweenLinesNs = 250'000'000;

  // `character_ns`: the time one character takes on the line.
  void set_character_time(std::int64_t character_ns);

  // Bytes read at `now_ns`.
  void Take(std::string_view bytes, std::int64_t now_ns);
  // Until `until_ns` no quiet gap ends the line gathered (the wait for a
  // sign's answer: what comes in it is one line); 0 ends the hold.
  void HoldLine(std::int64_t until_ns) { hold_ns_ = until_ns; }
  // Has `tap` called with every piece taken as well (the search for a
  // sign's answer); none: no tap.
  void set_tap(std::function<void(std::string_view bytes)> tap) { tap_ = std::move(tap); }
  // When TakeLine has a line to give without `all` (CLOCK_MONOTONIC);
  // nullopt when none is gathered.
  std::optional<std::int64_t> Due() const;
  // The oldest line ended by `now_ns`, once kLeastBetweenLinesNs has passed
  // since the last so taken, or, when `all`, every line gathered even if it
  // has not ended (the log writes another line after it).
  std::optional<ReplyLine> TakeLine(std::int64_t now_ns, bool all);

 private:
  // When the line gathered ends unless more comes before; nullopt when
  // none is gathered.
  std::optional<std::int64_t> Ends() const;

  // A line ended but not yet taken is held while the next gathers; a
  // third would merge into the second, so memory stays at two lines.
  std::optional<ReplyLine> ended_;
  std::optional<ReplyLine> open_;
  std::int64_t last_ns_ = 0;  // the last byte of open_
  std::int64_t gap_ns_ = kShortestGapNs;
  std::int64_t hold_ns_ = 0;
  std::int64_t next_take_ns_ = 0;  // of a line ended, not all taken
  std::function<void(std::string_view bytes)> tap_;
};

}  // namespace varn

#endif  // VARN_DEVICES_CORE_REPLY_RECORD_H_
