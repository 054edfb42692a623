/*
 * Runs a command on a pseudo-terminal and keeps what it writes there with the time of each read.
 * The constructor starts a reader thread, then spawns the command. The thread appends to output_
 * and reads_ under mutex_ and signals changed_, on which the waiting methods sleep. Keys go the
 * other way, through the same master descriptor. The free functions at the end read a process's
 * CPU and write counters from /proc, for callers to compare two readings.
 */
#include "console_session.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "proc_probe.h"
#include "proc_stat.h"

namespace varn::bench {
namespace {

constexpr unsigned short kConsoleColumns = 80;
constexpr unsigned short kConsoleRows = 25;

// Reads errno, so call it before anything else can overwrite it.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

ConsoleSession::ConsoleSession(const std::vector<std::string>& command, const std::string& dir,
                               const std::string& port_path) {
  master_fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_fd_ < 0) Fail("posix_openpt");
  char name[128];
  if (grantpt(master_fd_) != 0 || unlockpt(master_fd_) != 0 ||
      ptsname_r(master_fd_, name, sizeof name) != 0) {
    Fail("unlocking the console pty");
  }
  slave_fd_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_fd_ < 0) Fail("opening the console pty");
  termios modes;
  tcgetattr(slave_fd_, &modes);
  // With output processing on, the terminal could turn LF into CR LF and the byte counts would
  // include bytes the command never wrote.
  modes.c_oflag &= ~OPOST;
  tcsetattr(slave_fd_, TCSANOW, &modes);
  winsize size = {kConsoleRows, kConsoleColumns, 0, 0};
  ioctl(master_fd_, TIOCSWINSZ, &size);
  // Started while slave_fd_ is still open here, so the master cannot read as hung up before the
  // command has its own copy.
  reader_ = std::thread([this] { ReadConsole(); });

  RunOptions options;
  options.bind_paths = {port_path};
  options.cwd = dir;
  options.stdin_fd = options.stdout_fd = options.stderr_fd = slave_fd_;
  options.env = {"TERM=xterm", "LANG=C.UTF-8", "PATH=/usr/bin:/bin", "HOME=/"};
  std::string error;
  spawning_ns_ = MonotonicNs();
  pid_ = SpawnWithVirtualPort(port_, options, command, &error);
  // The command holds the slave now; once it ends the master reads as hung up.
  close(slave_fd_);
  slave_fd_ = -1;
  // A constructor that throws gets no destructor call, so the thread is joined here; destroying a
  // joinable std::thread ends the process. The join returns because closing the slave made the
  // read fail.
  if (pid_ < 0) {
    reaped_ = true;
    reader_.join();
    close(master_fd_);
    throw std::runtime_error("cannot start " + command.front() + ": " + error);
  }
}

ConsoleSession::~ConsoleSession() {
  if (!reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // Join before closing: the thread still reads master_fd_, and it stops only once no process
  // holds the slave.
  reader_.join();
  close(master_fd_);
}

void ConsoleSession::ReadConsole() {
  char buffer[65536];
  for (;;) {
    const ssize_t count = read(master_fd_, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;  // EIO: every slave is closed
    const std::int64_t now = MonotonicNs();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Must precede the append, as the offset is that of the read's first byte: with 100 bytes
      // held, a read of 20 is entered as 100 and covers 100 to 119.
      reads_.emplace_back(output_.size(), now);
      output_.append(buffer, static_cast<std::size_t>(count));
    }
    changed_.notify_all();
  }
}

std::size_t ConsoleSession::ConsoleSize() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_.size();
}

std::string ConsoleSession::ConsoleText() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_;
}

std::int64_t ConsoleSession::WaitForConsole(std::string_view text, std::size_t from,
                                            milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  std::size_t found = std::string::npos;
  // Searches again from `from` after each read, so text split across two reads is still found.
  changed_.wait_for(lock, timeout, [&] {
    found = output_.find(text, from);
    return found != std::string::npos;
  });
  if (found == std::string::npos) return -1;
  // The read that brought the last byte of the text.
  const std::size_t last = found + text.size() - 1;
  // Finds the first read starting beyond `last` and steps back one. With reads at 0, 10 and 25,
  // four bytes found at 8 end at 11, so the read at 10 gives the time.
  auto read =
      std::upper_bound(reads_.begin(), reads_.end(), last,
                       [](std::size_t offset, const auto& entry) { return offset < entry.first; });
  return std::prev(read)->second;
}

std::size_t ConsoleSession::WaitForConsoleQuiet(milliseconds quiet) const {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const std::size_t seen = output_.size();
    // Each arrival restarts the full quiet period, so steady output keeps this waiting without
    // limit.
    if (!changed_.wait_for(lock, quiet, [&] { return output_.size() != seen; })) return seen;
  }
}

std::int64_t ConsoleSession::Press(char key) {
  const std::int64_t now = MonotonicNs();
  if (write(master_fd_, &key, 1) != 1) Fail("typing a key");
  return now;
}

pid_t ConsoleSession::ProgramPid() const {
  const std::string id = std::to_string(pid_);
  std::ifstream children("/proc/" + id + "/task/" + id + "/children");
  pid_t child;
  // The kernel lists child pids separated by spaces; an empty or unreadable list fails the
  // extraction and selects pid_.
  return children >> child ? child : pid_;
}

int ConsoleSession::Stop() {
  // Taken before ESC, so an earlier "to system" on the console cannot satisfy the wait.
  const std::size_t before = ConsoleSize();
  Press('\x1b');
  // The closing prompt drops keys typed before it waits.
  WaitForConsole("to system", before, milliseconds(5000));
  WaitUntil([&] { return WaitingForKeys(ProgramPid()); }, milliseconds(5000));
  Press('x');
  return WaitExit(milliseconds(10000));
}

int ConsoleSession::WaitExit(milliseconds timeout) {
  if (reaped_) return -1;
  const int status = WaitForExit(pid_, timeout);
  // Set whatever the outcome, so the destructor leaves the pid alone and a later call returns -1.
  reaped_ = true;
  return status;
}

CpuTimes ReadCpuTimes(pid_t pid) {
  CpuTimes times;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream stat(proc + "/stat");
  std::string line;
  std::getline(stat, line);
  if (std::optional<ProcStat> fields = ParseProcStat(line)) times.ticks = fields->cpu_ticks;
  std::ifstream schedstat(proc + "/schedstat");
  std::int64_t run_ns;
  // Left at -1 when schedstat cannot be read, which a caller can tell from zero run time.
  if (schedstat >> run_ns) times.run_ns = run_ns;
  return times;
}

WriteCounts ReadWriteCounts(pid_t pid) {
  WriteCounts counts;
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  std::int64_t value;
  while (io >> key >> value) {
    // Extraction stops at white space, so the key keeps its colon.
    if (key == "syscw:") counts.calls = value;
    if (key == "wchar:") counts.bytes = value;
  }
  return counts;
}

}  // namespace varn::bench
