// The figures of a running VARN: idle CPU, key and gap timing, what the
// echo costs the terminal, start-up time, peak memory, a long message. Each
// is printed as a table row beside a reference measured in the same run.
//
//   session_bench --varn PATH --dir SCRATCH [--only FIGURE]
//
// VARN always runs with a virtual serial port (a pty bound in a private
// mount namespace), never with a device of this machine.
#include <fcntl.h>
#include <iconv.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "console_session.h"
#include "control_client.h"
#include "devices/console/screen_model.h"
#include "devices/console/terminal_renderer.h"
#include "devices/core/clock.h"
#include "devices/core/write_all.h"
#include "message_files.h"
#include "network_servers.h"
#include "proc_probe.h"
#include "sender/line_reader.h"
#include "table.h"
#include "tools/vport/virtual_port.h"

namespace varn::bench {
namespace {

constexpr char kBanner[] = "Opening File <MSG.TXT>";
constexpr char kPrompt[] = "<ESC> to Exit";
constexpr int kMessages = 100;
constexpr std::size_t kEchoLength = 10'000;
constexpr std::size_t kLongLength = kMaxLineLength;  // the longest line the reader takes
constexpr std::size_t kBigFileSize = 200'000'000;
constexpr int kStarts = 20;

struct Args {
  std::string varn;
  std::string dir;
  std::string only;  // one figure's name, when not empty
};

void PauseMs(long ms) {
  timespec pause = {ms / 1000, (ms % 1000) * 1'000'000};
  nanosleep(&pause, nullptr);
}

void Require(bool condition, const std::string& what) {
  // The exception leaves the figure and is caught in main. On the way out the destructor of an
  // open session kills its command, so a failed check does not leave that command behind.
  if (!condition) throw std::runtime_error(what);
}

void Note(const std::string& text) { std::cerr << "session_bench: " << text << std::endl; }

// Waits until VARN shows its prompt and waits for a key.
void AwaitPrompt(ConsoleSession& session) {
  // The prompt's text can reach the console before the program is ready for a key, so the second
  // wait looks at the process itself. ProgramPid is asked because the command may be strace or
  // time, whose own state says nothing about VARN's.
  Require(session.WaitForConsole(kPrompt, 0, milliseconds(10'000)) >= 0, "no prompt");
  Require(WaitUntil([&] { return WaitingForKeys(session.ProgramPid()); }, milliseconds(5000)),
          "no poll");
}

// A pseudo-terminal pair, both sides raw.
struct RawPty {
  RawPty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    Require(master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 &&
                ptsname_r(master, name, sizeof name) == 0,
            "no pty");
    slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    Require(slave >= 0, "no pty slave");
    MakeRaw(slave);
  }
  ~RawPty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  static void MakeRaw(int fd) {
    termios modes;
    tcgetattr(fd, &modes);
    // Turns off echo, line buffering and the changing of line ends. Otherwise a key without a line
    // end would stay in the terminal's buffer, unseen by the reader on the slave.
    cfmakeraw(&modes);
    tcsetattr(fd, TCSANOW, &modes);
  }
  int master = -1;
  int slave = -1;
};

// The virtual port's slave opened here, raw, as a program would write it.
int OpenPortSlave(const VirtualPort& port) {
  const int fd = open(port.slave_path().c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  Require(fd >= 0, "cannot open the port's slave");
  RawPty::MakeRaw(fd);
  return fd;
}

void WriteAll(int fd, const char* bytes, std::size_t size) {
  // Needs the qualified name: inside this namespace a plain WriteAll finds only this function,
  // which hides the outer one. A write that did not take the whole text throws.
  Require(varn::WriteAll(fd, std::string_view(bytes, size)).whole(), "write failed");
}

// Runs `argv` with its output to /dev/null; its exit status.
int Run(const std::vector<std::string>& argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp failed. _exit skips the exit handlers and stdio buffers copied from
    // the parent, so nothing the parent had buffered is written twice; 127 is what a shell returns
    // for a command it cannot find.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// "Maximum resident set size (kbytes): N" from GNU time's -v report.
long MaxRssKb(const std::string& report_path) {
  std::ifstream report(report_path);
  std::string line;
  const std::string key = "Maximum resident set size (kbytes):";
  while (std::getline(report, line)) {
    const std::size_t at = line.find(key);
    if (at != std::string::npos) return std::stol(line.substr(at + key.size()));
  }
  return -1;
}

double PercentOfCore(std::int64_t ns, std::int64_t span_ns) {
  // Both are in nanoseconds: 50,000,000 of processor time in a span of 10,000,000,000 is 0.5 per
  // cent of one core.
  return 100.0 * static_cast<double>(ns) / static_cast<double>(span_ns);
}

// ---------------------------------------------------------------------------

// From the spawn, namespace set-up included (the exec is seen too late to
// time from it), so /bin/echo started the same way is the floor.
void StartToBanner(const Args& args) {
  const std::string dir = MakeFolder(args.dir, "start");
  WriteMessageFile(dir + "/msg.txt", {"Hello"});
  std::vector<std::int64_t> banner, prompt, echo;
  for (int i = 0; i < kStarts; ++i) {
    // Starts spread over a tick, as the prompt waits for one.
    PauseMs(i * 17 % 55);
    // Each start is a new session, and both times count from its spawning_ns. WaitForConsole
    // returns when the text was read, not when it was looked for, so waiting for the banner first
    // does not delay the prompt's figure.
    ConsoleSession session({args.varn}, dir);
    const std::int64_t banner_ns = session.WaitForConsole(kBanner, 0, milliseconds(10'000));
    const std::int64_t prompt_ns = session.WaitForConsole(kPrompt, 0, milliseconds(10'000));
    Require(banner_ns >= 0 && prompt_ns >= 0, "no banner");
    banner.push_back(banner_ns - session.spawning_ns());
    prompt.push_back(prompt_ns - session.spawning_ns());
    Require(session.Stop() == 0, "VARN did not stop with status 0");
  }
  // The floor goes through the same constructor, namespace and folder and prints the same banner
  // text, so the difference of the medians leaves what VARN itself adds. With medians of 6 ms and
  // 4 ms, that would be 2 ms.
  for (int i = 0; i < kStarts; ++i) {
    ConsoleSession session({"/bin/echo", kBanner}, dir);
    const std::int64_t shown_ns = session.WaitForConsole(kBanner, 0, milliseconds(10'000));
    Require(shown_ns >= 0, "echo showed nothing");
    echo.push_back(shown_ns - session.spawning_ns());
    session.WaitExit(milliseconds(5000));
  }
  const double median = Ms(Median(banner));
  PrintRow("Start to banner",
           "median " + Fixed(median, 2) + " ms to \"Opening File <MSG.TXT>\" (max " +
               Fixed(Ms(Percentile(banner, 100)), 2) + ") over " + std::to_string(kStarts) +
               " runs; the prompt below it: median " + Fixed(Ms(Median(prompt)), 1) + " ms, " +
               Fixed(Ms(Percentile(prompt, 1)), 1) + "-" + Fixed(Ms(Percentile(prompt, 100)), 1) +
               " ms",
           "/bin/echo of the banner started the same way: median " + Fixed(Ms(Median(echo)), 2) +
               " ms, so VARN's own start is about " + Fixed(median - Ms(Median(echo)), 2) + " ms",
           "median at most 10 ms", median <= 10.0);
}

// Where the tick boundaries lie: VARN's clock ticks at multiples of
// kTickNs from local midnight.
struct TickGrid {
  TickGrid() {
    timespec real, mono;
    clock_gettime(CLOCK_REALTIME, &real);
    clock_gettime(CLOCK_MONOTONIC, &mono);
    tm local;
    localtime_r(&real.tv_sec, &local);
    // tm_gmtoff is the local zone's distance from UTC in seconds. With a real time of 1,000 s, a
    // monotonic time of 100 s and a zone one hour east, the offset is 1,000 - 100 + 3,600 = 4,500
    // s; a monotonic time of 150 s is then local second 4,650.
    offset_ns = (std::int64_t{real.tv_sec} - mono.tv_sec + local.tm_gmtoff) * 1'000'000'000 +
                real.tv_nsec - mono.tv_nsec;
  }
  // How long after the last tick boundary the CLOCK_MONOTONIC time `ns` is.
  std::int64_t PastBoundary(std::int64_t ns) const {
    // Adding the offset gives local time. The day is taken off before the tick because the ticks
    // start anew at each local midnight and do not run through from the epoch.
    std::int64_t time_of_day = (ns + offset_ns) % kDayNs;
    // A C++ remainder takes the sign of its left side, so a time before the epoch would come out
    // negative without this.
    if (time_of_day < 0) time_of_day += kDayNs;
    return time_of_day % kTickNs;
  }
  std::int64_t offset_ns;  // local time less CLOCK_MONOTONIC
};

// A trivial program's version of the wait: sleeps to a tick boundary and
// writes a byte to the port pty; how long after the boundary each arrives.
std::vector<std::int64_t> SleeperLateness() {
  VirtualPort port;
  const int fd = OpenPortSlave(port);
  const TickGrid grid;
  std::vector<std::int64_t> boundaries;
  for (int i = 0; i < kMessages; ++i) {
    // Steps of 17 modulo 55 give 0, 17, 34, 51, 13 and so on. As 17 and 55 share no factor, all 55
    // values come up before one repeats, so the starting points spread over the tick.
    PauseMs(i * 17 % 55);
    const std::int64_t now = MonotonicNs();
    // Goes back to the last boundary and then one tick on. With a tick of 55 ms and a time 20 ms
    // past a boundary, the target is 35 ms ahead; exactly on a boundary it is a whole tick ahead.
    const std::int64_t boundary = now - grid.PastBoundary(now) + kTickNs;
    const timespec until = {static_cast<time_t>(boundary / 1'000'000'000),
                            static_cast<long>(boundary % 1'000'000'000)};
    // An absolute time, so what passes between computing the boundary and falling asleep does not
    // add to the sleep.
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
    WriteAll(fd, "x", 1);
    boundaries.push_back(boundary);
  }
  // One byte goes out per boundary and the pty keeps their order, so once all have arrived byte i
  // belongs to boundary i.
  Require(port.WaitForReceived(boundaries.size(), milliseconds(5000)), "the sleeper lost bytes");
  const std::vector<TimedByte> wire = port.ReceivedTimed();
  close(fd);
  std::vector<std::int64_t> lateness;
  for (std::size_t i = 0; i < boundaries.size(); ++i)
    lateness.push_back(wire[i].ns - boundaries[i]);
  return lateness;
}

// Key to space over a trivial program: `cat` copying the console pty to
// the port pty, the same two hops with no work between them.
std::vector<std::int64_t> CatLatencies() {
  RawPty console;
  VirtualPort port;
  const int port_fd = OpenPortSlave(port);
  const pid_t pid = fork();
  if (pid == 0) {
    // dup2 leaves the copies without close-on-exec, so cat keeps 0 and 1, while the originals,
    // opened with O_CLOEXEC, close at the exec.
    dup2(console.slave, 0);
    dup2(port_fd, 1);
    execlp("cat", "cat", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(port_fd);
  std::vector<std::int64_t> latencies;
  for (int i = 0; i < kMessages; ++i) {
    PauseMs(20);
    const char key = 'x';
    const std::int64_t typed = MonotonicNs();
    WriteAll(console.master, &key, 1);
    // One key makes one byte on the port, so after key i there are i + 1 bytes and the last is the
    // answer to it.
    Require(port.WaitForReceived(static_cast<std::size_t>(i) + 1, milliseconds(5000)),
            "cat lost a key");
    latencies.push_back(port.ReceivedTimed()[static_cast<std::size_t>(i)].ns - typed);
  }
  // cat sees no end of input while the console's master is open, so it has to be ended by a
  // signal; waitpid then clears the ended child away.
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return latencies;
}

// What a process used over `span_ms` of waiting here: the counters'
// differences and the time between the two readings.
struct CpuUse {
  std::int64_t ticks = 0;
  std::int64_t run_ns = -1;  // -1 without schedstat
  std::int64_t span_ns = 0;
};
CpuUse SampleCpu(pid_t pid, long span_ms) {
  const CpuTimes before = ReadCpuTimes(pid);
  const std::int64_t from = MonotonicNs();
  PauseMs(span_ms);
  const CpuTimes after = ReadCpuTimes(pid);
  CpuUse use;
  use.span_ns = MonotonicNs() - from;
  use.ticks = after.ticks - before.ticks;
  if (after.run_ns >= 0) use.run_ns = after.run_ns - before.run_ns;
  return use;
}

// CPU over `span_ms` of a process that spins, measured like VARN's.
double BusyLoopPercent(long span_ms) {
  const pid_t pid = fork();
  if (pid == 0) {
    volatile std::uint64_t spins = 0;
    for (;;) spins = spins + 1;
  }
  PauseMs(100);
  const CpuUse use = SampleCpu(pid, span_ms);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  const long ticks_per_second = sysconf(_SC_CLK_TCK);
  return PercentOfCore(use.ticks * 1'000'000'000 / ticks_per_second, use.span_ns);
}

void IdleAndKeys(const Args& args) {
  const std::string dir = MakeFolder(args.dir, "keys");
  std::vector<std::string> messages;
  for (int i = 1; i <= kMessages; ++i) messages.push_back("Message " + std::to_string(i));
  WriteMessageFile(dir + "/msg.txt", messages);

  ConsoleSession session({args.varn}, dir);
  AwaitPrompt(session);
  PauseMs(200);
  const long ticks_per_second = sysconf(_SC_CLK_TCK);
  const CpuUse use = SampleCpu(session.pid(), 10'000);
  const std::int64_t span = use.span_ns;
  const std::int64_t ticks = use.ticks;
  const double idle = PercentOfCore(ticks * 1'000'000'000 / ticks_per_second, span);
  std::string measured = Fixed(idle, 2) + " % (" + std::to_string(ticks) + " ticks of 1/" +
                         std::to_string(ticks_per_second) + " s in " + Fixed(Ms(span) / 1000, 1) +
                         " s";
  if (use.run_ns >= 0) {
    measured += "; schedstat: " + Fixed(PercentOfCore(use.run_ns, span), 4) + " %";
  }
  measured += ")";
  const double busy = BusyLoopPercent(2000);
  PrintRow("CPU at an idle prompt", measured,
           "a busy loop, same sampling over 2 s: " + Fixed(busy, 1) + " %", "at most 1 %",
           idle <= 1.0);

  const TickGrid grid;
  std::vector<std::int64_t> key_to_space, gaps, lateness;
  for (int i = 0; i < kMessages; ++i) {
    Require(WaitUntil([&] { return WaitingForKeys(session.pid()); }, milliseconds(5000)),
            "VARN did not wait");
    // Keys at every point of a tick: the wait is locked to tick boundaries.
    PauseMs(i * 17 % 55);
    const std::size_t base = session.port().Received().size();
    const std::size_t length = messages[static_cast<std::size_t>(i)].size();
    const std::int64_t typed = session.Press('x');
    Require(session.port().WaitForReceived(base + length + 2, milliseconds(5000)),
            "message " + std::to_string(i + 1) + " did not arrive");
    const std::vector<TimedByte> wire = session.port().ReceivedTimed();
    Require(wire[base].byte == ' ' && wire[base + length + 1].byte == '\r',
            "unexpected wire bytes");
    key_to_space.push_back(wire[base].ns - typed);
    gaps.push_back(wire[base + 1].ns - wire[base].ns);
    lateness.push_back(grid.PastBoundary(wire[base + 1].ns));
  }
  Require(session.Stop() == 0, "VARN did not stop with status 0");

  const std::vector<std::int64_t> cat = CatLatencies();
  const double median = Ms(Median(key_to_space));
  const double p99 = Ms(Percentile(key_to_space, 99));
  PrintRow("Key to space on the wire",
           "median " + Fixed(median, 3) + " ms, p99 " + Fixed(p99, 3) + " ms (max " +
               Fixed(Ms(Percentile(key_to_space, 100)), 3) + ") over " + std::to_string(kMessages) +
               " messages",
           "`cat` from the console pty to the port pty: median " + Fixed(Ms(Median(cat)), 3) +
               " ms, p99 " + Fixed(Ms(Percentile(cat, 99)), 3) + " ms",
           "median at most 1 ms, p99 at most 5 ms", median <= 1.0 && p99 <= 5.0);

  const double low = Ms(Percentile(gaps, 1));
  const double high = Ms(Percentile(gaps, 100));
  const std::vector<std::int64_t> sleeper = SleeperLateness();
  PrintRow("Space to message gap",
           "min " + Fixed(low, 2) + " ms, median " + Fixed(Ms(Median(gaps)), 2) + " ms, max " +
               Fixed(high, 2) + " ms over " + std::to_string(kMessages) +
               " messages; the first byte arrives after its tick boundary by median " +
               Fixed(Ms(Median(lateness)), 3) + " ms, p99 " +
               Fixed(Ms(Percentile(lateness, 99)), 3) + " ms, max " +
               Fixed(Ms(Percentile(lateness, 100)), 3) + " ms",
           "two ticks of " + Fixed(Ms(kTickNs), 3) + " ms: " + Fixed(Ms(kTickNs), 1) + "-" +
               Fixed(Ms(2 * kTickNs), 1) + " ms; a bare sleeper writing at tick boundaries " +
               "to the same kind of pty arrives late by median " + Fixed(Ms(Median(sleeper)), 3) +
               " ms, p99 " + Fixed(Ms(Percentile(sleeper, 99)), 3) + " ms, max " +
               Fixed(Ms(Percentile(sleeper, 100)), 3) + " ms",
           "every one within 54.9-110 ms, plus at most 5 ms", low >= 54.9 && high <= 115.0);
}

// --control beside the console: CPU with the console, the socket and a
// client all idle, then a next on the socket to the first byte on the
// wire, taken in turn with a console key in the same run.
void ControlSocket(const Args& args) {
  constexpr int kEach = 50;
  const std::string dir = MakeFolder(args.dir, "control");
  std::vector<std::string> messages;
  for (int i = 1; i <= 2 * kEach; ++i) messages.push_back("Message " + std::to_string(i));
  WriteMessageFile(dir + "/msg.txt", messages);
  const std::string socket_path = dir + "/varn.sock";

  ConsoleSession session({args.varn, "--control", socket_path}, dir);
  AwaitPrompt(session);
  ControlClient client(socket_path);
  Require(client.connected(), "no control socket");
  Require(client.Ask("status").value_or("").starts_with("ok "), "no status");
  PauseMs(200);
  const CpuUse use = SampleCpu(session.ProgramPid(), 10'000);
  const std::int64_t span = use.span_ns;
  const std::int64_t ticks = use.ticks;
  std::string measured = std::to_string(ticks) + " ticks of 1/" +
                         std::to_string(sysconf(_SC_CLK_TCK)) + " s in " +
                         Fixed(Ms(span) / 1000, 1) + " s";
  if (use.run_ns >= 0) {
    measured +=
        " (schedstat: " + Fixed(static_cast<double>(use.run_ns) / 1000, 1) + " us on a processor)";
  }
  PrintRow("CPU idle with the console, --control and a client", measured,
           "a busy loop, same sampling over 2 s: " + Fixed(BusyLoopPercent(2000), 1) + " %",
           "0 ticks", ticks == 0);

  std::vector<std::int64_t> from_key, from_socket;
  for (int i = 0; i < 2 * kEach; ++i) {
    Require(WaitUntil([&] { return WaitingForKeys(session.ProgramPid()); }, milliseconds(5000)),
            "VARN did not wait");
    PauseMs(i * 17 % 55);
    const std::size_t base = session.port().Received().size();
    const std::size_t length = messages[static_cast<std::size_t>(i)].size();
    const bool by_socket = i % 2 == 1;
    std::int64_t asked;
    if (by_socket) {
      asked = MonotonicNs();
      Require(client.Send("next\n"), "the socket took no command");
    } else {
      asked = session.Press('x');
    }
    Require(session.port().WaitForReceived(base + length + 2, milliseconds(5000)),
            "message " + std::to_string(i + 1) + " did not arrive");
    if (by_socket) Require(client.Line().value_or("").starts_with("ok sent"), "no answer");
    const std::vector<TimedByte> wire = session.port().ReceivedTimed();
    Require(wire[base].byte == ' ', "unexpected wire bytes");
    (by_socket ? from_socket : from_key).push_back(wire[base].ns - asked);
  }
  Require(client.Ask("stop") == "ok stop", "stop was not answered");
  const std::size_t shown = session.ConsoleSize();
  session.WaitForConsole("to system", shown, milliseconds(5000));
  WaitUntil([&] { return WaitingForKeys(session.ProgramPid()); }, milliseconds(5000));
  session.Press('x');
  Require(session.WaitExit(milliseconds(10'000)) == 0, "VARN did not stop with status 0");

  const double median = Ms(Median(from_socket));
  const double p99 = Ms(Percentile(from_socket, 99));
  PrintRow("Socket next to space on the wire",
           "median " + Fixed(median, 3) + " ms, p99 " + Fixed(p99, 3) + " ms over " +
               std::to_string(kEach) + " commands",
           "a console key in the same run: median " + Fixed(Ms(Median(from_key)), 3) + " ms, p99 " +
               Fixed(Ms(Percentile(from_key, 99)), 3) + " ms",
           "median at most 1 ms, p99 at most 5 ms", median <= 1.0 && p99 <= 5.0);
}

// What the screen needs for the glyphs as plain UTF-8 text, through iconv.
std::size_t Utf8Length(const std::string& cp437) {
  iconv_t converter = iconv_open("UTF-8", "CP437");
  Require(converter != reinterpret_cast<iconv_t>(-1), "no CP437 converter");
  std::string in = cp437;
  std::string out(in.size() * 4, '\0');
  char* from = in.data();
  char* to = out.data();
  std::size_t in_left = in.size(), out_left = out.size();
  // iconv lowers the counts as it goes, so out_left is the unused room. For 100 glyphs the buffer
  // has 400 bytes; with 150 left over, 250 were needed.
  const std::size_t result = iconv(converter, &from, &in_left, &to, &out_left);
  iconv_close(converter);
  Require(result != static_cast<std::size_t>(-1), "iconv failed");
  return out.size() - out_left;
}

// A pty takes a whole message at once, so VARN's echo there runs at full
// speed and its screen is drawn only every 30 ms. On a 9600-baud line,
// once the transmit queue is full, it runs at a byte per 1.04 ms, and
// those 30 ms hold 29 bytes: the terminal's cost of that echo, from the
// console's model and renderer.
constexpr std::size_t kBytesPerFrameAt9600 = 29;

struct PacedEcho {
  double bytes_per_byte = 0;
  double frames_per_byte = 0;  // each frame is one write
};

PacedEcho EchoAt9600(const std::string& message) {
  ScreenModel model(80, 25);
  TerminalRenderer renderer(/*utf8=*/true);
  // The screen starts with the opening lines already on it. They are taken over before the
  // counters exist, so only the echo is counted.
  for (const char* line : {kBanner, "", "Hit <ANY KEY> to index through messages", kPrompt}) {
    model.Write(line);
    model.LineEnd();
  }
  renderer.TakeOver(model);
  std::size_t bytes = 0, frames = 0;
  auto frame = [&] {
    bytes += renderer.Update(model).size();
    ++frames;
  };
  for (std::size_t i = 0; i < message.size(); ++i) {
    model.Write(std::string_view(&message[i], 1));
    // For 10,000 bytes this draws 344 frames, the last after byte 9,976; the 24 bytes left over
    // and the line end go into the frame after the loop. That makes 345 frames, or 0.0345 per
    // byte.
    if ((i + 1) % kBytesPerFrameAt9600 == 0) frame();
  }
  model.LineEnd();
  frame();
  const auto size = static_cast<double>(message.size());
  return {static_cast<double>(bytes) / size, static_cast<double>(frames) / size};
}

struct EchoCost {
  std::size_t console_bytes = 0;
  std::int64_t console_bytes_by_io = 0;   // wchar less what the port got
  std::int64_t console_writes_by_io = 0;  // syscw less one write per port byte
};

// Sends the next message (`length` bytes) and measures until VARN waits again.
EchoCost MeasureEcho(ConsoleSession& session, std::size_t length) {
  // The counters are read only once the program waits for a key and the console has been silent
  // for 50 ms, which keeps earlier output out. The same two waits come before the second reading,
  // as the screen may still be drawn after the port has its last byte.
  Require(WaitUntil([&] { return WaitingForKeys(session.pid()); }, milliseconds(5000)),
          "VARN did not wait");
  const std::size_t console_before = session.WaitForConsoleQuiet(milliseconds(50));
  const std::size_t port_before = session.port().Received().size();
  const WriteCounts io_before = ReadWriteCounts(session.pid());
  session.Press('x');
  Require(session.port().WaitForReceived(port_before + length + 2, milliseconds(60'000)),
          "the echoed message did not arrive");
  Require(WaitUntil([&] { return WaitingForKeys(session.pid()); }, milliseconds(5000)),
          "VARN did not wait");
  const std::size_t console_after = session.WaitForConsoleQuiet(milliseconds(50));
  const WriteCounts io_after = ReadWriteCounts(session.pid());
  const auto port_bytes = static_cast<std::int64_t>(session.port().Received().size() - port_before);
  EchoCost cost;
  cost.console_bytes = console_after - console_before;
  // The kernel counts the writes to all descriptors together, so the port's share is taken off. A
  // 10,000-byte message puts 10,002 bytes on the port, with its space and CR; if wchar rose by
  // 20,500, the console got 10,498.
  cost.console_bytes_by_io = io_after.bytes - io_before.bytes - port_bytes;
  // Holds as long as the port gets one write per byte; then its byte count is also its count of
  // calls.
  cost.console_writes_by_io = io_after.calls - io_before.calls - port_bytes;
  return cost;
}

struct TracedWrites {
  long console = 0;
  long port = 0;
};

// Write calls per fd in each window from a key's read to the first poll
// after the port's CR that is not a wait for room to write, in a trace of
// read, write and poll calls.
std::vector<TracedWrites> WritesPerMessage(const std::string& trace_path) {
  std::ifstream trace(trace_path);
  std::vector<TracedWrites> windows;
  bool open = false, saw_cr = false;
  std::string line;
  auto result = [](const std::string& call) {
    // The result stands after the last " = "; searching from the end passes over the same
    // characters in the quoted data. A line without one gives -1.
    const std::size_t at = call.rfind(" = ");
    return at == std::string::npos ? -1L : std::atol(call.c_str() + at + 3);
  };
  while (std::getline(trace, line)) {
    if (line.rfind("read(0,", 0) == 0) {
      if (!open && result(line) > 0) {
        windows.emplace_back();
        open = true;
        saw_cr = false;
      }
    } else if (line.rfind("write(", 0) == 0 && open) {
      // "write(" is six characters long, so the descriptor's number starts at index 6. 1 is the
      // console; numbers above 2 are taken as the port, and standard error is left out of both.
      const int fd = std::atoi(line.c_str() + 6);
      if (fd == 1) ++windows.back().console;
      if (fd > 2) {
        ++windows.back().port;
        // Looks for a write of the CR alone. A CR inside longer data does not match, since the
        // pattern wants it as the whole quoted text with a length of 1.
        if (line.find(", \"\\r\", 1)") != std::string::npos) saw_cr = true;
      }
    } else if ((line.rfind("poll(", 0) == 0 || line.rfind("ppoll(", 0) == 0) && open && saw_cr &&
               line.find("POLLOUT") == std::string::npos) {
      // Writes between the CR and this wait still belong to the message, such as the last drawing
      // of the screen. Polls before the CR are skipped, as the program may pause in the middle of
      // a message.
      open = false;
    }
  }
  return windows;
}

void Echo(const Args& args) {
  const std::string dir = MakeFolder(args.dir, "echo");
  const std::string printable = PrintableMessage(kEchoLength);
  const std::string glyphs = GlyphMessage(kEchoLength);
  // The order matters: the first key sends the printable text and the second the glyphs, and both
  // the measured and the traced run rely on it.
  WriteMessageFile(dir + "/msg.txt", {printable, glyphs});

  EchoCost text_cost, glyph_cost;
  {
    ConsoleSession session({args.varn}, dir);
    AwaitPrompt(session);
    text_cost = MeasureEcho(session, kEchoLength);
    glyph_cost = MeasureEcho(session, kEchoLength);
    Require(session.Stop() == 0, "VARN did not stop with status 0");
  }
  const auto per_byte = [](auto value) {
    return static_cast<double>(value) / static_cast<double>(kEchoLength);
  };
  const double text_ratio = per_byte(text_cost.console_bytes);
  const double glyph_ratio = per_byte(glyph_cost.console_bytes);
  // Two separate counts of the same bytes: what the pty delivered, and what /proc says less the
  // port's share. Writes to any further descriptor would make them differ.
  const bool io_agrees =
      text_cost.console_bytes_by_io == static_cast<std::int64_t>(text_cost.console_bytes) &&
      glyph_cost.console_bytes_by_io == static_cast<std::int64_t>(glyph_cost.console_bytes);
  const PacedEcho paced_text = EchoAt9600(printable);
  const PacedEcho paced_glyphs = EchoAt9600(glyphs);
  const std::string plain = "the text itself: printable 1.000, glyphs as UTF-8 " +
                            Fixed(per_byte(Utf8Length(glyphs)), 3) + " (iconv CP437)";
  // The UTF-8 form of these glyphs takes at most three bytes, so both limits allow a tenth above
  // the plain text: 1.1 for one byte and 3.3 for three.
  PrintRow("Terminal bytes per echoed byte",
           "printable " + Fixed(text_ratio, 3) + ", glyphs " + Fixed(glyph_ratio, 3) +
               " (80x25, LANG=C.UTF-8, port read at full speed; /proc wchar " +
               (io_agrees ? "agrees" : "DIFFERS") + ")",
           plain, "at most 1.1 printable, 3.3 glyphs", text_ratio <= 1.1 && glyph_ratio <= 3.3);
  PrintRow("Terminal bytes per echoed byte at a 9600-baud pace (in-process)",
           "printable " + Fixed(paced_text.bytes_per_byte, 3) + ", glyphs " +
               Fixed(paced_glyphs.bytes_per_byte, 3) + " (the console's model and renderer " +
               "in-process, a frame each " + std::to_string(kBytesPerFrameAt9600) +
               " bytes: " + Fixed(paced_text.frames_per_byte, 3) + " writes per byte)",
           plain, "at most 1.1 printable, 3.3 glyphs",
           paced_text.bytes_per_byte <= 1.1 && paced_glyphs.bytes_per_byte <= 3.3);

  // The same echo once more under strace, which tells the fds apart.
  const std::string trace_path = args.dir + "/echo.trace";
  {
    // -qq and signal=none keep strace's own messages and signal lines out of the trace, and the
    // filter leaves the four calls the parser looks at. The session's pid() is now strace's, not
    // VARN's.
    ConsoleSession session({"strace", "-qq", "-e", "trace=read,write,poll,ppoll", "-e",
                            "signal=none", "-o", trace_path, args.varn},
                           dir);
    AwaitPrompt(session);
    for (int i = 0; i < 2; ++i) {
      const std::size_t port_before = session.port().Received().size();
      session.Press('x');
      Require(session.port().WaitForReceived(port_before + kEchoLength + 2, milliseconds(60'000)),
              "the traced message did not arrive");
      session.WaitForConsoleQuiet(milliseconds(300));
    }
    Require(session.Stop() == 0, "VARN under strace did not stop with status 0");
  }
  // Read after the block has ended the session, so strace has exited and its file is complete.
  const std::vector<TracedWrites> traced = WritesPerMessage(trace_path);
  // Stop types keys too, and they can open a further window, so at least two are asked for and
  // only the first two used.
  Require(traced.size() >= 2, "the trace holds no echo");
  const double text_writes = per_byte(static_cast<double>(traced[0].console));
  const double glyph_writes = per_byte(static_cast<double>(traced[1].console));
  PrintRow("Write calls per echoed byte",
           "console fd (strace): printable " + Fixed(text_writes, 4) + " (" +
               std::to_string(traced[0].console) + " calls), glyphs " + Fixed(glyph_writes, 4) +
               " (" + std::to_string(traced[1].console) +
               "); untraced, /proc syscw less the port's: " +
               std::to_string(text_cost.console_writes_by_io) + ", " +
               std::to_string(glyph_cost.console_writes_by_io),
           "port fd (one write per byte by design): " +
               Fixed(per_byte(static_cast<double>(traced[0].port)), 4) + ", " +
               Fixed(per_byte(static_cast<double>(traced[1].port)), 4),
           "well below 1 (taken as at most 0.1)", text_writes <= 0.1 && glyph_writes <= 0.1);
}

// Pushes `total` bytes into a bare pty, `chunk` per write, until the last
// has reached the master; the time that took.
std::int64_t BarePtyPush(std::size_t total, std::size_t chunk) {
  VirtualPort port;
  const int fd = OpenPortSlave(port);
  const std::string bytes = PrintableMessage(total);
  const std::int64_t from = MonotonicNs();
  for (std::size_t at = 0; at < total; at += chunk) {
    // min shortens the last piece when the chunk does not divide the total: 10 bytes by 4 go as 4,
    // 4 and 2. A chunk as large as the total makes one write.
    WriteAll(fd, bytes.data() + at, std::min(chunk, total - at));
  }
  Require(port.WaitForReceived(total, milliseconds(30'000)), "the bare pty lost bytes");
  // The clock stops when the last byte was read from the master, not when the last write returned,
  // as the pty buffers.
  const std::int64_t to = port.ReceivedTimed().back().ns;
  close(fd);
  return to - from;
}

void LongMessage(const Args& args) {
  const std::string dir = MakeFolder(args.dir, "long");
  WriteMessageFile(dir + "/msg.txt", {PrintableMessage(kLongLength)});
  std::int64_t key_to_cr, first_to_cr, gap, late;
  const TickGrid grid;
  {
    ConsoleSession session({args.varn}, dir);
    AwaitPrompt(session);
    const std::int64_t typed = session.Press('x');
    // The message is the only one in the file, so the record holds it alone: the space at 0, the
    // text from 1, the CR last, which for 32,766 characters is index 32,767.
    Require(session.port().WaitForReceived(kLongLength + 2, milliseconds(60'000)),
            "the long message did not arrive");
    const std::vector<TimedByte> wire = session.port().ReceivedTimed();
    Require(wire.back().byte == '\r', "the long message ends without a CR");
    key_to_cr = wire.back().ns - typed;
    first_to_cr = wire.back().ns - wire[1].ns;
    gap = wire[1].ns - wire[0].ns;
    late = grid.PastBoundary(wire[1].ns);
    Require(session.Stop() == 0, "VARN did not stop with status 0");
  }
  // One byte more than the text, for the CR: the same 32,767 bytes that follow the space in the
  // session. The verdict compares with the bytewise push, not with the single write.
  const std::int64_t bulk = BarePtyPush(kLongLength + 1, kLongLength + 1);
  const std::int64_t bytewise = BarePtyPush(kLongLength + 1, 1);
  PrintRow("Long message (32,766 bytes)",
           "key to CR " + Fixed(Ms(key_to_cr), 1) + " ms = the two-tick gap " + Fixed(Ms(gap), 1) +
               " ms (the first byte " + Fixed(Ms(late), 2) +
               " ms after its tick boundary) + first byte to CR " + Fixed(Ms(first_to_cr), 1) +
               " ms",
           "32,767 bytes through a bare pty: one write " + Fixed(Ms(bulk), 2) +
               " ms, one write per byte " + Fixed(Ms(bytewise), 1) + " ms",
           "the pty's own speed (taken as first byte to CR at most 2x the bare pty fed a byte "
           "per write)",
           first_to_cr <= 2 * bytewise);
}

void PeakMemory(const Args& args) {
  const std::string dir = MakeFolder(args.dir, "memory");
  const std::string file = dir + "/msg.txt";
  // Puts the one long line halfway, so the first key makes VARN pass about 100 MB of comments to
  // reach it and the second makes it read the rest to the end.
  WriteCommentFile(file, kBigFileSize, PrintableMessage(kLongLength));
  const std::string report = args.dir + "/memory.time";
  long anon_kb = -1, file_kb = -1;  // at the end, from /proc
  {
    ConsoleSession session({"/usr/bin/time", "-v", "-o", report, args.varn}, dir);
    AwaitPrompt(session);
    session.Press('x');
    Require(session.port().WaitForReceived(kLongLength + 2, milliseconds(120'000)),
            "the long line did not arrive");
    // The prompt from the start is still in the record; searching from this size on finds only a
    // new one.
    const std::size_t before = session.WaitForConsoleQuiet(milliseconds(300));
    // Through the rest of the file to its end and back to the prompt.
    session.Press('x');
    Require(session.WaitForConsole(kPrompt, before, milliseconds(120'000)) >= 0,
            "VARN did not come back to the prompt");
    Require(WaitUntil([&] { return WaitingForKeys(session.ProgramPid()); }, milliseconds(5000)),
            "VARN did not wait");
    std::ifstream status("/proc/" + std::to_string(session.ProgramPid()) + "/status");
    std::string key;
    long kb;
    while (status >> key) {
      if (key == "RssAnon:" && status >> kb) anon_kb = kb;
      if (key == "RssFile:" && status >> kb) file_kb = kb;
    }
    Require(session.Stop() == 0, "VARN did not stop with status 0");
  }
  // time writes its report when its child ends, which Stop has waited for.
  const long varn_kb = MaxRssKb(report);
  Require(varn_kb > 0, "no report from GNU time");
  const std::string reference = args.dir + "/reference.time";
  // Both reference runs write the same report file, so the first figure is read before the second
  // run replaces it. The message file is removed only after `wc` has read it.
  Run({"/usr/bin/time", "-v", "-o", reference, "wc", "-l", file});
  const long wc_kb = MaxRssKb(reference);
  Run({"/usr/bin/time", "-v", "-o", reference, "/bin/true"});
  const long true_kb = MaxRssKb(reference);
  std::remove(file.c_str());
  PrintRow("Peak memory",
           Fixed(static_cast<double>(varn_kb) / 1024, 2) + " MiB max RSS over a " +
               Fixed(static_cast<double>(kBigFileSize) / 1e6, 0) +
               " MB file with one 32,766-byte line, read to its end; at the end " +
               std::to_string(anon_kb) + " KiB anonymous (heap, stack), " +
               std::to_string(file_kb) + " KiB mapped files (shared libraries, locale)",
           "GNU time on `wc -l` of the same file: " + Fixed(static_cast<double>(wc_kb) / 1024, 2) +
               " MiB; on /bin/true: " + Fixed(static_cast<double>(true_kb) / 1024, 2) + " MiB",
           "at most 4 MiB", varn_kb <= 4096);
}

// Key to the space on the device, and the memory at the prompt, for `command`
// (VARN with its options) whose device is `device`.
struct PortFigures {
  std::vector<std::int64_t> key_to_space;
  long hwm_kb = -1;  // VmHWM at the prompt after the messages
};

// `device` is where the bytes are watched when the command writes somewhere other than the
// session's own port; null means that port. The caller keeps ownership, and the device has to
// outlive the call.
PortFigures MeasurePort(std::vector<std::string> command, const std::string& dir,
                        VirtualPort* device) {
  ConsoleSession session(command, dir);
  VirtualPort& wire = device ? *device : session.port();
  AwaitPrompt(session);
  PortFigures figures;
  for (int i = 0; i < kMessages; ++i) {
    Require(WaitUntil([&] { return WaitingForKeys(session.pid()); }, milliseconds(5000)),
            "VARN did not wait");
    PauseMs(i * 17 % 55);
    const std::size_t base = wire.Received().size();
    const std::int64_t typed = session.Press('x');
    Require(wire.WaitForReceived(base + 1, milliseconds(5000)),
            "message " + std::to_string(i + 1) + " did not arrive");
    figures.key_to_space.push_back(wire.ReceivedTimed()[base].ns - typed);
    Require(wire.WaitForReceived(base + 12, milliseconds(5000)), "the message did not end");
  }
  figures.hwm_kb = PeakResidentKib(session.pid());
  Require(session.Stop() == 0, "VARN did not stop with status 0");
  return figures;
}

// What a process holds at an idle prompt: its peak RSS (VmHWM) and its
// proportional share of what it maps (Pss), in KiB.
struct IdleMemory {
  long hwm_kb = -1;
  long pss_kb = -1;
};

long ProcField(const std::string& path, const std::string& name) {
  std::ifstream file(path);
  std::string key;
  long kb;
  while (file >> key) {
    // Compares whole words, so "Pss:" is not mistaken for "Pss_Anon:". The first match wins; a
    // file that cannot be opened or has no such name gives -1.
    if (key == name && file >> kb) return kb;
  }
  return -1;
}

IdleMemory ReadIdleMemory(pid_t pid) {
  return {PeakResidentKib(pid),
          ProcField("/proc/" + std::to_string(pid) + "/smaps_rollup", "Pss:")};
}

// VARN idle at its prompt on a pty port, beside picocom started the same
// way: the same console pty and environment, the virtual port bound at the
// same path in a namespace of its own. Each is started kIdleRuns times, in
// turn, and the medians are compared: what a process maps depends on where
// its pages land and on what the page cache holds, and varies by a few
// per cent from one start to the next.
void IdleMemoryBesidePicocom(const Args& args) {
  constexpr int kIdleRuns = 5;
  const std::string dir = MakeFolder(args.dir, "idle-memory");
  WriteMessageFile(dir + "/msg.txt", {"Hello"});
  const std::string port = "/dev/ttyUSB0";
  std::vector<std::int64_t> varn_hwm, varn_pss, picocom_hwm, picocom_pss, ratios;
  for (int run = 0; run < kIdleRuns; ++run) {
    IdleMemory varn, picocom;
    {
      ConsoleSession session({args.varn, "--port", port}, dir, port);
      AwaitPrompt(session);
      PauseMs(500);
      varn = ReadIdleMemory(session.pid());
      Require(session.Stop() == 0, "VARN did not stop with status 0");
    }
    {
      ConsoleSession session({"picocom", port}, dir, port);
      Require(session.WaitForConsole("Terminal ready", 0, milliseconds(10'000)) >= 0,
              "picocom did not start: " + session.ConsoleText());
      Require(WaitUntil([&] { return BlockedPolling(session.pid()); }, milliseconds(5000)),
              "picocom did not wait");
      PauseMs(500);
      picocom = ReadIdleMemory(session.pid());
    }  // picocom is killed here
    Require(varn.hwm_kb > 0 && picocom.hwm_kb > 0, "no VmHWM in /proc");
    varn_hwm.push_back(varn.hwm_kb);
    varn_pss.push_back(varn.pss_kb);
    picocom_hwm.push_back(picocom.hwm_kb);
    picocom_pss.push_back(picocom.pss_kb);
    // Whole thousandths, as the vector holds integers: 3,000 KiB beside 2,400 KiB gives 1250,
    // printed as 1.25.
    ratios.push_back(varn.hwm_kb * 1000 / picocom.hwm_kb);
  }
  const auto range = [](const std::vector<std::int64_t>& values) {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return std::to_string(*low) + "-" + std::to_string(*high);
  };
  const auto [low_ratio, high_ratio] = std::minmax_element(ratios.begin(), ratios.end());
  const double ratio =
      static_cast<double>(Median(varn_hwm)) / static_cast<double>(Median(picocom_hwm));
  const std::string runs = std::to_string(kIdleRuns) + " runs";
  PrintRow("Idle peak RSS on a pty port",
           "median " + std::to_string(Median(varn_hwm)) + " KiB max RSS (VmHWM) at the prompt (" +
               range(varn_hwm) + " over " + runs + "), PSS " + std::to_string(Median(varn_pss)) +
               " KiB: " + Fixed(ratio, 2) + "x picocom's (each run's ratio " +
               Fixed(static_cast<double>(*low_ratio) / 1000, 2) + "-" +
               Fixed(static_cast<double>(*high_ratio) / 1000, 2) + ")",
           "picocom on the same kind of port, started the same way, in turn: median " +
               std::to_string(Median(picocom_hwm)) + " KiB (" + range(picocom_hwm) + "), PSS " +
               std::to_string(Median(picocom_pss)) + " KiB",
           "at most 1.5x picocom's", ratio <= 1.5);
}

// A port on the network: ser2net on loopback serving a virtual port, beside
// a local virtual port in the same run.
// From SIGTERM to the end, a second after a long message began to go out
// at 9600 baud: what the end still waits for the line to carry.
double SigtermDuringLongSendMs(const std::vector<std::string>& command, const std::string& dir) {
  ConsoleSession session(command, dir);
  AwaitPrompt(session);
  session.Press('x');
  PauseMs(1000);
  const std::int64_t from = MonotonicNs();
  Require(kill(session.ProgramPid(), SIGTERM) == 0, "VARN could not be signalled");
  Require(session.WaitExit(milliseconds(120'000)) == 128 + SIGTERM, "VARN did not end on SIGTERM");
  return Ms(MonotonicNs() - from);
}

void NetworkPort(const Args& args) {
  std::string why_not;
  if (Ser2net::Binary(&why_not).empty()) throw std::runtime_error(why_not);
  const std::string dir = MakeFolder(args.dir, "network");
  std::vector<std::string> messages;
  for (int i = 1; i <= kMessages; ++i) messages.push_back("Message " + std::to_string(i + 100));
  WriteMessageFile(dir + "/msg.txt", messages);

  VirtualPort device;
  Ser2net server(device.slave_path());
  Require(server.Start(), "ser2net did not start: " + server.Log());
  const PortFigures network = MeasurePort({args.varn, "--port", server.Rfc2217Url()}, dir, &device);
  const std::string long_dir = MakeFolder(args.dir, "network-long");
  WriteMessageFile(long_dir + "/msg.txt", {std::string(30'000, 'm'), std::string(30'000, 'n')});
  const double end_network_ms =
      SigtermDuringLongSendMs({args.varn, "--port", server.RawUrl()}, long_dir);
  server.Stop();
  const PortFigures local = MeasurePort({args.varn}, dir, nullptr);
  const double end_local_ms = SigtermDuringLongSendMs({args.varn}, long_dir);
  const double median = Ms(Median(network.key_to_space));
  const double p99 = Ms(Percentile(network.key_to_space, 99));
  PrintRow("Key to space on the wire through ser2net (rfc2217://127.0.0.1)",
           "median " + Fixed(median, 3) + " ms, p99 " + Fixed(p99, 3) + " ms (max " +
               Fixed(Ms(Percentile(network.key_to_space, 100)), 3) + ") over " +
               std::to_string(kMessages) + " messages",
           "a local virtual port, same run: median " + Fixed(Ms(Median(local.key_to_space)), 3) +
               " ms, p99 " + Fixed(Ms(Percentile(local.key_to_space, 99)), 3) + " ms",
           "median at most 2 ms, p99 at most 10 ms", median <= 2.0 && p99 <= 10.0);
  PrintRow("Memory with a port on the network",
           Fixed(static_cast<double>(network.hwm_kb) / 1024, 2) +
               " MiB max RSS (VmHWM) at the prompt after " + std::to_string(kMessages) +
               " messages through ser2net",
           "a local virtual port, same run: " + Fixed(static_cast<double>(local.hwm_kb) / 1024, 2) +
               " MiB",
           "at most 4 MiB", network.hwm_kb > 0 && network.hwm_kb <= 4096);
  PrintRow(
      "SIGTERM to the end, a second into a 30,000-byte message through ser2net (socket://, "
      "9600 baud)",
      Fixed(end_network_ms, 0) + " ms",
      "a local virtual port, same run: " + Fixed(end_local_ms, 0) + " ms", "at most 1000 ms",
      end_network_ms <= 1000);
}

// A device profile's frame: the key to the first byte of an alpha frame
// (its first NUL) beside the key to the space of the classic frame, in the
// same run: building the frame must add nothing a user could notice.
void ProfileFrame(const Args& args) {
  const std::string dir = MakeFolder(args.dir, "profile");
  std::vector<std::string> messages;
  for (int i = 1; i <= kMessages; ++i) messages.push_back("Message " + std::to_string(i + 100));
  WriteMessageFile(dir + "/msg.txt", messages);
  const PortFigures alpha = MeasurePort({args.varn, "--profile", "alpha"}, dir, nullptr);
  const PortFigures classic = MeasurePort({args.varn}, dir, nullptr);
  const double added = Ms(Median(alpha.key_to_space) - Median(classic.key_to_space));
  PrintRow("Key to the first byte of an alpha frame (--profile alpha)",
           "median " + Fixed(Ms(Median(alpha.key_to_space)), 3) + " ms, p99 " +
               Fixed(Ms(Percentile(alpha.key_to_space, 99)), 3) + " ms over " +
               std::to_string(kMessages) + " messages",
           "key to the space of classic, same run: median " +
               Fixed(Ms(Median(classic.key_to_space)), 3) + " ms, p99 " +
               Fixed(Ms(Percentile(classic.key_to_space, 99)), 3) + " ms",
           "median at most 0.5 ms more", added <= 0.5);
}

// From the sign's ACK (its last byte handed to the port) to the first byte
// of the next frame, the key typed right after the ACK: what the wait for
// the answer costs the next key. Without `ack` (classic, nothing waited
// for) the same from the key alone, typed as the message before ends.
std::vector<std::int64_t> AnswerToNextFrame(const std::vector<std::string>& command,
                                            const std::string& dir, const std::string& ends,
                                            const std::string& ack) {
  ConsoleSession session(command, dir);
  AwaitPrompt(session);
  VirtualPort& wire = session.port();
  std::vector<std::int64_t> delays;
  session.Press('x');
  Require(wire.WaitForReceived(1, milliseconds(5000)), "the first message did not arrive");
  for (int i = 0; i < kMessages; ++i) {
    Require(WaitUntil([&] { return wire.Received().ends_with(ends); }, milliseconds(5000)),
            "a message did not end");
    // The sign takes a while to answer, at every point of a tick.
    PauseMs(i * 17 % 55);
    const std::size_t base = wire.Received().size();
    std::int64_t from = MonotonicNs();
    if (!ack.empty()) {
      Require(wire.Send(ack), "the ACK could not be sent");
      from = MonotonicNs();
    }
    session.Press('x');
    Require(wire.WaitForReceived(base + 1, milliseconds(5000)),
            "message " + std::to_string(i + 2) + " did not arrive");
    delays.push_back(wire.ReceivedTimed()[base].ns - from);
  }
  Require(session.Stop() == 0, "VARN did not stop with status 0");
  return delays;
}

struct FloodFigures {
  std::vector<std::int64_t> key_to_space;
  long prompt_kb = -1;  // VmHWM at the prompt before
  long after_kb = -1;   // and after
  std::size_t log_bytes = 0;
};

// 100 messages with --log-replies, a key each 200 ms; with `flood`, 10 MB
// from the device in 64 KiB bursts meanwhile.
FloodFigures Flooded(const Args& args, const std::string& dir, bool flood) {
  const std::string log = dir + (flood ? "/flood.log" : "/quiet.log");
  ConsoleSession session({args.varn, "--log", log, "--log-replies"}, dir);
  AwaitPrompt(session);
  VirtualPort& wire = session.port();
  FloodFigures figures;
  figures.prompt_kb = PeakResidentKib(session.pid());
  std::atomic<bool> stop = false;
  std::thread flooder;
  if (flood) {
    flooder = std::thread([&] {
      const std::string chunk(64 * 1024, 'z');
      for (std::size_t sent = 0; sent < 10 * 1024 * 1024 && !stop; sent += chunk.size()) {
        if (!wire.Send(chunk)) return;
        PauseMs(120);
      }
    });
  }
  for (int i = 0; i < kMessages; ++i) {
    PauseMs(150 + i * 17 % 55);
    const std::size_t base = wire.Received().size();
    const std::int64_t typed = session.Press('x');
    Require(wire.WaitForReceived(base + 1, milliseconds(5000)),
            "message " + std::to_string(i + 1) + " did not arrive");
    figures.key_to_space.push_back(wire.ReceivedTimed()[base].ns - typed);
  }
  stop = true;
  if (flooder.joinable()) flooder.join();
  figures.after_kb = PeakResidentKib(session.pid());
  Require(session.Stop() == 0, "VARN did not stop with status 0");
  std::ifstream written(log, std::ios::binary | std::ios::ate);
  figures.log_bytes = static_cast<std::size_t>(written.tellg());
  return figures;
}

std::string MedianAndP99(const std::vector<std::int64_t>& values) {
  return "median " + Fixed(Ms(Median(values)), 3) + " ms, p99 " +
         Fixed(Ms(Percentile(values, 99)), 3) + " ms";
}

void Replies(const Args& args) {
  const std::string dir = MakeFolder(args.dir, "replies");
  std::vector<std::string> messages;
  for (int i = 1; i <= kMessages + 1; ++i) messages.push_back("Message " + std::to_string(i));
  WriteMessageFile(dir + "/msg.txt", messages);

  const std::vector<std::int64_t> answered = AnswerToNextFrame(
      {args.varn, "--profile", "am03127-ack", "--log", dir + "/answered.log", "--log-replies"}, dir,
      "<E>", "ACK");
  const std::vector<std::int64_t> classic = AnswerToNextFrame({args.varn}, dir, "\r", "");
  const double added = Ms(Median(answered) - Median(classic));
  PrintRow("ACK's last byte to the next frame's first byte (am03127-ack, --log-replies)",
           MedianAndP99(answered) + " over " + std::to_string(kMessages) + " messages",
           "`classic` (nothing waited for), the key alone: " + MedianAndP99(classic),
           "median at most 1 ms more", added <= 1.0);

  const FloodFigures quiet = Flooded(args, dir, false);
  const FloodFigures flooded = Flooded(args, dir, true);
  const double flood_added = Ms(Median(flooded.key_to_space) - Median(quiet.key_to_space));
  PrintRow("Key to space while the device floods 10 MB (--log-replies)",
           MedianAndP99(flooded.key_to_space) + " over " + std::to_string(kMessages) +
               " messages; the log " + Fixed(static_cast<double>(flooded.log_bytes) / 1024, 1) +
               " KiB",
           "no flood, same run: " + MedianAndP99(quiet.key_to_space) + "; the log " +
               Fixed(static_cast<double>(quiet.log_bytes) / 1024, 1) + " KiB",
           "median at most 1 ms more, log at most 1 MiB",
           flood_added <= 1.0 && flooded.log_bytes <= 1024 * 1024);
  PrintRow("Peak RSS after the 10 MB flood",
           Fixed(static_cast<double>(flooded.after_kb) / 1024, 2) + " MiB (VmHWM)",
           "at the prompt before it: " + Fixed(static_cast<double>(flooded.prompt_kb) / 1024, 2) +
               " MiB",
           "at most 256 KiB more", flooded.after_kb - flooded.prompt_kb <= 256);
}

}  // namespace
}  // namespace varn::bench

int main(int argc, char** argv) {
  using namespace varn::bench;
  Args args;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--varn") args.varn = argv[i + 1];
    if (option == "--dir") args.dir = argv[i + 1];
    if (option == "--only") args.only = argv[i + 1];
  }
  if (args.varn.empty() || args.dir.empty()) {
    std::cerr << "usage: session_bench --varn PATH --dir SCRATCH [--only FIGURE]\n";
    return 2;
  }
  // The program runs in another working folder.
  if (char* absolute = realpath(args.varn.c_str(), nullptr)) {
    args.varn = absolute;
    free(absolute);
  }
  std::string why_not;
  if (!varn::VirtualPortsSupported(&why_not)) {
    std::cerr << "session_bench: virtual ports do not work here: " << why_not << "\n";
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);
  const std::vector<std::pair<const char*, void (*)(const Args&)>> figures = {
      {"start to banner", StartToBanner},
      {"idle prompt and keys", IdleAndKeys},
      {"echo", Echo},
      {"long message", LongMessage},
      {"peak memory", PeakMemory},
      {"idle memory", IdleMemoryBesidePicocom},
      {"network port", NetworkPort},
      {"profile frame", ProfileFrame},
      {"control socket", ControlSocket},
      {"replies", Replies},
  };
  int failures = 0;
  for (const auto& [name, figure] : figures) {
    if (!args.only.empty() && args.only != name) continue;
    Note(name);
    try {
      figure(args);
    } catch (const std::exception& failure) {
      std::cerr << "session_bench: " << name << " failed: " << failure.what() << "\n";
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
