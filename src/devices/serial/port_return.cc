/*
 * Gives the wait a descriptor to wake on and decides at each wake whether to look for the port.
 * Begin comes first, Due and Missed then repeat, and Taken must precede End, which destroys the
 * pause Taken reads.
 */
#include "devices/serial/port_return.h"

#include "devices/core/waiting.h"

namespace varn {

int PathReturn::Begin(const std::string& path) {
  watch_ = std::make_unique<PathWatch>(FolderToWatch(path));
  return watch_->fd();
}

bool PathReturn::Due() {
  if (look_again_ && !look_again_->Over()) return false;
  // Rearmed before the caller looks, so a change made during the look still wakes the wait.
  if (watch_) watch_->Rearm();
  return true;
}

int PathReturn::Missed(bool held) {
  if (!held) {
    // A later hold then starts from a fresh pause.
    look_again_.reset();
  } else if (look_again_) {
    look_again_->Next();
  } else {
    look_again_ = std::make_unique<RetryPause>();
  }
  return look_again_ ? look_again_->fd() : watch_ ? watch_->fd() : -1;
}

void PathReturn::End() {
  watch_.reset();
  look_again_.reset();
}

int PauseReturn::Begin(const std::string& path) {
  static_cast<void>(path);
  const bool lasted = MonotonicNowNs() - taken_ns_ >= RetryPause::kLastedNs;
  pause_ = std::make_unique<RetryPause>(lasted || next_pause_ns_ == 0 ? RetryPause::kFirstNs
                                                                      : next_pause_ns_);
  return pause_->fd();
}

bool PauseReturn::Due() { return pause_->Over(); }

int PauseReturn::Missed(bool held) {
  static_cast<void>(held);
  pause_->Next();
  return pause_->fd();
}

void PauseReturn::Taken() {
  taken_ns_ = MonotonicNowNs();
  // At an open without a wait pause_ is null, and next_pause_ns_ keeps its value.
  if (pause_) next_pause_ns_ = pause_->next_ns();
}

void PauseReturn::End() { pause_.reset(); }

}  // namespace varn
