// VARN run as a user runs it, for the benchmarks: its standard input,
// output and error are a pseudo-terminal owned here (the console, 80 x 25),
// its serial port a virtual one in a private mount namespace. Every byte it
// shows on the console is kept with the time it was read.
#ifndef VARN_BENCH_CONSOLE_SESSION_H_
#define VARN_BENCH_CONSOLE_SESSION_H_

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tools/vport/virtual_port.h"

namespace varn::bench {

using std::chrono::milliseconds;

class ConsoleSession {
 public:
  // Starts `command` (VARN, or a wrapper such as strace or time around it)
  // in `dir` with LANG=C.UTF-8 and TERM=xterm. The console slave has no
  // output processing, so what arrives is exactly what the program wrote.
  // The virtual port is bound at `port_path` in the command's namespace.
  // Throws std::runtime_error when it cannot start.
  ConsoleSession(const std::vector<std::string>& command, const std::string& dir,
                 const std::string& port_path = "/dev/ttyS0");
  ~ConsoleSession();  // kills the command if it still runs
  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;

  pid_t pid() const { return pid_; }
  // VARN's own process: the command's first child when the command is a
  // wrapper around it (strace, time), else the command.
  pid_t ProgramPid() const;
  // CLOCK_MONOTONIC just before the namespace was set up for the command
  // (the exec itself is seen here only a variable while later).
  std::int64_t spawning_ns() const { return spawning_ns_; }
  VirtualPort& port() { return port_; }

  std::size_t ConsoleSize() const;
  std::string ConsoleText() const;
  // When the console output first held `text` starting at or after `from`
  // (the time of the read that completed it); -1 after `timeout`.
  std::int64_t WaitForConsole(std::string_view text, std::size_t from, milliseconds timeout) const;
  // Returns the console size once nothing has arrived for `quiet`.
  std::size_t WaitForConsoleQuiet(milliseconds quiet) const;

  // Types one key; the time just before it was written.
  std::int64_t Press(char key);
  // Ends VARN with ESC and the key its closing prompt waits for; the exit
  // status, -1 when it did not end.
  int Stop();
  // The exit status, -1 when the command had not ended within `timeout`
  // (it is then killed).
  int WaitExit(milliseconds timeout);

 private:
  void ReadConsole();

  VirtualPort port_;
  int master_fd_ = -1;
  int slave_fd_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::int64_t spawning_ns_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string output_;
  std::vector<std::pair<std::size_t, std::int64_t>> reads_;  // offset, time
  std::thread reader_;
};

struct CpuTimes {
  std::int64_t ticks = 0;    // utime + stime, in clock ticks
  std::int64_t run_ns = -1;  // time on a processor from schedstat, -1 if missing
};
CpuTimes ReadCpuTimes(pid_t pid);

// write calls (all fds) and bytes written, from /proc/PID/io.
struct WriteCounts {
  std::int64_t calls = 0;
  std::int64_t bytes = 0;
};
WriteCounts ReadWriteCounts(pid_t pid);

}  // namespace varn::bench

#endif  // VARN_BENCH_CONSOLE_SESSION_H_
