#include "devices/core/reply_record.h"

#include <algorithm>
#include <utility>

namespace varn {
namespace {

void Append(ReplyLine& line, std::string_view bytes) {
  line.bytes += bytes.size();
  const std::size_t room = ReplyRecord::kKeptPerLine - line.kept.size();
  line.kept.append(bytes.substr(0, std::min(room, bytes.size())));
}

}  // namespace

void ReplyRecord::set_character_time(std::int64_t character_ns) {
  gap_ns_ = std::max(kShortestGapNs, character_ns * kGapCharacters);
}

void ReplyRecord::Take(std::string_view bytes, std::int64_t now_ns) {
  if (bytes.empty()) return;
  if (tap_) tap_(bytes);
  if (open_ && now_ns >= *Ends()) {
    if (ended_) {
      // The log has not taken the line before: the two become one.
      const std::uint64_t came = ended_->bytes + open_->bytes;
      Append(*ended_, open_->kept);
      ended_->bytes = came;
    } else {
      ended_ = std::move(open_);
    }
    open_.reset();
  }
  if (!open_) {
    open_.emplace();
    open_->first_ns = now_ns;
    open_->kept.reserve(kKeptPerLine);
  }
  Append(*open_, bytes);
  last_ns_ = now_ns;
}

std::optional<std::int64_t> ReplyRecord::Ends() const {
  if (ended_) return ended_->first_ns;  // ended already
  if (!open_) return std::nullopt;
  return std::min(std::max(last_ns_ + gap_ns_, hold_ns_), open_->first_ns + kLongestLineNs);
}

std::optional<std::int64_t> ReplyRecord::Due() const {
  const std::optional<std::int64_t> ends = Ends();
  if (!ends) return std::nullopt;
  return std::max(*ends, next_take_ns_);
}

std::optional<ReplyLine> ReplyRecord::TakeLine(std::int64_t now_ns, bool all) {
  std::optional<ReplyLine> line;
  if (!all && (!Due() || now_ns < *Due())) return line;
  if (!all) next_take_ns_ = now_ns + kLeastBetweenLinesNs;
  if (ended_) {
    line = std::move(ended_);
    ended_.reset();
    return line;
  }
  line = std::move(open_);
  open_.reset();
  return line;
}

}  // namespace varn
