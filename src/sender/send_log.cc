#include "sender/send_log.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "devices/core/error_number.h"
#include "sender/log_lines.h"
#include "sender/options.h"

namespace varn {

std::string LogTimeNow() {
  timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm local = {};
  localtime_r(&now.tv_sec, &local);
  return LogTimeText(local, static_cast<int>(now.tv_nsec / 1'000'000));
}

std::unique_ptr<SendLog> SendLog::Open(const std::string& path, std::string line_settings,
                                       ProgramEnd& end) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return nullptr;
  return std::unique_ptr<SendLog>(new SendLog(fd, std::move(line_settings), end));
}

SendLog::SendLog(int fd, std::string line_settings, ProgramEnd& end)
    : fd_(fd), line_settings_(std::move(line_settings)), end_(end) {}

SendLog::~SendLog() { close(fd_); }

int SendLog::Write(std::string_view line) {
  while (!line.empty()) {
    const ssize_t written = write(fd_, line.data(), line.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    line.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

void SendLog::Record(const std::string& line, CallSite site) {
  if (failed_) return;
  const int error = Write(line);
  if (error == 0) return;
  failed_ = true;
  end_.RaiseFatalError(error == ENOSPC || error == EDQUOT ? kDiskFull : kDeviceIoError, site);
}

void SendLog::Started(std::string_view port) {
  const CallSite site = VARN_CALLER();
  started_ = true;
  Record(LogStartLine(LogTimeNow(), ProgramVersion(), port, line_settings_), site);
}

void SendLog::Sent(long pass, long line, std::string_view bytes) {
  const CallSite site = VARN_CALLER();
  Record(LogSentLine(LogTimeNow(), pass, line, bytes), site);
}

void SendLog::ProgramEnds(int status, std::string_view how) {
  if (failed_) return;
  const std::string time = LogTimeNow();
  std::string lines;
  if (!started_) lines = LogStartLine(time, ProgramVersion(), "none", line_settings_);
  lines += LogEndLine(time, status, how);
  Write(lines);
}

}  // namespace varn
