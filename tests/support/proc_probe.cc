#include "proc_probe.h"

#include <sys/stat.h>
#include <sys/syscall.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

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
  if (!(fields >> number >> argument) || number < 0) return std::nullopt;
  return BlockedCall{number, static_cast<long>(std::stoull(argument, nullptr, 16))};
}

int DescriptorOn(pid_t pid, dev_t device) {
  int lowest = -1;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    struct stat status;
    if (stat(entry.path().c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) continue;
    if (status.st_rdev != device) continue;
    const int fd = std::stoi(entry.path().filename().string());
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
  if (call->number == SYS_poll || call->number == SYS_select) return true;
#endif
  return call->number == SYS_ppoll || call->number == SYS_pselect6;
}

bool SignalPending(pid_t pid, int signal_number) {
  const std::string status = ProcFile(pid, "status");
  const unsigned long long bit = 1ull << (signal_number - 1);
  return ((StatusMask(status, "SigPnd") | StatusMask(status, "ShdPnd")) & bit) != 0;
}

long PeakResidentKib(pid_t pid) {
  const std::string status = ProcFile(pid, "status");
  const std::size_t at = status.find("\nVmHWM:");
  return at == std::string::npos ? -1 : std::stol(status.substr(at + 7));
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

}  // namespace varn
