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
//   vm_tool pty OUT CMD...         runs CMD on a new pseudo-terminal (80 x
//                                  25, its controlling terminal), typing
//                                  what comes on standard input and
//                                  writing what it shows to OUT; CMD's pid
//                                  in OUT.pid, exits with CMD's status
//   vm_tool now                    the monotonic and the real-time clock,
//                                  in microseconds
//   vm_tool waitfor FILE TEXT MS   polls FILE every 2 ms until it holds
//                                  TEXT (line ends in FILE left out, as
//                                  redirected output breaks long lines);
//                                  prints the time, exit 1 after MS ms
//   vm_tool holds PID TEXT MS      polls PID's descriptors every 2 ms until
//                                  one names a path holding TEXT; prints
//                                  the time, exit 1 after MS milliseconds
//   vm_tool keywait PID MS         polls PID's system call every 2 ms
//                                  until it sleeps in poll or ppoll with
//                                  no timeout (a wait for a key alone);
//                                  prints the time, exit 1 after MS ms
//   vm_tool cpu PID MS             the CPU time PID uses over MS
//                                  milliseconds, in percent of one CPU
//   vm_tool devend TTY OUT CUT UDC the device end of a USB gadget: reads
//                                  TTY (raw) into OUT, one "time count"
//                                  line per read into OUT.times; reopens
//                                  it after a hangup, discarding what the
//                                  gadget had kept from before. When the
//                                  file CUT holds N, it reads N more bytes,
//                                  stops reading, clears the gadget's UDC
//                                  file (the time in OUT.cut) and removes CUT
#include <fcntl.h>
#include <linux/kd.h>
#include <poll.h>
#include <signal.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

// By its path from here: the guest helper is built alone, with no include path.
#include "../../support/proc_stat.h"

namespace {

constexpr unsigned kScratchRegister = 0x3f8 + 7;

int Usage() {
  std::fprintf(stderr,
               "usage: vm_tool mark N | signal N PID SIGNAL | session TTY DIR CMD... | "
               "sample PID FILE OUT STOP MS | counts PID FILE TX0 MIN MAX | now | "
               "waitfor FILE TEXT MS | keywait PID MS | cpu PID MS | holds PID TEXT MS | "
               "devend TTY OUT CUT UDC | pty OUT CMD...\n");
  return 2;
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  return static_cast<bool>(file);
}

long long Microseconds(clockid_t clock) {
  timespec now;
  clock_gettime(clock, &now);
  return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), {});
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
  char line[96];
  std::snprintf(line, sizeof line, "%lld %ld %ld ", Microseconds(CLOCK_MONOTONIC), written, size);
  return line + counts + "\n";
}

// Whether /proc/PID/stat says the process is stopped.
bool Stopped(const std::string& pid) {
  const std::optional<varn::ProcStat> stat = varn::ParseProcStat(ReadAll("/proc/" + pid + "/stat"));
  return stat && stat->state == 'T';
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

int Now() {
  std::printf("%lld %lld\n", Microseconds(CLOCK_MONOTONIC), Microseconds(CLOCK_REALTIME));
  return 0;
}

int WaitFor(const char* path, const char* text, long timeout_ms) {
  for (long waited = 0; waited <= timeout_ms; waited += 2) {
    std::string shown = ReadAll(path);
    std::erase(shown, '\r');
    std::erase(shown, '\n');
    if (shown.find(text) != std::string::npos) return Now();
    usleep(2000);
  }
  return 1;
}

int Holds(const std::string& pid, const char* text, long timeout_ms) {
  const std::string folder = "/proc/" + pid + "/fd/";
  for (long waited = 0; waited <= timeout_ms; waited += 2) {
    for (int fd = 0; fd < 64; ++fd) {
      char target[256];
      const ssize_t size =
          readlink((folder + std::to_string(fd)).c_str(), target, sizeof target - 1);
      if (size <= 0) continue;
      target[size] = '\0';
      if (std::strstr(target, text) != nullptr) return Now();
    }
    usleep(2000);
  }
  return 1;
}

// Whether PID sleeps in poll or ppoll with no timeout: /proc/PID/syscall
// reads "NUMBER FDS NFDS TIMEOUT ..." (hex) while it is in a call.
bool PollsWithoutTimeout(const std::string& pid) {
  std::istringstream fields(ReadAll("/proc/" + pid + "/syscall"));
  long number = -1;
  std::string fds, count, timeout;
  if (!(fields >> number >> fds >> count >> timeout)) return false;
  const unsigned long long value = std::strtoull(timeout.c_str(), nullptr, 16);
  if (number == SYS_ppoll) return value == 0;  // a timespec, or none
#ifdef SYS_poll
  if (number == SYS_poll) return static_cast<int>(value) < 0;
#endif
  return false;
}

int KeyWait(const std::string& pid, long timeout_ms) {
  for (long waited = 0; waited <= timeout_ms; waited += 2) {
    if (PollsWithoutTimeout(pid)) return Now();
    usleep(2000);
  }
  return 1;
}

// utime + stime of /proc/PID/stat, in clock ticks.
long CpuTicks(const std::string& pid) {
  const std::optional<varn::ProcStat> stat = varn::ParseProcStat(ReadAll("/proc/" + pid + "/stat"));
  return stat ? stat->cpu_ticks : -1;
}

int Cpu(const std::string& pid, long ms) {
  const long before = CpuTicks(pid);
  const long long start = Microseconds(CLOCK_MONOTONIC);
  usleep(static_cast<useconds_t>(ms * 1000));
  const long after = CpuTicks(pid);
  const double seconds = (Microseconds(CLOCK_MONOTONIC) - start) / 1e6;
  if (before < 0 || after < 0) return 1;
  std::printf("%.1f\n", 100.0 * (after - before) / sysconf(_SC_CLK_TCK) / seconds);
  return 0;
}

// Opens the gadget's tty raw and drops what it kept from before a hangup:
// whatever arrives within 100 ms of the open, before the host is told.
int OpenDeviceEnd(const char* tty) {
  const int fd = open(tty, O_RDONLY | O_NOCTTY);
  if (fd < 0) return -1;
  termios modes;
  if (tcgetattr(fd, &modes) == 0) {
    cfmakeraw(&modes);
    tcsetattr(fd, TCSANOW, &modes);
  }
  tcflush(fd, TCIFLUSH);
  char buffer[4096];
  pollfd wait = {fd, POLLIN, 0};
  while (poll(&wait, 1, 100) > 0 && (wait.revents & POLLIN) &&
         read(fd, buffer, sizeof buffer) > 0) {
  }
  return fd;
}

int DeviceEnd(const char* tty, const std::string& out_path, const std::string& cut_path,
              const char* udc) {
  std::FILE* out = std::fopen(out_path.c_str(), "w");
  std::FILE* times = std::fopen((out_path + ".times").c_str(), "w");
  if (out == nullptr || times == nullptr) return 1;
  long total = 0, cut_at = -1;
  char buffer[4096];
  for (int opens = 0; opens < 1000; ++opens) {
    const int fd = OpenDeviceEnd(tty);
    if (fd < 0) {
      usleep(10000);
      continue;
    }
    WriteFile(out_path + ".open", std::to_string(opens + 1) + "\n");
    for (;;) {
      if (cut_at < 0 && access(cut_path.c_str(), F_OK) == 0) {
        cut_at = total + std::atol(ReadAll(cut_path).c_str());
      }
      std::size_t want = sizeof buffer;
      if (cut_at >= 0 && cut_at - total < static_cast<long>(want)) want = cut_at - total;
      if (want == 0) {
        // The device stops taking bytes and goes away with the rest in flight.
        const long long cut = Microseconds(CLOCK_MONOTONIC);
        WriteFile(udc, "\n");
        WriteFile(out_path + ".cut",
                  std::to_string(cut) + " " + std::to_string(Microseconds(CLOCK_REALTIME)) + "\n");
        unlink(cut_path.c_str());
        cut_at = -1;
        break;
      }
      pollfd wait = {fd, POLLIN, 0};
      if (poll(&wait, 1, 50) == 0) continue;
      const ssize_t got = read(fd, buffer, want);
      if (got <= 0) break;  // the hangup of an unplug
      total += got;
      std::fwrite(buffer, 1, static_cast<std::size_t>(got), out);
      std::fflush(out);
      std::fprintf(times, "%lld %ld\n", Microseconds(CLOCK_MONOTONIC), total);
      std::fflush(times);
    }
    close(fd);
    // A hung-up tty may still read as open until its last close: wait for
    // the gadget to be gone or back before reopening.
    usleep(20000);
  }
  return 0;
}

int Pty(const std::string& out_path, char** command) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("vm_tool: pty");
    return 1;
  }
  const std::string slave = ptsname(master);
  winsize size = {};
  size.ws_row = 25;
  size.ws_col = 80;
  ioctl(master, TIOCSWINSZ, &size);
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    const int fd = open(slave.c_str(), O_RDWR);
    if (fd < 0 || ioctl(fd, TIOCSCTTY, 0) != 0) _exit(126);
    for (int target = 0; target < 3; ++target) dup2(fd, target);
    if (fd > 2) close(fd);
    close(master);
    execvp(command[0], command);
    _exit(127);
  }
  WriteFile(out_path + ".pid", std::to_string(child) + "\n");
  std::FILE* out = std::fopen(out_path.c_str(), "w");
  if (out == nullptr) return 1;
  pollfd fds[2] = {{master, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  char buffer[4096];
  for (;;) {
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[1].revents) {
      const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
      if (got > 0) {
        if (write(master, buffer, static_cast<std::size_t>(got)) < 0) break;
      } else {
        fds[1].fd = -1;  // the keys end; the program runs on
      }
    }
    if (fds[0].revents) {
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got <= 0) break;  // the program and its children closed the terminal
      std::fwrite(buffer, 1, static_cast<std::size_t>(got), out);
      std::fflush(out);
    }
  }
  std::fclose(out);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
  if (verb == "pty" && argc >= 4) return Pty(argv[2], argv + 3);
  if (verb == "now" && argc == 2) return Now();
  if (verb == "waitfor" && argc == 5) return WaitFor(argv[2], argv[3], std::atol(argv[4]));
  if (verb == "holds" && argc == 5) return Holds(argv[2], argv[3], std::atol(argv[4]));
  if (verb == "keywait" && argc == 4) return KeyWait(argv[2], std::atol(argv[3]));
  if (verb == "cpu" && argc == 4) return Cpu(argv[2], std::atol(argv[3]));
  if (verb == "devend" && argc == 6) return DeviceEnd(argv[2], argv[3], argv[4], argv[5]);
  return Usage();
}
