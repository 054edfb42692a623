// The send log asked for with --log FILE: a record of what was sent and
// when, kept for the operators of signs and displays. The file is opened
// for appending and never truncated; each line (log_lines.h) goes out in
// one write(2) as it happens, so an abrupt end loses nothing logged
// already. A write that fails ends the program, since a record with a
// silent gap would mislead: "Disk full" when the file system is full,
// "Device I/O error" otherwise.
#ifndef VARN_SENDER_SEND_LOG_H_
#define VARN_SENDER_SEND_LOG_H_

#include <memory>
#include <string>
#include <string_view>

#include "devices/core/program_end.h"

namespace varn {

class SendLog : public EndWatcher {
 public:
  // Opens `path` for appending, created with mode 0644 (less the umask)
  // when missing. Returns nothing, with errno set, when it cannot.
  // `line_settings` are the settings the start line names.
  static std::unique_ptr<SendLog> Open(const std::string& path, std::string line_settings,
                                       ProgramEnd& end);
  ~SendLog() override;
  SendLog(const SendLog&) = delete;
  SendLog& operator=(const SendLog&) = delete;

  // The start line, once the program has taken `port`.
  [[gnu::noinline]] void Started(std::string_view port);
  // The line of a message sent: the pass through the message file, the
  // message's line number in it, its bytes.
  [[gnu::noinline]] void Sent(long pass, long line, std::string_view bytes);
  // The last line (after a start line, if the program ended before a port
  // was taken). A write that fails here is not reported: the program is
  // ending with its own report already.
  void ProgramEnds(int status, std::string_view how) override;

 private:
  SendLog(int fd, std::string line_settings, ProgramEnd& end);
  // 0, or the errno of the write that failed.
  int Write(std::string_view line);
  // Writes `line`, or ends the program.
  void Record(const std::string& line, CallSite site);

  int fd_;
  std::string line_settings_;
  ProgramEnd& end_;
  bool started_ = false;
  bool failed_ = false;
};

// The local time now as log lines show it.
std::string LogTimeNow();

}  // namespace varn

#endif  // VARN_SENDER_SEND_LOG_H_
