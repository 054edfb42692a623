// The send log asked for with --log FILE: a record of what was sent and
// when, kept for the operators of signs and displays. The file is opened
// for appending and never truncated; each line (log_lines.h) goes out in
// one write(2) as it happens, so an abrupt end loses nothing logged
// already. The log is written without blocking: a pipe or FIFO whose
// reader is slow makes the program wait in the one wait (waiting.h),
// where keys are taken and a signal ends it at once; so does ESC, with
// the stop report. A write that fails
// ends the program, since a record with a silent gap would mislead: "Disk
// full" when the file system, the quota or the file size limit is full,
// "Device I/O error" otherwise. The log never keeps half a line: a line
// that did not fit is taken back from a file, and one that cannot be
// taken back (in a pipe) ends in a cut mark when room comes for it.
#ifndef VARN_SENDER_SEND_LOG_H_
#define VARN_SENDER_SEND_LOG_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "devices/core/program_end.h"
#include "devices/core/reply_record.h"

namespace varn {

class SendLog;

struct OpenedLog {
  std::unique_ptr<SendLog> log;  // null when it could not be opened
  int error = 0;                 // then the -errno of the call that failed
};

class SendLog : public EndWatcher {
 public:
  // Opens `path` for appending, created with mode 0644 (less the umask)
  // when missing. `port` (empty: none named) and `line_settings` are what
  // the start line names: what was asked for.
  static OpenedLog Open(const std::string& path, std::string port, std::string line_settings,
                        ProgramEnd& end);
  ~SendLog() override;
  SendLog(const SendLog&) = delete;
  SendLog& operator=(const SendLog&) = delete;

  // Whether ESC was typed (Console::EscTypedAhead): asked while a line
  // waits for room, which ESC ends as a signal does, with the stop report.
  void set_esc_typed(std::function<bool()> esc_typed) { esc_typed_ = std::move(esc_typed); }

  // The start line, as the program starts.
  [[gnu::noinline]] void Started();
  // The port taken, once it is.
  [[gnu::noinline]] void Opened(std::string_view port);
  // A note: on how the port was taken, after the open line; or on the
  // message file, after the start line.
  [[gnu::noinline]] void Noted(std::string_view text);
  // The line of a message sent: the pass through the message file, the
  // message's line number in it, its bytes.
  [[gnu::noinline]] void Sent(long pass, long line, std::string_view bytes);
  // The sign did not take the message: what came, in words.
  [[gnu::noinline]] void Untaken(long pass, long line, std::string_view why);
  // A message not sent: `size` bytes, and why.
  [[gnu::noinline]] void Refused(long pass, long line, std::size_t size, std::string_view why);
  // The port went away; the message it cut short, when a pass is given.
  [[gnu::noinline]] void Lost(std::string_view port, long cut_pass, long cut_line);
  // The port is back.
  [[gnu::noinline]] void Back(std::string_view port);
  // From now on what `record` gathers goes into the log as recv lines,
  // in time order with the rest: every line written first writes what the
  // record holds, and the waits for keys end when a line in it has ended,
  // so that WriteEndedReplies writes it at a prompt too.
  void RecordReplies(ReplyRecord* record);
  [[gnu::noinline]] void WriteEndedReplies();
  // The last line (after a start line, if the program ended before it
  // was written). A write that fails here is not reported: the program is
  // ending with its own report already.
  void ProgramEnds(int status, std::string_view how) override;

 private:
  SendLog(int fd, bool regular_file, std::string port, std::string line_settings, ProgramEnd& end);
  // Writes `line`, after the recv lines the reply record holds, or ends
  // the program.
  void Record(const std::string& line, CallSite site);
  // Writes `lines` as they are, or ends the program.
  void Write(const std::string& lines, CallSite site);
  // The recv lines of the reply record that have ended by now, or all.
  std::string TakeReplies(bool all);
  // After a write that failed with `written` bytes of its line in the log:
  // those bytes taken back, or the line ended with the cut mark.
  void TakeBack(std::size_t written);

  int fd_;
  bool regular_file_;
  std::string port_;
  std::string line_settings_;
  ProgramEnd& end_;
  bool started_ = false;
  bool failed_ = false;
  bool cut_ = false;      // the last line was left unfinished
  bool stopped_ = false;  // ESC ended a wait for room: the end only takes the room there is
  std::function<bool()> esc_typed_;
  ReplyRecord* replies_ = nullptr;
};

// The local time now as log lines show it.
std::string LogTimeNow();
// The local time of `monotonic_ns` (CLOCK_MONOTONIC, not later than now).
std::string LogTimeAt(std::int64_t monotonic_ns);

}  // namespace varn

#endif  // VARN_SENDER_SEND_LOG_H_
