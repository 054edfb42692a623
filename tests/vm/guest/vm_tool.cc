// The guest's helper for what its shell cannot do, linked statically so the
// initramfs needs nothing else for it:
//
//   vm_tool mark N                 writes N to COM1's scratch register, a
//                                  marker in the host's trace of the UART
//   vm_tool signal N PID SIGNAL    writes marker N and at once sends SIGNAL
//                                  (a number) to PID: the marker is the
//                                  signal's moment, not a shell's step
//                                  before it
//   vm_tool session TTY DIR CMD..  runs CMD on TTY as a login shell with job
//                                  control would: TTY is the controlling
//                                  terminal of a session that outlives CMD,
//                                  CMD is its foreground process group.
//                                  Writes DIR/before and DIR/after (the
//                                  terminal's modes and keyboard mode),
//                                  DIR/status, then reads one typed line
//                                  into DIR/typed
//   vm_tool sample PID FILE OUT STOP MS
//                                  every MS milliseconds appends to OUT the
//                                  time, the bytes process PID has written
//                                  (wchar of /proc/PID/io), FILE's size and
//                                  the first UART's transmit count and
//                                  modem lines from /proc/tty/driver/serial,
//                                  until the file STOP exists
//   vm_tool counts PID FILE TX0 MIN MAX
//                                  stops process PID (SIGSTOP) at a moment
//                                  when it has handed MIN to MAX bytes to
//                                  the port that the UART has not taken
//                                  (written - FILE's size - (tx - TX0)),
//                                  and prints one such line
#include <fcntl.h>
#include <linux/kd.h>
#include <signal.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr unsigned kScratchRegister = 0x3f8 + 7;

int Usage() {
  std::fprintf(stderr,
               "usage: vm_tool mark N | signal N PID SIGNAL | session TTY DIR CMD... | "
               "sample PID FILE OUT STOP MS | counts PID FILE TX0 MIN MAX\n");
  return 2;
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  return static_cast<bool>(file);
}

int Mark(const char* value) {
  if (ioperm(kScratchRegister, 1, 1) != 0) {
    std::perror("vm_tool: ioperm");
    return 1;
  }
  outb(static_cast<unsigned char>(std::atoi(value)), kScratchRegister);
  return 0;
}

int MarkAndSignal(const char* value, const char* pid, const char* signal) {
  if (Mark(value) != 0) return 1;
  if (kill(static_cast<pid_t>(std::atol(pid)), std::atoi(signal)) != 0) {
    std::perror("vm_tool: kill");
    return 1;
  }
  return 0;
}

// The terminal's modes and keyboard mode as one line of hex numbers.
std::string Modes(int fd) {
  termios modes = {};
  if (tcgetattr(fd, &modes) != 0) return "tcgetattr failed: " + std::string(strerror(errno));
  int keyboard = -1;
  if (ioctl(fd, KDGKBMODE, &keyboard) != 0) keyboard = -1;
  char text[96];
  std::snprintf(text, sizeof text, "iflag %x oflag %x cflag %x lflag %x kbmode %d cc ",
                modes.c_iflag, modes.c_oflag, modes.c_cflag, modes.c_lflag, keyboard);
  std::string line = text;
  for (cc_t c : modes.c_cc) {
    std::snprintf(text, sizeof text, "%02x", c);
    line += text;
  }
  return line + "\n";
}

int Session(const char* tty, const std::string& dir, char** command) {
  if (setsid() < 0) {
    std::perror("vm_tool: setsid");
    return 1;
  }
  int fd = open(tty, O_RDWR);
  if (fd < 0 || ioctl(fd, TIOCSCTTY, 0) != 0) {
    std::perror("vm_tool: controlling terminal");
    return 1;
  }
  WriteFile(dir + "/before", Modes(fd));
  signal(SIGTTOU, SIG_IGN);  // taking the foreground back from a background group
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    tcsetpgrp(fd, getpid());
    signal(SIGTTOU, SIG_DFL);
    for (int target = 0; target < 3; ++target) dup2(fd, target);
    if (fd > 2) close(fd);
    execvp(command[0], command);
    std::perror("vm_tool: exec");
    _exit(127);
  }
  setpgid(child, child);
  tcsetpgrp(fd, child);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  tcsetpgrp(fd, getpgrp());
  WriteFile(dir + "/after", Modes(fd));
  WriteFile(
      dir + "/status",
      std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) + "\n");
  // Whatever the user types next, as the terminal's own line editing
  // delivers it.
  std::string typed;
  char byte;
  while (read(fd, &byte, 1) == 1) {
    typed += byte;
    if (byte == '\n') break;
  }
  WriteFile(dir + "/typed", typed);
  return 0;
}

// "tx:N" and the modem lines of port 0 in /proc/tty/driver/serial.
std::string FirstPortCounts() {
  std::ifstream file("/proc/tty/driver/serial");
  std::string line;
  while (std::getline(file, line)) {
    if (line.rfind("0:", 0) != 0) continue;
    std::size_t tx = line.find("tx:");
    if (tx == std::string::npos) return "? -";
    std::size_t end = line.find(' ', tx);
    std::string count = line.substr(tx + 3, end - tx - 3);
    std::string lines = line.find("DTR") != std::string::npos ? "DTR" : "-";
    if (line.find("RTS") != std::string::npos) lines += "|RTS";
    return count + " " + lines;
  }
  return "? -";
}

// wchar of /proc/PID/io: every byte the process has written, or -1.
long WrittenBy(const std::string& pid) {
  std::ifstream file("/proc/" + pid + "/io");
  std::string name;
  long value = -1;
  while (file >> name >> value) {
    if (name == "wchar:") return value;
  }
  return -1;
}

// One line of "time written size tx lines". Read in this order, each count
// is at most what it was when the one before it was read: the port's queue
// (written - FILE - tx) is never overstated.
std::string SampleLine(const std::string& pid, const char* watched) {
  const long written = WrittenBy(pid);
  struct stat status;
  const long size = stat(watched, &status) == 0 ? static_cast<long>(status.st_size) : -1;
  const std::string counts = FirstPortCounts();
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  char line[96];
  std::snprintf(line, sizeof line, "%lld %ld %ld ",
                static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000, written, size);
  return line + counts + "\n";
}

// Whether /proc/PID/stat says the process is stopped.
bool Stopped(const std::string& pid) {
  std::ifstream file("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), {});
  const std::size_t name_end = text.rfind(')');
  return name_end != std::string::npos && text.compare(name_end, 3, ") T") == 0;
}

// The counts of a process held still, so that what it has handed over is
// exact; it stays stopped for the caller to signal. Tries every 20 ms for
// up to 20 s to find its port's queue `min_queued` to `max_queued` long.
int Counts(const std::string& pid, const char* watched, long tx_before, long min_queued,
           long max_queued) {
  const pid_t process = std::atoi(pid.c_str());
  std::string line;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (kill(process, SIGSTOP) != 0) {
      std::perror("vm_tool: kill");
      return 1;
    }
    for (int tries = 0; !Stopped(pid) && tries < 1000; ++tries) usleep(1000);
    line = SampleLine(pid, watched);
    long time_us = 0, written = 0, size = 0, tx = 0;
    if (std::sscanf(line.c_str(), "%ld %ld %ld %ld", &time_us, &written, &size, &tx) == 4) {
      const long queued = written - size - (tx - tx_before);
      if (queued >= min_queued && queued <= max_queued) break;
    }
    kill(process, SIGCONT);
    usleep(20000);
  }
  std::fputs(line.c_str(), stdout);
  return 0;
}

int Sample(const std::string& pid, const char* watched, const char* out_path, const char* stop,
           int interval_ms) {
  std::FILE* out = std::fopen(out_path, "w");
  if (out == nullptr) return 1;
  timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (;;) {
    std::fputs(SampleLine(pid, watched).c_str(), out);
    std::fflush(out);
    if (access(stop, F_OK) == 0) break;
    next.tv_nsec += interval_ms * 1000000L;
    while (next.tv_nsec >= 1000000000L) {
      next.tv_nsec -= 1000000000L;
      ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
  }
  std::fclose(out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string verb = argv[1];
  if (verb == "mark" && argc == 3) return Mark(argv[2]);
  if (verb == "signal" && argc == 5) return MarkAndSignal(argv[2], argv[3], argv[4]);
  if (verb == "session" && argc >= 5) return Session(argv[2], argv[3], argv + 4);
  if (verb == "counts" && argc == 7) {
    return Counts(argv[2], argv[3], std::atol(argv[4]), std::atol(argv[5]), std::atol(argv[6]));
  }
  if (verb == "sample" && argc == 7) {
    return Sample(argv[2], argv[3], argv[4], argv[5], std::atoi(argv[6]));
  }
  return Usage();
}
