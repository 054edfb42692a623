// vport: runs a command with a virtual serial port, a pseudo-terminal bound
// at serial port paths in a private mount namespace, and shows or records
// what the device side receives.
//
//   vport [--bind PATH]... [--record FILE] [--monitor] [--new-session] -- COMMAND [ARGS...]
//       Runs COMMAND with its standard input, output and error inherited,
//       the port at each PATH (default /dev/ttyS0) and empty lock folders
//       of its own at /run/lock and /var/lock; with --new-session
//       in a session of its own, without a controlling terminal. --record writes the
//       received bytes to FILE and their CLOCK_MONOTONIC times in ns, one
//       line per byte, to FILE.times; FILE.status gets COMMAND's exit
//       status at the end. --monitor shows the received bytes on standard
//       error. Exits with COMMAND's status (128 + signal if one ended it),
//       125 when the port or the namespace could not be set up.
//   vport --follow FILE
//       Shows a record live as it grows, until FILE.status appears.
//   vport --check
//       Says whether virtual ports work here (they need root or user
//       namespaces); exit status 0 if they do.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tools/vport/port_monitor.h"
#include "tools/vport/virtual_port.h"

namespace {

using varn::PortMonitor;

constexpr int kSetUpFailed = 125;

volatile sig_atomic_t child_pid = 0;

void Forward(int signal_number) {
  if (child_pid > 0) kill(child_pid, signal_number);
}

int Usage() {
  std::cerr << "usage: vport [--bind PATH]... [--record FILE] [--monitor] [--new-session] -- "
               "COMMAND [ARGS...]\n"
               "       vport --follow FILE\n"
               "       vport --check\n";
  return 2;
}

void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t written = write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    done += static_cast<std::size_t>(written);
  }
}

// Which of vport's standard descriptors were closed. Each such one is held
// by /dev/null, closed again at the command's start, so that no file vport
// opens takes its number and reaches the command as its input or output;
// without /dev/null vport does not start.
std::array<bool, 3> HoldClosedStandardDescriptors() {
  std::array<bool, 3> closed = {};
  for (int fd = 0; fd < 3; ++fd) {
    closed[fd] = fcntl(fd, F_GETFD) == -1 && errno == EBADF;
    if (closed[fd] && open("/dev/null", O_RDWR | O_CLOEXEC) != fd) {
      const std::string line =
          "vport: a standard descriptor is closed and /dev/null cannot be "
          "opened in its place: " +
          std::string(std::strerror(errno)) + "\n";
      [[maybe_unused]] ssize_t written = write(2, line.data(), line.size());
      _exit(kSetUpFailed);
    }
  }
  return closed;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

void Pause(long ms) {
  timespec pause = {ms / 1000, (ms % 1000) * 1'000'000};
  nanosleep(&pause, nullptr);
}

int Follow(const std::string& path) {
  std::cout << "Device side of the virtual port (" << path << "):\n" << std::flush;
  std::ifstream bytes_file, times_file;
  PortMonitor monitor;
  std::string pending_line;
  for (;;) {
    if (!bytes_file.is_open()) bytes_file.open(path, std::ios::binary);
    if (!times_file.is_open()) times_file.open(path + ".times");
    const bool ended = Exists(path + ".status");
    std::string shown;
    if (bytes_file.is_open() && times_file.is_open()) {
      // The times are written after the bytes: read a byte for each whole line.
      std::string chunk;
      std::int64_t chunk_ns = -1;
      char c;
      while (times_file.get(c)) {
        if (c != '\n') {
          pending_line += c;
          continue;
        }
        const std::int64_t ns = std::stoll(pending_line);
        pending_line.clear();
        char byte;
        if (!bytes_file.get(byte)) break;
        if (ns != chunk_ns && !chunk.empty()) {
          shown += monitor.Show(chunk, chunk_ns);
          chunk.clear();
        }
        chunk_ns = ns;
        chunk += byte;
      }
      if (!chunk.empty()) shown += monitor.Show(chunk, chunk_ns);
      times_file.clear();
      bytes_file.clear();
    }
    std::cout << shown << std::flush;
    if (ended && shown.empty()) {
      std::ifstream status(path + ".status");
      std::string code;
      std::getline(status, code);
      std::cout << "\n[the command ended with status " << code << "]\n";
      return 0;
    }
    Pause(20);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::array<bool, 3> closed = HoldClosedStandardDescriptors();
  std::vector<std::string> binds;
  std::string record;
  bool monitor = false;
  bool new_session = false;
  std::vector<std::string> command;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--check") {
      std::string why_not;
      if (varn::VirtualPortsSupported(&why_not)) {
        std::cout << "virtual ports work here\n";
        return 0;
      }
      std::cout << "virtual ports do not work here: " << why_not << "\n";
      return 1;
    }
    if (arg == "--follow" && i + 1 < argc) return Follow(argv[i + 1]);
    if (arg == "--bind" && i + 1 < argc) {
      binds.push_back(argv[++i]);
    } else if (arg == "--record" && i + 1 < argc) {
      record = argv[++i];
    } else if (arg == "--monitor") {
      monitor = true;
    } else if (arg == "--new-session") {
      new_session = true;
    } else if (arg == "--") {
      command.assign(argv + i + 1, argv + argc);
      break;
    } else {
      return Usage();
    }
  }
  if (command.empty()) return Usage();
  if (binds.empty()) binds.push_back("/dev/ttyS0");

  FILE* bytes_file = nullptr;
  FILE* times_file = nullptr;
  if (!record.empty()) {
    std::remove((record + ".status").c_str());
    // Close-on-exec ("e"): the record is not the command's.
    bytes_file = std::fopen(record.c_str(), "wbe");
    times_file = std::fopen((record + ".times").c_str(), "we");
    if (bytes_file == nullptr || times_file == nullptr) {
      std::cerr << "vport: cannot write " << record << ": " << std::strerror(errno) << "\n";
      return kSetUpFailed;
    }
  }
  PortMonitor shown;
  auto sink = [&](std::string_view bytes, std::int64_t ns) {
    if (bytes_file != nullptr) {
      std::fwrite(bytes.data(), 1, bytes.size(), bytes_file);
      std::fflush(bytes_file);
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::fprintf(times_file, "%lld\n", static_cast<long long>(ns));
      }
      std::fflush(times_file);
    }
    if (monitor) WriteAll(2, shown.Show(bytes, ns));
  };

  int status;
  {
    varn::VirtualPort port(sink);
    varn::RunOptions options;
    options.bind_paths = binds;
    options.new_session = new_session;
    // The command's standard descriptors are vport's, closed ones closed.
    int* const standard[] = {&options.stdin_fd, &options.stdout_fd, &options.stderr_fd};
    for (int fd = 0; fd < 3; ++fd) *standard[fd] = closed[fd] ? varn::kClosedFd : -1;
    // The terminal's interrupt keys are the command's business.
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    struct sigaction forward = {};
    forward.sa_handler = Forward;
    sigemptyset(&forward.sa_mask);
    sigaction(SIGTERM, &forward, nullptr);
    sigaction(SIGHUP, &forward, nullptr);
    std::string error;
    const pid_t pid = varn::SpawnWithVirtualPort(port, options, command, &error);
    if (pid < 0) {
      std::cerr << "vport: " << error << "\n";
      return kSetUpFailed;
    }
    child_pid = pid;
    int wait_status = 0;
    while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    child_pid = 0;
    port.ClearExclusive();
    status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    port.Settle();
  }
  if (bytes_file != nullptr) {
    std::fclose(bytes_file);
    std::fclose(times_file);
    std::ofstream(record + ".status") << status << "\n";
  }
  return status;
}
