// The pause before each new look for a port that went away (a server, or
// a path another program holds): 0.5 s, doubling up to 4 s, so that a
// server being restarted is found soon and one that stays away costs next
// to nothing. A timerfd keeps it,
// so that the wait for it is the program's one wait, woken when the pause
// is over, with no timer of its own.
#ifndef VARN_DEVICES_CORE_RETRY_PAUSE_H_
#define VARN_DEVICES_CORE_RETRY_PAUSE_H_

#include <cstdint>

namespace varn {

class RetryPause {
 public:
  static constexpr std::int64_t kFirstNs = 500'000'000;
  static constexpr std::int64_t kLongestNs = 4'000'000'000;
  // A connection that lasted this long was a server back for good: the
  // pauses of the next wait for it start again from the first.
  static constexpr std::int64_t kLastedNs = 10'000'000'000;

  // The first pause, `first_ns` long, begins now.
  explicit RetryPause(std::int64_t first_ns = kFirstNs);
  ~RetryPause();
  RetryPause(const RetryPause&) = delete;
  RetryPause& operator=(const RetryPause&) = delete;

  // Readable once the pause is over; -1 when no timer could be had (then
  // every pause is over at once).
  int fd() const { return fd_; }
  // Whether the pause is over.
  bool Over();
  // Begins the next pause, twice as long as the last, at most kLongestNs.
  void Next();
  std::int64_t pause_ns() const { return pause_ns_; }
  // The length Next would give the next pause.
  std::int64_t next_ns() const;

 private:
  void Arm();

  int fd_ = -1;
  std::int64_t pause_ns_ = kFirstNs;
  bool over_ = false;
};

}  // namespace varn

#endif  // VARN_DEVICES_CORE_RETRY_PAUSE_H_
