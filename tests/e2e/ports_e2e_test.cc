// Which port the real program takes, end to end on virtual ports: a port
// named on the command line and why one is refused, the line settings it
// leaves on the port, the listing of ports, the UUCP lock file it keeps
// while it runs, the system console when the system does not say which it
// is, and running out of descriptors at the port's open.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "devices/ports/uucp_lock.h"
#include "e2e.h"
#include "launcher.h"
#include "open_watch.h"
#include "proc_probe.h"
#include "reports.h"
#include "tools/vport/virtual_port.h"
#include "varn_process.h"

namespace varn {
namespace {

using std::chrono::seconds;

constexpr char kJoinDialout[] =
    "no permission: crw-rw---- root dialout; join group dialout (sudo usermod -aG dialout $USER), "
    "then log in again";
const std::vector<std::string> kAsNobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                            "--clear-groups"};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::string CommandName(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// A PID that is certainly not running: a child already reaped.
pid_t GonePid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

// Another program holding a port with flock: a child that takes the lock
// and waits to be killed.
class FlockHolder {
 public:
  explicit FlockHolder(const std::string& path) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
      const char held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
      [[maybe_unused]] ssize_t written = write(ready[1], &held, 1);
      for (;;) pause();
    }
    close(ready[1]);
    char held = 0;
    held_ = pid_ > 0 && read(ready[0], &held, 1) == 1 && held;
    close(ready[0]);
  }
  ~FlockHolder() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  bool held() const { return held_; }
  pid_t pid() const { return pid_; }
  // How the listing names it.
  std::string Text() const {
    return "PID " + std::to_string(pid_) + " (" + CommandName(pid_) + ")";
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// Makes the pty behind `port` one only root and group dialout may open.
bool RefuseOthers(const VirtualPort& port) {
  const group* dialout = getgrnam("dialout");
  return dialout != nullptr && chown(port.slave_path().c_str(), 0, dialout->gr_gid) == 0 &&
         chmod(port.slave_path().c_str(), 0660) == 0;
}

bool OpenToAll(const VirtualPort& port) { return chmod(port.slave_path().c_str(), 0666) == 0; }

class PortsE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VARN_REQUIRE_VIRTUAL_PORT();
    dir.Write("msg.txt", "first\r\nsecond\r\n");
  }

  // Starts VARN in `dir` with `args`, its input the key pipe, its output
  // and errors the files "screen" and "errors"; the lock folders are the
  // folder `locks`.
  void Start(RunOptions options, const std::vector<std::string>& args = {},
             const std::vector<std::string>& run_as = {}, KeyPipe* input = nullptr) {
    options.cwd = dir.path();
    options.lock_dir = locks.path();
    ASSERT_NO_FATAL_FAILURE(StartRedirected(varn, port, options, input ? input : &keys,
                                            dir.File("screen"), args, run_as, dir.File("errors")));
  }

  // Runs VARN to its end with input that ends at once; its exit status.
  int Run(RunOptions options, const std::vector<std::string>& args = {},
          const std::vector<std::string>& run_as = {}) {
    KeyPipe input;
    input.End();
    Start(std::move(options), args, run_as, &input);
    return varn->Exit();
  }

  bool WaitForPrompt() {
    return WaitUntil([&] { return dir.Read("screen").find(kFirstPrompt) != std::string::npos; });
  }

  std::string Screen() const { return dir.Read("screen"); }
  std::string Errors() const { return dir.Read("errors"); }

  ScratchDir dir;
  ScratchDir locks;
  VirtualPort port;
  KeyPipe keys;
  std::unique_ptr<VarnProcess> varn;
};

// --- A port named with --port ---

// The path to /dev/ttyUSB3 from the program's folder, climbing to the root.
std::string RelativeToRoot(const std::string& from, const std::string& path) {
  std::string up;
  for (char c : from) up += c == '/' ? "../" : "";
  return up + path.substr(1);
}

class NamedPortTest : public PortsE2eTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(NamedPortTest, GetsTheMessagesByteExactAndItsOwnLockFile) {
  VARN_REQUIRE_LOCK_FOLDER();
  VirtualPort candidate;  // a usable default candidate that must stay unused
  RunOptions options;
  options.bind_paths = {"/dev/ttyUSB3"};
  options.more_ports = {{&candidate, "/dev/ttyS0"}};
  options.links = {{"/dev/serial/by-id/usb-Test_Device-if00", "../../ttyUSB3"}};
  const std::string named = GetParam() == std::string("relative")
                                ? RelativeToRoot(dir.path(), "/dev/ttyUSB3")
                                : GetParam();
  Start(options, {"--port", named});
  ASSERT_TRUE(WaitForPrompt()) << Screen();
  // Named after the device, links followed, as other programs name it.
  EXPECT_EQ(locks.Names(), std::vector<std::string>{"LCK..ttyUSB3"});
  EXPECT_EQ(locks.Read("LCK..ttyUSB3"), LockFileText(varn->pid()));
  ASSERT_TRUE(keys.Type("    "));
  keys.End();
  EXPECT_EQ(varn->Exit(), 0);
  port.Settle();
  EXPECT_EQ(port.Received(), OnTheLine("first") + OnTheLine("second"));
  EXPECT_EQ(candidate.Received(), "");
  EXPECT_EQ(Errors(), "");
  EXPECT_TRUE(locks.Names().empty());
}

INSTANTIATE_TEST_SUITE_P(Port, NamedPortTest,
                         ::testing::Values("/dev/serial/by-id/usb-Test_Device-if00", "/dev/ttyUSB3",
                                           "relative"),
                         [](const auto& info) {
                           return std::string(info.index == 0   ? "ByIdLink"
                                              : info.index == 1 ? "DeviceNode"
                                                                : "RelativePath");
                         });

struct Refusal {
  const char* name;
  const char* report;
  const char* reason;  // after "varn: /dev/ttyUSB3: "; "HOLDER" stands for the holder
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class RefusedPortTest : public PortsE2eTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedPortTest, IsReportedWithTheReasonAndNeverReplaced) {
  const Refusal& c = GetParam();
  VirtualPort candidate;
  RunOptions options;
  options.bind_paths = {};
  options.more_ports = {{&candidate, "/dev/ttyS0"}};
  std::vector<std::string> run_as;
  std::unique_ptr<FlockHolder> holder;
  std::string reason = c.reason;
  const std::string name = c.name;
  if (name == "PlainFile") options.plain_files = {"/dev/ttyUSB3"};
  if (name == "HeldByFlock") {
    options.bind_paths = {"/dev/ttyUSB3"};
    holder = std::make_unique<FlockHolder>(port.slave_path());
    ASSERT_TRUE(holder->held());
    reason.replace(reason.find("HOLDER"), 6, holder->Text());
  }
  if (name == "HeldByLockFile") {
    VARN_REQUIRE_LOCK_FOLDER();
    options.bind_paths = {"/dev/ttyUSB3"};
    locks.Write("LCK..ttyUSB3", LockFileText(getpid()));
    reason.replace(reason.find("HOLDER"), 6,
                   "PID " + std::to_string(getpid()) + " (" + CommandName(getpid()) + ")");
  }
  if (name == "NoPermission") {
    VARN_REQUIRE_ROOT("running VARN as another user");
    options.bind_paths = {"/dev/ttyUSB3"};
    ASSERT_TRUE(RefuseOthers(port));
    ASSERT_TRUE(OpenToAll(candidate));
    run_as = kAsNobody;
  }
  OpenWatch watch(port.slave_path());
  EXPECT_EQ(Run(options, {"--port", "/dev/ttyUSB3"}, run_as), 255);
  EXPECT_TRUE(std::regex_match(Screen(), std::regex(ReportPattern(c.report)))) << Screen();
  EXPECT_EQ(Errors(), "varn: /dev/ttyUSB3: " + reason + "\n");
  candidate.Settle();
  EXPECT_EQ(candidate.Received(), "");
  EXPECT_EQ(port.Received(), "");
  // Not even opened, but for a flock: that shows only on a descriptor of
  // the port's own, as the open before it does for every serial program.
  EXPECT_EQ(watch.Opens(), name == "HeldByFlock" ? 1 : 0);
}

const Refusal kRefusals[] = {
    {"Missing", "Device unavailable", "missing"},
    {"PlainFile", "Device unavailable", "not a terminal"},
    {"HeldByFlock", "Device unavailable", "held by another program: HOLDER"},
    {"HeldByLockFile", "Device unavailable",
     "held by another program: HOLDER, lock file /var/lock/LCK..ttyUSB3"},
    {"NoPermission", "Permission denied", kJoinDialout},
};

INSTANTIATE_TEST_SUITE_P(Port, RefusedPortTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// --- --line ---

struct LineCase {
  const char* name;
  const char* settings;
  speed_t speed;
  tcflag_t stop;                     // CSTOPB or 0
  std::vector<std::string> framing;  // the c_cflag flags asked for, as strace names them
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class LineTest : public PortsE2eTest, public ::testing::WithParamInterface<LineCase> {};

// The flags of c_cflag that frame a character, as strace shows the last
// TCSETS request for the serial port (the one with CLOCAL).
std::vector<std::string> RequestedFraming(const std::string& trace) {
  std::string cflag;
  for (const std::string& line : Lines(trace)) {
    const std::size_t at = line.find("c_cflag=");
    if (line.find("TCSETS") == std::string::npos || at == std::string::npos) continue;
    const std::string value = line.substr(at + 8, line.find(',', at) - at - 8);
    if (value.find("CLOCAL") != std::string::npos) cflag = value;
  }
  std::vector<std::string> framing;
  std::istringstream flags(cflag);
  for (std::string flag; std::getline(flags, flag, '|');) {
    for (const char* framing_flag :
         {"CS5", "CS6", "CS7", "CS8", "PARENB", "PARODD", "CMSPAR", "CSTOPB", "CRTSCTS"}) {
      if (flag == framing_flag) framing.push_back(flag);
    }
  }
  return framing;
}

TEST_P(LineTest, ThePortIsSetAsAskedAndReadsBackSo) {
  const LineCase& c = GetParam();
  if (RunShell("command -v strace >/dev/null") != 0) GTEST_SKIP() << "strace is missing";
  // A pseudo-terminal keeps the speed and the stop bits it is given, but
  // the kernel holds it at 8 data bits without parity: what the program
  // asked for there is read from its system calls.
  RunOptions options;
  options.env = RedirectedEnvironment();
  options.env.push_back("ASAN_OPTIONS=detect_leaks=0");  // no leak check under ptrace
  Start(options, {"--line", c.settings},
        {"strace", "-f", "-qq", "-v", "-e", "trace=ioctl", "-e", "signal=none", "-o",
         dir.File("trace")});
  ASSERT_TRUE(WaitForPrompt()) << Screen() << Errors();
  const termios line = port.SlaveSettings();
  EXPECT_EQ(cfgetospeed(&line), c.speed);
  EXPECT_EQ(cfgetispeed(&line), c.speed);
  EXPECT_EQ(line.c_cflag & CSTOPB, c.stop);
  EXPECT_EQ(line.c_cflag & CRTSCTS, 0u);
  ASSERT_TRUE(keys.Type("  "));
  keys.End();
  EXPECT_EQ(varn->Exit(), 0);
  port.Settle();
  EXPECT_EQ(port.Received(), OnTheLine("first"));
  EXPECT_EQ(Errors(), "");
  EXPECT_EQ(RequestedFraming(dir.Read("trace")), c.framing);
}

const LineCase kLines[] = {
    {"SevenEvenOne", "2400,e,7,1", B2400, 0, {"CS7", "PARENB"}},
    {"EightOddTwo", "19200,o,8,2", B19200, CSTOPB, {"CS8", "CSTOPB", "PARENB", "PARODD"}},
    {"SpeedAlone", "115200", B115200, 0, {"CS8"}},
    {"MarkParity", "4000000,m,5", B4000000, 0, {"CS5", "PARENB", "PARODD", "CMSPAR"}},
    {"SpaceParityTwoStops", "50,s,6,2", B50, CSTOPB, {"CS6", "CSTOPB", "PARENB", "CMSPAR"}},
};

INSTANTIATE_TEST_SUITE_P(Line, LineTest, ::testing::ValuesIn(kLines),
                         [](const auto& info) { return std::string(info.param.name); });

// --- --list-ports ---

TEST_F(PortsE2eTest, ListPortsGivesEachPortsStateWithoutOpeningAny) {
  VARN_REQUIRE_LOCK_FOLDER();
  VARN_REQUIRE_ROOT("running VARN as another user");
  VirtualPort held, locked, stale, refused;
  for (const VirtualPort* open_to_all : {&port, &held, &locked, &stale}) {
    ASSERT_TRUE(OpenToAll(*open_to_all));
  }
  ASSERT_TRUE(RefuseOthers(refused));
  FlockHolder holder(held.slave_path());
  ASSERT_TRUE(holder.held());
  locks.Write("LCK..ttyACM0", LockFileText(getpid()));
  const pid_t stale_pid = GonePid();
  locks.Write("LCK..ttyUSB1", LockFileText(stale_pid));
  std::vector<std::unique_ptr<OpenWatch>> watches;
  for (const VirtualPort* watched : {&port, &held, &locked, &stale, &refused}) {
    watches.push_back(std::make_unique<OpenWatch>(watched->slave_path()));
    ASSERT_TRUE(watches.back()->watching());
  }
  RunOptions options;
  options.bind_paths = {"/dev/ttyS0"};
  options.more_ports = {{&held, "/dev/ttyUSB0"},
                        {&locked, "/dev/ttyACM0"},
                        {&stale, "/dev/ttyUSB1"},
                        {&refused, "/dev/ttyUSB2"}};
  options.plain_files = {"/dev/ttyAMA0"};
  options.links = {{"/dev/serial/by-id/usb-Stale-if00", "../../ttyUSB1"},
                   {"/dev/serial/by-id/usb-Refused-if00", "../../ttyUSB2"}};

  EXPECT_EQ(Run(options, {"--list-ports"}, kAsNobody), 0);
  const std::vector<std::string> expected = {
      "* /dev/ttyS0 (pty_slave): usable",
      "  /dev/serial0: missing",
      "  /dev/ttyAMA0: not a terminal",
      "  /dev/ttyUSB0 (pty_slave): held by another program: " + holder.Text(),
      "  /dev/ttyACM0 (pty_slave): held by another program: PID " + std::to_string(getpid()) +
          " (" + CommandName(getpid()) + "), lock file /var/lock/LCK..ttyACM0",
      "  /dev/serial/by-id/usb-Refused-if00 -> /dev/ttyUSB2 (pty_slave): " +
          std::string(kJoinDialout),
      // The lock folder is not this user's to write: the stale file stays.
      "  /dev/serial/by-id/usb-Stale-if00 -> /dev/ttyUSB1 (pty_slave): usable: the stale lock "
      "file /var/lock/LCK..ttyUSB1 of PID " +
          std::to_string(stale_pid) + " stays: Permission denied",
  };
  const std::vector<std::string> lines = Lines(Screen());
  ASSERT_GE(lines.size(), expected.size()) << Screen();
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()), expected);
  // The machine's own serial ports, as sysfs knows them, are not in the
  // namespace's /dev.
  for (std::size_t i = expected.size(); i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], std::regex("  /dev/[^ ]+( \\(.*\\))?: missing")))
        << lines[i];
  }
  EXPECT_EQ(Errors(), "");
  for (const auto& watch : watches) EXPECT_EQ(watch->Opens(), 0);
}

TEST_F(PortsE2eTest, ListPortsFailsWhenNoPortIsUsable) {
  FlockHolder holder(port.slave_path());
  ASSERT_TRUE(holder.held());
  RunOptions options;
  options.bind_paths = {"/dev/ttyUSB0"};
  options.plain_files = {"/dev/ttyS0"};
  EXPECT_EQ(Run(options, {"--list-ports"}), 1);
  const std::vector<std::string> lines = Lines(Screen());
  ASSERT_GE(lines.size(), 5u) << Screen();
  EXPECT_EQ(lines[0], "  /dev/ttyS0: not a terminal");
  EXPECT_EQ(lines[3], "  /dev/ttyUSB0 (pty_slave): held by another program: " + holder.Text());
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.find('*') == 0; }),
            0);
}

// The status says whether a port would be taken, as the star does: a usable
// port that is not a candidate, or not the one named, does not count.
TEST_F(PortsE2eTest, ListPortsSucceedsExactlyWhenItMarksAPort) {
  struct Case {
    const char* name;
    std::vector<std::string> bind_paths;
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {"a candidate", {"/dev/ttyS0"}, {"--list-ports"}, 0},
      {"only a by-id link", {"/dev/serial/by-id/usb-Test-if00"}, {"--list-ports"}, 1},
      {"named and there", {"/dev/ttyS0"}, {"--list-ports", "-p", "/dev/ttyS0"}, 0},
      {"named and missing", {"/dev/ttyS0"}, {"--list-ports", "-p", "/dev/ttyUSB3"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.bind_paths = c.bind_paths;
    EXPECT_EQ(Run(options, c.args), c.status) << Screen();
    const std::vector<std::string> lines = Lines(Screen());
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.starts_with("* "); }),
              c.status == 0 ? 1 : 0)
        << Screen();
  }
}

// --- UUCP lock files ---

enum class Ending { kEsc, kEndOfInput, kFailure, kSigterm, kSighup };

struct EndingCase {
  const char* name;
  Ending ending;
  int status;
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class LockFileEndingTest : public PortsE2eTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(LockFileEndingTest, ExistsWhileRunningAndIsGoneAfter) {
  VARN_REQUIRE_LOCK_FOLDER();
  const EndingCase& c = GetParam();
  Start(RunOptions{});
  ASSERT_TRUE(WaitForPrompt()) << Screen();
  EXPECT_EQ(locks.Names(), std::vector<std::string>{"LCK..ttyS0"});
  EXPECT_EQ(locks.Read("LCK..ttyS0"), LockFileText(varn->pid()));
  switch (c.ending) {
    case Ending::kEsc:
      ASSERT_TRUE(keys.Type("\x1b"));
      break;
    case Ending::kEndOfInput:
      keys.End();
      break;
    case Ending::kFailure:
      // Unplugged: the hangup or, if it is not seen first, the next
      // message fails (the keys do not go in once the program has ended).
      port.CloseMaster();
      keys.Type("  ");
      break;
    case Ending::kSigterm:
    case Ending::kSighup:
      // Once it waits for a key.
      ASSERT_TRUE(
          WaitUntil([&] { return BlockedReading(varn->pid(), 0) || BlockedPolling(varn->pid()); }));
      ASSERT_EQ(kill(varn->pid(), c.ending == Ending::kSigterm ? SIGTERM : SIGHUP), 0);
      break;
  }
  EXPECT_EQ(varn->Exit(), c.status);
  EXPECT_TRUE(locks.Names().empty());
}

const EndingCase kEndings[] = {
    {"Esc", Ending::kEsc, 0},
    {"EndOfInput", Ending::kEndOfInput, 0},
    {"Failure", Ending::kFailure, 255},
    {"Sigterm", Ending::kSigterm, 128 + SIGTERM},
    {"Sighup", Ending::kSighup, 128 + SIGHUP},
};

INSTANTIATE_TEST_SUITE_P(Lock, LockFileEndingTest, ::testing::ValuesIn(kEndings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortsE2eTest, ALiveLockFileOfAnotherProgramPassesTheCandidateOver) {
  VARN_REQUIRE_LOCK_FOLDER();
  const std::string live = LockFileText(getpid());
  locks.Write("LCK..ttyS0", live);
  VirtualPort usb;
  RunOptions options;
  options.more_ports = {{&usb, "/dev/ttyUSB0"}};
  Start(options);
  ASSERT_TRUE(WaitForPrompt()) << Screen();
  EXPECT_EQ(locks.Names(), (std::vector<std::string>{"LCK..ttyS0", "LCK..ttyUSB0"}));
  keys.End();
  EXPECT_EQ(varn->Exit(), 0);
  EXPECT_EQ(locks.Read("LCK..ttyS0"), live);
  EXPECT_EQ(locks.Names(), std::vector<std::string>{"LCK..ttyS0"});
  EXPECT_EQ(port.Received(), "");
}

TEST_F(PortsE2eTest, AStaleLockFileIsReplacedAndRemoved) {
  VARN_REQUIRE_LOCK_FOLDER();
  locks.Write("LCK..ttyS0", LockFileText(GonePid()));
  Start(RunOptions{});
  ASSERT_TRUE(WaitForPrompt()) << Screen();
  EXPECT_EQ(locks.Read("LCK..ttyS0"), LockFileText(varn->pid()));
  ASSERT_TRUE(keys.Type("  "));
  keys.End();
  EXPECT_EQ(varn->Exit(), 0);
  port.Settle();
  EXPECT_EQ(port.Received(), OnTheLine("first"));
  EXPECT_TRUE(locks.Names().empty());
}

// A default run that finds no port says why for each candidate, in the
// words of the listing, before its report.
TEST_F(PortsE2eTest, ADefaultRunThatFindsNoPortSaysWhyForEachCandidate) {
  FlockHolder holder(port.slave_path());
  ASSERT_TRUE(holder.held());
  EXPECT_EQ(Run(RunOptions{}), 255);
  EXPECT_TRUE(std::regex_match(Screen(), std::regex(ReportPattern("Device unavailable"))))
      << Screen();
  EXPECT_EQ(Errors(), "varn: /dev/ttyS0: held by another program: " + holder.Text() +
                          "\n"
                          "varn: /dev/serial0: missing\n"
                          "varn: /dev/ttyAMA0: missing\n"
                          "varn: /dev/ttyUSB0: missing\n"
                          "varn: /dev/ttyACM0: missing\n"
                          "varn: no serial port to use; see varn --list-ports\n");
}

// Neither the terminal the program runs on (a login on the serial port
// itself) nor a pty master is a port: each is passed over before it is
// opened, refused when named, and listed with its reason.
TEST_F(PortsE2eTest, ItsOwnTerminalAndPtyMastersAreNeverTaken) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool keys_from_the_port;  // standard input is the pty at /dev/ttyS0
    int status;
    std::string errors;  // or the listing's first line
  };
  const std::string no_port =
      "varn: /dev/serial0: missing\nvarn: /dev/ttyAMA0: missing\n"
      "varn: /dev/ttyUSB0: missing\nvarn: /dev/ttyACM0: missing\n"
      "varn: no serial port to use; see varn --list-ports\n";
  const std::string master =
      "not a terminal: a pseudo-terminal master, whose other side nobody reads";
  const Case cases[] = {
      {"default run", {}, true, 255, "varn: /dev/ttyS0: this terminal\n" + no_port},
      {"named", {"--port", "/dev/ttyS0"}, true, 255, "varn: /dev/ttyS0: this terminal\n"},
      {"listed", {"--list-ports"}, true, 1, "  /dev/ttyS0 (pty_slave): this terminal"},
      {"/dev/tty", {"--port", "/dev/tty"}, false, 255, "varn: /dev/tty: this terminal\n"},
      {"/dev/ptmx", {"--port", "/dev/ptmx"}, false, 255, "varn: /dev/ptmx: " + master + "\n"},
      {"/dev/pts/ptmx",
       {"--port", "/dev/pts/ptmx"},
       false,
       255,
       "varn: /dev/pts/ptmx: " + master + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const termios before = port.SlaveSettings();
    const int terminal = open(port.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    KeyPipe input;
    input.End();
    RunOptions options = RunIn(dir, locks);
    if (c.keys_from_the_port) options.stdin_fd = terminal;
    std::unique_ptr<VarnProcess> run;
    StartRedirected(run, port, options, c.keys_from_the_port ? nullptr : &input, dir.File("screen"),
                    c.args, {}, dir.File("errors"));
    close(terminal);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(run->Exit(), c.status);
    if (c.status == 1) {
      EXPECT_EQ(Lines(Screen()).at(0), c.errors);
    } else {
      EXPECT_EQ(Errors(), c.errors);
    }
    const termios after = port.SlaveSettings();
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    port.Settle();
    EXPECT_EQ(port.Received(), "");
  }
}

// A program killed with its port open leaves nothing behind that the next
// one trips on: the virtual port, like a real one, is no longer for anyone's
// use alone once its command has ended.
TEST_F(PortsE2eTest, AfterAKillTheNextRunTakesThePort) {
  Start(RunOptions{});
  ASSERT_TRUE(WaitForPrompt()) << Screen();
  ASSERT_EQ(kill(varn->pid(), SIGKILL), 0);
  EXPECT_EQ(varn->Exit(), 128 + SIGKILL);
  KeyPipe input;
  ASSERT_TRUE(input.Type("  "));
  input.End();
  Start(RunOptions{}, {}, {}, &input);
  EXPECT_EQ(varn->Exit(), 0) << Screen() << Errors();
  EXPECT_EQ(Errors(), "");
  port.Settle();
  EXPECT_EQ(port.Received(), OnTheLine("first"));
}

// Another user's lock files, seen by a program that may neither read nor
// remove them: one it cannot read may be live and holds the port; a stale
// one it cannot remove from the sticky lock folder leaves the port free to
// use, and the listing and the log say that it stays.
TEST_F(PortsE2eTest, AnotherUsersLockFileHoldsWhenUnreadableAndStaysWhenStale) {
  VARN_REQUIRE_LOCK_FOLDER();
  VARN_REQUIRE_ROOT("running VARN as another user");
  ASSERT_TRUE(OpenToAll(port));
  ASSERT_EQ(chmod(locks.path().c_str(), 01777), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  ASSERT_EQ(chmod(dir.File("msg.txt").c_str(), 0644), 0);
  const std::string lock = locks.File("LCK..ttyS0");

  locks.Write("LCK..ttyS0", LockFileText(getpid()));
  ASSERT_EQ(chmod(lock.c_str(), 0600), 0);
  EXPECT_EQ(Run(RunOptions{}, {"--port", "/dev/ttyS0"}, kAsNobody), 255);
  EXPECT_EQ(Errors(),
            "varn: /dev/ttyS0: held by another program: lock file /var/lock/LCK..ttyS0, which "
            "cannot be read\n");
  EXPECT_EQ(Run(RunOptions{}, {"--list-ports"}, kAsNobody), 1);
  EXPECT_EQ(Lines(Screen()).at(0),
            "  /dev/ttyS0 (pty_slave): held by another program: lock file "
            "/var/lock/LCK..ttyS0, which cannot be read");

  const pid_t gone = GonePid();
  const std::string stale = LockFileText(gone);
  locks.Write("LCK..ttyS0", stale);
  ASSERT_EQ(chmod(lock.c_str(), 0644), 0);
  ASSERT_EQ(chown(lock.c_str(), 1234, 1234), 0);
  const std::string stays = "the stale lock file /var/lock/LCK..ttyS0 of PID " +
                            std::to_string(gone) + " stays: Operation not permitted";
  EXPECT_EQ(Run(RunOptions{}, {"--list-ports"}, kAsNobody), 0);
  EXPECT_EQ(Lines(Screen()).at(0), "* /dev/ttyS0 (pty_slave): usable: " + stays);
  KeyPipe input;
  ASSERT_TRUE(input.Type("  "));
  input.End();
  Start(RunOptions{}, {"--log", "sent.log"}, kAsNobody, &input);
  EXPECT_EQ(varn->Exit(), 0) << Screen() << Errors();
  port.Settle();
  EXPECT_EQ(port.Received(), OnTheLine("first"));
  EXPECT_EQ(locks.Read("LCK..ttyS0"), stale);
  const std::string log = dir.Read("sent.log");
  EXPECT_NE(log.find(" note " + stays + "\n"), std::string::npos) << log;
}

// --- The system console, when the system does not say which it is ---

struct ConsoleCase {
  const char* name;
  bool hide_active, hide_consoles, hide_cmdline;
  // Put in place of /proc/consoles or /proc/cmdline; "PTY" stands for the
  // port's device number, "PTS" for its name under /dev.
  const char* consoles;
  const char* cmdline;
  bool named;  // the port is named with --port
  enum Taken { kThePort, kTheNextCandidate, kNone } taken;
};

void PrintTo(const ConsoleCase& c, std::ostream* os) { *os << c.name; }

class ConsoleTest : public PortsE2eTest, public ::testing::WithParamInterface<ConsoleCase> {};

TEST_P(ConsoleTest, APortThatMayBeTheConsoleIsNeverTakenOnAGuess) {
  const ConsoleCase& c = GetParam();
  struct stat status;
  ASSERT_EQ(stat(port.slave_path().c_str(), &status), 0);
  auto with_port = [&](std::string text) {
    const std::string device =
        std::to_string(major(status.st_rdev)) + ":" + std::to_string(minor(status.st_rdev));
    if (std::size_t at = text.find("PTY"); at != std::string::npos) text.replace(at, 3, device);
    if (std::size_t at = text.find("PTS"); at != std::string::npos) {
      text.replace(at, 3, port.slave_path().substr(5));
    }
    return text;
  };
  // The command runs in its namespace behind mounts that hide or replace
  // what the system says of its console.
  std::string script;
  auto hide = [&](const char* path, const char* replacement, const std::string& file) {
    std::string source = "/dev/null";
    if (replacement != nullptr) {
      dir.Write(file, with_port(replacement));
      source = dir.File(file);
    }
    script += "mount --bind " + source + " " + path + " && ";
  };
  if (c.hide_active) hide("/sys/class/tty/console/active", nullptr, "");
  if (c.hide_consoles || c.consoles) hide("/proc/consoles", c.consoles, "consoles");
  if (c.hide_cmdline || c.cmdline) hide("/proc/cmdline", c.cmdline, "cmdline");
  VirtualPort usb;
  RunOptions options;
  options.more_ports = {{&usb, "/dev/ttyUSB0"}};
  std::vector<std::string> args;
  if (c.named) args = {"--port", "/dev/ttyS0"};
  constexpr int kCannotHide = 125;
  Start(options, args,
        {"sh", "-c",
         "{ " + script + "true; } || exit " + std::to_string(kCannotHide) + "; exec \"$@\"", "sh"});
  // With no port to take the program ends at once, and keys typed to it
  // then would find no reader.
  if (c.taken != ConsoleCase::kNone) {
    ASSERT_TRUE(keys.Type("  "));
  }
  keys.End();
  const int exit_status = varn->Exit();
  if (exit_status == kCannotHide) GTEST_SKIP() << "the console's files cannot be hidden here";
  if (c.taken == ConsoleCase::kNone) {
    EXPECT_EQ(exit_status, 255);
    EXPECT_TRUE(std::regex_match(Screen(), std::regex(ReportPattern("Device unavailable"))))
        << Screen();
  } else {
    EXPECT_EQ(exit_status, 0) << Screen() << Errors();
  }
  port.Settle();
  usb.Settle();
  EXPECT_EQ(port.Received(), c.taken == ConsoleCase::kThePort ? OnTheLine("first") : "");
  EXPECT_EQ(usb.Received(), c.taken == ConsoleCase::kTheNextCandidate ? OnTheLine("first") : "");
  if (c.taken != ConsoleCase::kNone) {
    EXPECT_EQ(Errors(), "");
  } else if (c.named) {
    EXPECT_EQ(Errors(), "varn: /dev/ttyS0: the system console\n");
  } else {
    // Every candidate passed over, with its reason, then where to look.
    EXPECT_TRUE(Errors().starts_with("varn: /dev/ttyS0: ")) << Errors();
    EXPECT_TRUE(Errors().ends_with("\nvarn: no serial port to use; see varn --list-ports\n"))
        << Errors();
  }
}

const ConsoleCase kConsoleCases[] = {
    // Every candidate could be a serial console: none is taken on a guess.
    {"NothingSaysWhichItIs", true, true, true, nullptr, nullptr, false, ConsoleCase::kNone},
    {"ProcConsolesNamesThePort", true, false, false, "ttyS0 -W- (EC p a) PTY\n", nullptr, false,
     ConsoleCase::kTheNextCandidate},
    {"CommandLineNamesThePort", true, true, false, nullptr, "ro console=PTS,9600n8 quiet\n", false,
     ConsoleCase::kTheNextCandidate},
    // /proc/consoles names the machine's own console, which is not the port.
    {"SysfsAloneIsHidden", true, false, false, nullptr, nullptr, false, ConsoleCase::kThePort},
    // The user chose it: refused only when known to be the console.
    {"NamedPortIsTakenUnlessKnown", true, true, true, nullptr, nullptr, true,
     ConsoleCase::kThePort},
    {"NamedPortKnownToBeTheConsole", true, false, false, "ttyS0 -W- (EC p a) PTY\n", nullptr, true,
     ConsoleCase::kNone},
};

INSTANTIATE_TEST_SUITE_P(Console, ConsoleTest, ::testing::ValuesIn(kConsoleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Out of descriptors at the port's open ---

TEST_F(PortsE2eTest, OutOfDescriptorsAtThePortsOpenIsTooManyFiles) {
#ifdef VARN_SANITIZED_BUILD
  GTEST_SKIP() << "the sanitizer runtime needs free descriptors of its own to check calls";
#endif
  // The limit at which the port's open is the first to fail depends on what
  // the program has open by then; every limit up to a run that gets going
  // is tried, and none may be reported as a missing device.
  bool port_open_failed = false;
  for (int limit = 3; limit <= 24; ++limit) {
    const int status =
        Run(RunOptions{}, {},
            {"sh", "-c", "ulimit -n " + std::to_string(limit) + " && exec \"$@\"", "sh"});
    const std::string screen = Screen();
    EXPECT_TRUE(screen.find("Device unavailable") == std::string::npos)
        << "limit " << limit << ": " << screen;
    if (status == 255 && screen.find(kBanner) == std::string::npos &&
        std::regex_match(screen, std::regex(ReportPattern("Too many files")))) {
      port_open_failed = true;
    }
    if (screen.find(kFirstPrompt) != std::string::npos) break;  // the port was had
  }
  EXPECT_TRUE(port_open_failed);
}

}  // namespace
}  // namespace varn
