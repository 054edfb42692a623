/*
 * Appends the sender's events to a log file, pipe or FIFO, each as one string handed to WriteAll.
 * Most events build their line with the current time and pass through Record, which puts the
 * pending replies in front, and then Write, which ends the program when a write fails or is
 * interrupted. What happened there is kept in failed_, cut_ and stopped_, and started_ tells
 * whether the start line was attempted. ProgramEnds reads these four to decide what the closing
 * lines must hold, so each is set before the call that ends the program.
 */
#include "sender/send_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "devices/core/error_number.h"
#include "devices/core/signal_state.h"
#include "devices/core/waiting.h"
#include "devices/core/write_all.h"
#include "sender/log_lines.h"
#include "sender/options.h"

namespace varn {

namespace {

std::string LogTimeOf(timespec now) {
  std::tm local = {};
  localtime_r(&now.tv_sec, &local);
  // Whole milliseconds, rounded down: 123,456,789 ns gives 123.
  return LogTimeText(local, static_cast<int>(now.tv_nsec / 1'000'000));
}

}  // namespace

std::string LogTimeNow() {
  timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  return LogTimeOf(now);
}

std::string LogTimeAt(std::int64_t monotonic_ns) {
  timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  // The two clocks have different zero points, so only the age carries over: a stamp taken 3 s ago
  // gives the present wall time less 3 s. A stamp later than the present reading counts as age 0,
  // never as a time to come.
  const std::int64_t ago = std::max<std::int64_t>(0, MonotonicNowNs() - monotonic_ns);
  const std::int64_t then = std::int64_t{now.tv_sec} * kNsPerSecond + now.tv_nsec - ago;
  return LogTimeOf(TimespecOf(then));
}

OpenedLog SendLog::Open(const std::string& path, std::string port, std::string line_settings,
                        ProgramEnd& end) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return OpenedLog{nullptr, -errno};
  // Set after the open, which waits for a FIFO's reader as before; the flag
  // is this open file's own, not shared with the reader or another writer.
  const int flags = fcntl(fd, F_GETFL);
  struct stat status;
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 || fstat(fd, &status) != 0) {
    // Saved before close, which may itself change errno.
    const int error = -errno;
    close(fd);
    return OpenedLog{nullptr, error};
  }
  return OpenedLog{
      std::unique_ptr<SendLog>(
          new SendLog(fd, S_ISREG(status.st_mode), std::move(port), std::move(line_settings), end)),
      0};
}

SendLog::SendLog(int fd, bool regular_file, std::string port, std::string line_settings,
                 ProgramEnd& end)
    : fd_(fd),
      regular_file_(regular_file),
      port_(std::move(port)),
      line_settings_(std::move(line_settings)),
      end_(end) {}

SendLog::~SendLog() { close(fd_); }

// Takes back the last `written` bytes if they still end a regular file; otherwise, as in a pipe,
// it adds the cut mark after them. With nothing written there is no partial line, so neither is
// needed.
void SendLog::TakeBack(std::size_t written) {
  if (written == 0) return;
  if (regular_file_) {
    // Appending left the offset at the end of this write; another program
    // appending to the same log since then keeps its lines.
    const off_t end = lseek(fd_, 0, SEEK_CUR);
    struct stat status;
    // Example: 20 bytes written after 1000 leave the offset at 1020. A size of 1020 is cut back to
    // 1000; a size of 1070 means 50 bytes were added since, so the mark is written instead.
    if (end >= static_cast<off_t>(written) && fstat(fd_, &status) == 0 && status.st_size == end &&
        ftruncate(fd_, end - static_cast<off_t>(written)) == 0) {
      return;
    }
  }
  [[maybe_unused]] ssize_t marked = write(fd_, LogCutMark().data(), LogCutMark().size());
}

// Empty when no record is set. `now` is read once, so every line in the loop is judged against the
// same moment.
std::string SendLog::TakeReplies(bool all) {
  std::string lines;
  if (!replies_) return lines;
  const std::int64_t now = MonotonicNowNs();
  while (std::optional<ReplyLine> line = replies_->TakeLine(now, all)) {
    lines += LogRecvLine(LogTimeAt(line->first_ns), line->bytes, line->kept);
  }
  return lines;
}

void SendLog::RecordReplies(ReplyRecord* record) {
  replies_ = record;
  WakeAt([record] { return record->Due(); });
}

void SendLog::WriteEndedReplies() {
  const CallSite site = VARN_CALLER();
  // Taken even after a failed write, so that no wait is woken for them again.
  const std::string lines = TakeReplies(false);
  if (!lines.empty()) Write(lines, site);
}

void SendLog::Record(const std::string& line, CallSite site) {
  // The replies are taken even when the log has failed; Write then drops them with the line.
  Write(TakeReplies(true) + line, site);
}

void SendLog::Write(const std::string& lines, CallSite site) {
  if (failed_) return;
  const WriteResult result = WriteAll(fd_, lines, esc_typed_);
  // The partial line stays in the log for now, and ProgramEnds opens its own text with the cut
  // mark. If no byte went out, no mark is needed.
  if (result.terminated || result.stopped) cut_ = result.written > 0;
  if (result.terminated) EndIfTerminated(end_);
  if (result.stopped) {
    stopped_ = true;
    end_.StopProgram(site);
  }
  if (result.error == 0) return;
  // Set before the fatal error is raised, so that ProgramEnds writes nothing more to a log that
  // has failed.
  failed_ = true;
  TakeBack(result.written);
  end_.RaiseFatalError(ErrorNumberFor(result.error, FailedStep::kWrite), site);
}

void SendLog::Started() {
  const CallSite site = VARN_CALLER();
  // Set before the write, so that an end during it does not make ProgramEnds write a second start
  // line.
  started_ = true;
  Record(LogStartLine(LogTimeNow(), ProgramVersion(), port_, line_settings_), site);
}

void SendLog::Opened(std::string_view port) {
  const CallSite site = VARN_CALLER();
  Record(LogOpenLine(LogTimeNow(), port), site);
}

void SendLog::Noted(std::string_view text) {
  const CallSite site = VARN_CALLER();
  Record(LogNoteLine(LogTimeNow(), text), site);
}

void SendLog::Sent(long pass, long line, std::string_view bytes) {
  const CallSite site = VARN_CALLER();
  Record(LogSentLine(LogTimeNow(), pass, line, bytes), site);
}

void SendLog::Untaken(long pass, long line, std::string_view why) {
  const CallSite site = VARN_CALLER();
  Record(LogUntakenLine(LogTimeNow(), pass, line, why), site);
}

void SendLog::Refused(long pass, long line, std::size_t size, std::string_view why) {
  const CallSite site = VARN_CALLER();
  Record(LogRefusedLine(LogTimeNow(), pass, line, size, why), site);
}

void SendLog::Lost(std::string_view port, long cut_pass, long cut_line) {
  const CallSite site = VARN_CALLER();
  Record(LogLostLine(LogTimeNow(), port, cut_pass, cut_line), site);
}

void SendLog::Back(std::string_view port) {
  const CallSite site = VARN_CALLER();
  Record(LogBackLine(LogTimeNow(), port), site);
}

void SendLog::ProgramEnds(int status, std::string_view how) {
  // Must come before replies_ is cleared, since TakeReplies gives nothing without a record.
  const std::string replies = TakeReplies(true);
  // What still comes until the port is closed is not written; the key
  // pause after the end waits for a key alone.
  replies_ = nullptr;
  // Replaces the wake time set in RecordReplies, which still points to the record.
  WakeAt({});
  if (failed_) return;
  const std::string time = LogTimeNow();
  std::string lines;
  if (!started_) lines = LogStartLine(time, ProgramVersion(), port_, line_settings_);
  lines += replies;
  lines += LogEndLine(time, status, how);
  if (cut_) lines.insert(0, LogCutMark());
  // After a termination signal, or ESC in a wait for room, the write only
  // takes the room there is.
  const WriteResult result = WriteAll(fd_, lines, [this] { return stopped_; });
  if (result.error != 0) TakeBack(result.written);
}

}  // namespace varn
