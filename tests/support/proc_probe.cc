/*
 * Answers questions about another process from its /proc entries, reading them afresh on each call
 * and keeping nothing between calls, so two answers may describe different moments. The checks for
 * a blocked call parse /proc/PID/syscall; those that ask which descriptors are polled also copy
 * the pollfd array out of the process's memory. A file that cannot be read counts as empty text,
 * which becomes a plain "no" or -1, except that Ended() takes it as yes. WaitUntil() repeats any
 * such check until it holds.
 */
#include "proc_probe.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "proc_stat.h"

namespace varn {
namespace {

std::string ProcFile(pid_t pid, const char* name) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/" + name);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A mask line of /proc/PID/status ("SigPnd:\t0000000000004000").
unsigned long long StatusMask(const std::string& status, const std::string& field) {
  // The newline and the colon pin the whole field name, so a longer name ending in the same
  // letters does not match.
  const std::size_t at = status.find("\n" + field + ":");
  if (at == std::string::npos) return 0;
  return std::stoull(status.substr(at + field.size() + 2), nullptr, 16);
}

}  // namespace

std::optional<BlockedCall> BlockedIn(pid_t pid) {
  // "0 0x0 0x7ffd... ... sp pc" while in a call, "running", or "-1 sp pc".
  std::istringstream fields(ProcFile(pid, "syscall"));
  long number = -1;
  std::string argument;
  // "running" fails to parse as a number and "-1" is negative, so both give nothing.
  if (!(fields >> number >> argument) || number < 0) return std::nullopt;
  return BlockedCall{number, static_cast<long>(std::stoull(argument, nullptr, 16))};
}

int DescriptorOn(pid_t pid, dev_t device) {
  int lowest = -1;
  std::error_code error;
  // With the error_code, a process that is already gone gives an empty loop instead of an
  // exception.
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    struct stat status;
    // stat follows the /proc link to the open file itself; st_rdev is then the device the node
    // stands for, not the file system it lies on.
    if (stat(entry.path().c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) continue;
    if (status.st_rdev != device) continue;
    const int fd = std::stoi(entry.path().filename().string());
    // Directory order need not be numeric, so the lowest is tracked over the whole loop.
    if (lowest < 0 || fd < lowest) lowest = fd;
  }
  return lowest;
}

bool BlockedReading(pid_t pid, int fd) {
  std::optional<BlockedCall> call = BlockedIn(pid);
  return call && call->number == SYS_read && call->first_argument == fd;
}

bool BlockedWriting(pid_t pid, int fd) {
  std::optional<BlockedCall> call = BlockedIn(pid);
  return call && call->number == SYS_write && call->first_argument == fd;
}

bool BlockedPolling(pid_t pid) {
  std::optional<BlockedCall> call = BlockedIn(pid);
  if (!call) return false;
#ifdef SYS_poll
  // Some architectures, arm64 among them, have only ppoll and pselect6, so these two numbers may
  // not exist.
  if (call->number == SYS_poll || call->number == SYS_select) return true;
#endif
  return call->number == SYS_ppoll || call->number == SYS_pselect6;
}

namespace {

struct PollCall {
  std::vector<pollfd> set;
  bool timed = false;  // with a timeout
};

// The poll or ppoll `pid` sleeps in: the descriptors polled, read from its
// memory where the call's "number fds nfds timeout ..." (hex) points.
std::optional<PollCall> BlockedPollCall(pid_t pid) {
  std::istringstream fields(ProcFile(pid, "syscall"));
  long number = -1;
  std::string fds_text, count_text, timeout_text;
  if (!(fields >> number >> fds_text >> count_text >> timeout_text)) return std::nullopt;
  PollCall call;
  if (number == SYS_ppoll) {
    call.timed = std::stoull(timeout_text, nullptr, 16) != 0;  // a timespec, or none
#ifdef SYS_poll
  } else if (number == SYS_poll) {
    // A negative timeout waits for ever. The kernel prints the raw register, so -1 may show as
    // 0xffffffff or with 64 bits set; the cast keeps the low 32 bits and gives -1 for both.
    call.timed = static_cast<int>(std::stoull(timeout_text, nullptr, 16)) >= 0;
#endif
  } else {
    return std::nullopt;
  }
  const unsigned long long count = std::stoull(count_text, nullptr, 16);
  // Bounds the allocation below, as the count comes from the other process.
  if (count == 0 || count > 64) return std::nullopt;
  call.set.resize(count);
  iovec local = {call.set.data(), count * sizeof(pollfd)};
  iovec remote = {reinterpret_cast<void*>(std::stoull(fds_text, nullptr, 16)), local.iov_len};
  // The copy needs ptrace rights over `pid`. A refused or partial one gives nothing rather than a
  // half-filled set.
  if (process_vm_readv(pid, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(local.iov_len)) {
    return std::nullopt;
  }
  return call;
}

bool Polls(const PollCall& call, int fd, short events) {
  for (const pollfd& entry : call.set) {
    // All of `events` must be asked for on the same entry; further events there do no harm, so
    // POLLIN | POLLPRI satisfies POLLIN.
    if (entry.fd == fd && (entry.events & events) == events) return true;
  }
  return false;
}

}  // namespace

bool BlockedPollingFor(pid_t pid, int fd, short events) {
  std::optional<PollCall> call = BlockedPollCall(pid);
  return call && Polls(*call, fd, events);
}

bool WaitingForKeys(pid_t pid) {
  std::optional<PollCall> call = BlockedPollCall(pid);
  return call && !call->timed && Polls(*call, STDIN_FILENO, POLLIN);
}

bool WaitingToRead(pid_t pid, int fd) {
  return BlockedReading(pid, fd) || BlockedPollingFor(pid, fd, POLLIN);
}

bool WaitingToWrite(pid_t pid, int fd) {
  return BlockedWriting(pid, fd) || BlockedPollingFor(pid, fd, POLLOUT);
}

long long BytesRead(pid_t pid) {
  std::istringstream fields(ProcFile(pid, "io"));
  std::string name;
  long long count = -1;
  if (fields >> name >> count && name == "rchar:") return count;
  return -1;
}

bool Ended(pid_t pid) {
  const std::optional<ProcStat> stat = ParseProcStat(ProcFile(pid, "stat"));
  return !stat || stat->state == 'Z' || stat->state == 'X';
}

bool SignalPending(pid_t pid, int signal_number) {
  const std::string status = ProcFile(pid, "status");
  // Signal n is bit n - 1 of the mask: SIGTERM, 15, is 0x4000. SigPnd holds what is pending for
  // the thread, ShdPnd what was sent to the process as a whole, so both are consulted.
  const unsigned long long bit = 1ull << (signal_number - 1);
  return ((StatusMask(status, "SigPnd") | StatusMask(status, "ShdPnd")) & bit) != 0;
}

long PeakResidentKib(pid_t pid) {
  const std::string status = ProcFile(pid, "status");
  const std::size_t at = status.find("\nVmHWM:");
  // 7 is the length of "\nVmHWM:"; stol skips the blanks and stops at the unit. A zombie has no
  // memory left and no such line, hence -1.
  return at == std::string::npos ? -1 : std::stol(status.substr(at + 7));
}

long CpuTicks(pid_t pid) {
  const std::optional<ProcStat> stat = ParseProcStat(ProcFile(pid, "stat"));
  return stat ? stat->cpu_ticks : -1;
}

long CpuTicksDuring(pid_t pid, std::chrono::milliseconds span) {
  const long before = CpuTicks(pid);
  std::this_thread::sleep_for(span);
  return CpuTicks(pid) - before;
}

long Wakeups(pid_t pid) {
  const std::string status = ProcFile(pid, "status");
  // The leading newline keeps "nonvoluntary_ctxt_switches:" from matching; 25 is the length of the
  // whole search text.
  const std::size_t at = status.find("\nvoluntary_ctxt_switches:");
  return at == std::string::npos ? -1 : std::stol(status.substr(at + 25));
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look, since `done` may have come true during the final sleep; with a zero timeout it
  // is the only one.
  return done();
}

}  // namespace varn
