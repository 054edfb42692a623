// The control socket end to end, with no terminal at all: standard input
// /dev/null, the screen into a file, a session of its own. Every command
// and its answer, the paths refused and the stale socket replaced, clients
// that misbehave beside one that does not, two at once, busy while the
// port is waited for, and the end at SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "control_client.h"
#include "devices/ending/error_messages.h"
#include "e2e.h"
#include "launcher.h"
#include "pane_terminal.h"
#include "proc_probe.h"
#include "reports.h"
#include "tools/vport/virtual_port.h"
#include "varn_process.h"

namespace varn {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A socket bound at `path` (listening or not), as another program's.
class BoundSocket {
 public:
  BoundSocket(const std::string& path, bool listening) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          (!listening || listen(fd_, 4) == 0);
  }
  ~BoundSocket() { Close(); }
  bool ok() const { return ok_; }
  // Gone without removing its file: a stale socket.
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

class ControlTest : public VirtualPortTest {
 protected:
  std::string Socket() const { return dir.File("varn.sock"); }

  // VARN with `args` and --control, no terminal: /dev/null in, the screen
  // into "screen", errors into "err".
  void Start(std::vector<std::string> args = {}, RunOptions options = {}) {
    options.cwd = dir.path();
    args.insert(args.end(), {"--control", Socket()});
    ASSERT_NO_FATAL_FAILURE(StartRedirected(varn, port, options, nullptr, out.File("screen"), args,
                                            {}, out.File("err")));
  }

  // Started, at its first prompt, its socket taking clients.
  void StartAtThePrompt(std::vector<std::string> args = {}, RunOptions options = {}) {
    ASSERT_NO_FATAL_FAILURE(Start(std::move(args), std::move(options)));
    ASSERT_TRUE(WaitUntil([&] {
      return out.Read("screen").ends_with(std::string(kPrompt) + "\r\n") &&
             ControlSocketAnswers(Socket());
    })) << out.Read("screen")
        << out.Read("err");
  }

  // stop from `client` ends the program, the device having got `sent`.
  void StopWith(ControlClient& client, const std::string& sent) {
    EXPECT_EQ(client.Ask("stop"), "ok stop");
    EXPECT_EQ(varn->Exit(), 0);
    port.Settle();
    EXPECT_EQ(port.Received(), sent);
  }

  ScratchDir dir;  // the program's folder: msg.txt and the socket
  ScratchDir out;
  VirtualPort port;
  std::unique_ptr<VarnProcess> varn;
};

TEST_F(ControlTest, EveryCommandIsAnsweredOnceDoneAndStopEndsAsEscDoes) {
  dir.Write("msg.txt", "one\r\n;note\r\ntwo\r\n");
  ASSERT_NO_FATAL_FAILURE(StartAtThePrompt());
  ControlClient client(Socket());
  ASSERT_TRUE(client.connected());
  struct Exchange {
    const char* line;
    std::string answer;
  };
  const Exchange exchanges[] = {
      {"status", "ok pass 0 line 0 port open /dev/ttyS0 last"},
      {"next", "ok sent pass 1 line 1"},
      {"  next\r", "ok sent pass 1 line 3"},  // spaces and a CR around the word
      {"prev", "ok sent pass 1 line 1"},
      {"first", "ok sent pass 1 line 1"},
      {"status", "ok pass 1 line 1 port open /dev/ttyS0 last one"},
      {"blank", "ok blank pass 1"},
      {"status", "ok pass 1 line 0 port open /dev/ttyS0 last"},
      {"NEXT", "error unknown command NEXT: one of next, prev, first, blank, stop, status"},
      {"next\x1b[2J",
       "error unknown command next\\x1b[2J: one of next, prev, first, blank, "
       "stop, status"},
      {"", "error empty line: one of next, prev, first, blank, stop, status"},
      {"next", "ok sent pass 1 line 3"},
      {"next", "ok end of pass 1"},
      {"stop", "ok stop"},
  };
  for (const Exchange& exchange : exchanges) {
    EXPECT_EQ(client.Ask(exchange.line), exchange.answer) << exchange.line;
  }
  EXPECT_EQ(varn->Exit(), 0);
  port.Settle();
  EXPECT_EQ(port.Received(), " one\r two\r one\r one\r \r two\r");
  const std::string screen = out.Read("screen");
  EXPECT_NE(screen.find("one\r\ntwo\r\none\r\none\r\n\r\ntwo\r\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find(ReportLead(kStopText)), std::string::npos) << screen;
  EXPECT_FALSE(dir.Exists("varn.sock")) << "the socket stays after the end";
  EXPECT_TRUE(client.Line(milliseconds(100)) == std::nullopt && client.ended());
}

// A client that ends its sending is still answered; bytes it left without
// a line end are not guessed at as a command, but answered so.
TEST_F(ControlTest, AClientThatEndsItsSendingIsAnsweredItsUnendedLineRefused) {
  dir.Write("msg.txt", "one\r\ntwo\r\n");
  ASSERT_NO_FATAL_FAILURE(StartAtThePrompt());
  ControlClient ended(Socket()), unended(Socket());
  ASSERT_TRUE(ended.Send("next\n"));
  ended.ShutDownSending();
  EXPECT_EQ(ended.Line(), "ok sent pass 1 line 1");
  EXPECT_TRUE(ended.Line(milliseconds(500)) == std::nullopt && ended.ended());
  ASSERT_TRUE(unended.Send("status\nnext"));  // as printf 'status\nnext' | socat would
  unended.ShutDownSending();
  EXPECT_EQ(unended.Line(), "ok pass 1 line 1 port open /dev/ttyS0 last one");
  EXPECT_EQ(unended.Line(seconds(2)), "error no line end: each command ends with a LF");
  EXPECT_TRUE(unended.Line(milliseconds(500)) == std::nullopt && unended.ended());
  ControlClient last(Socket());
  ASSERT_NO_FATAL_FAILURE(StopWith(last, " one\r"));
}

// Nothing at the path but a socket nobody listens on is replaced; the
// refusal names the path and leaves it as it was, before any port is
// touched.
TEST_F(ControlTest, APathThatIsNoStaleSocketIsRefusedAndLeftAsItIs) {
  dir.Write("msg.txt", "one\r\n");
  struct Case {
    const char* name;
    std::function<bool(const std::string& path)> make;
    std::string reason;
  };
  std::unique_ptr<BoundSocket> listener;
  const Case cases[] = {
      {"a regular file",
       [&](const std::string& path) {
         dir.Write("varn.sock", "keep me");
         return path == Socket();
       },
       "exists and is not a socket; left as it is"},
      {"a folder", [](const std::string& path) { return mkdir(path.c_str(), 0755) == 0; },
       "exists and is not a socket; left as it is"},
      {"a socket someone listens on",
       [&](const std::string& path) {
         listener = std::make_unique<BoundSocket>(path, true);
         return listener->ok();
       },
       "a program listens on the socket there already (another varn?)"},
      {"a missing folder", [](const std::string&) { return true; },
       "cannot make the socket: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path =
        std::string(c.name) == "a missing folder" ? dir.File("none/varn.sock") : Socket();
    ASSERT_TRUE(c.make(path));
    struct stat before;
    const bool existed = lstat(path.c_str(), &before) == 0;
    std::unique_ptr<VarnProcess> run;
    ASSERT_NO_FATAL_FAILURE(StartRedirected(run, port, RunIn(dir), nullptr, "", {"--control", path},
                                            {}, out.File("err")));
    EXPECT_EQ(run->Exit(), 2);
    EXPECT_EQ(out.Read("err"),
              "varn: --control " + path + ": " + c.reason + "\nTry 'varn --help'.\n");
    struct stat after;
    EXPECT_EQ(lstat(path.c_str(), &after) == 0, existed);
    if (existed) {
      EXPECT_EQ(after.st_ino, before.st_ino);
    }
    listener.reset();
    unlink(Socket().c_str());
    rmdir(Socket().c_str());
  }
  EXPECT_EQ(port.Received(), "");
}

TEST_F(ControlTest, AStaleSocketIsReplacedWithModeByTheUmask) {
  dir.Write("msg.txt", "one\r\n");
  for (const mode_t mask : {022, 002}) {
    SCOPED_TRACE(mask);
    {
      BoundSocket stale(Socket(), true);
      ASSERT_TRUE(stale.ok());
    }  // closed, its file left
    const mode_t found = umask(mask);
    Start();
    umask(found);
    ASSERT_TRUE(WaitUntil([&] { return ControlSocketAnswers(Socket()); })) << out.Read("err");
    struct stat made;
    ASSERT_EQ(stat(Socket().c_str(), &made), 0);
    EXPECT_TRUE(S_ISSOCK(made.st_mode));
    EXPECT_EQ(made.st_mode & 0777, mask == 022 ? 0600u : 0660u);
    ControlClient client(Socket());
    EXPECT_EQ(client.Ask("stop"), "ok stop");
    EXPECT_EQ(varn->Exit(), 0);
  }
}

// A client that floods without reading its answers, and one that sends a
// megabyte without a line end, are dropped; the clients beside them are
// answered at once all along, each in the order of its own lines.
TEST_F(ControlTest, ClientsThatFloodOrNeverReadAreDroppedTheOthersServedInTheirOrder) {
  dir.Write("msg.txt", "one\r\ntwo\r\nthree\r\n");
  ASSERT_NO_FATAL_FAILURE(StartAtThePrompt());
  ControlClient flood(Socket()), huge(Socket()), a(Socket()), b(Socket());
  ASSERT_TRUE(flood.connected() && huge.connected() && a.connected() && b.connected());
  ASSERT_EQ(fcntl(flood.fd(), F_SETFL, O_NONBLOCK), 0);
  ASSERT_EQ(fcntl(huge.fd(), F_SETFL, O_NONBLOCK), 0);
  std::string statuses;
  for (int i = 0; i < 10000; ++i) statuses += "status\n";
  const std::string megabyte(1 << 20, 'x');
  std::size_t flooded = 0, sent_huge = 0;
  bool flood_cut = false, huge_cut = false;
  // Pipelined: both lines of a client are answered, in its order.
  ASSERT_TRUE(a.Send("next\nstatus\n"));
  ASSERT_TRUE(b.Send("status\nnext\n"));
  for (int round = 0; round < 200 && !(flood_cut && huge_cut); ++round) {
    if (!flood_cut) {
      const ssize_t n = send(flood.fd(), statuses.data(), statuses.size(), MSG_NOSIGNAL);
      if (n > 0) flooded += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN) flood_cut = true;
    }
    if (!huge_cut && sent_huge < megabyte.size()) {
      const ssize_t n =
          send(huge.fd(), megabyte.data() + sent_huge, megabyte.size() - sent_huge, MSG_NOSIGNAL);
      if (n > 0) sent_huge += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN) huge_cut = true;
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_TRUE(flood_cut) << "a client that never reads was not dropped after " << flooded;
  EXPECT_TRUE(huge_cut) << "a line of a megabyte was taken: " << sent_huge;
  EXPECT_LT(sent_huge, megabyte.size());
  // Each client's answers in the order of its lines; the two nexts in
  // either order, each message once.
  const std::string a_next = a.Line().value_or(""), a_status = a.Line().value_or("");
  const std::string b_status = b.Line().value_or(""), b_next = b.Line().value_or("");
  EXPECT_TRUE(a_status.starts_with("ok pass 1 line ")) << a_status;
  EXPECT_TRUE(b_status.starts_with("ok pass ")) << b_status;
  EXPECT_EQ(std::set<std::string>({a_next, b_next}),
            std::set<std::string>({"ok sent pass 1 line 1", "ok sent pass 1 line 2"}));
  EXPECT_EQ(a.Ask("next"), "ok sent pass 1 line 3");
  ASSERT_NO_FATAL_FAILURE(StopWith(b, " one\r two\r three\r"));
}

TEST_F(ControlTest, ClientsBeyondTheFewAtOnceAreAnsweredAndClosed) {
  dir.Write("msg.txt", "one\r\n");
  ASSERT_NO_FATAL_FAILURE(StartAtThePrompt());
  std::vector<std::unique_ptr<ControlClient>> clients;
  for (int i = 0; i < 8; ++i) {
    clients.push_back(std::make_unique<ControlClient>(Socket()));
    ASSERT_TRUE(clients.back()->connected());
    ASSERT_TRUE(clients.back()->Ask("status"));  // served, and so counted
  }
  ControlClient ninth(Socket());
  EXPECT_EQ(ninth.Line(), "error too many clients: at most 8 at once");
  EXPECT_EQ(ninth.Line(), std::nullopt);
  EXPECT_TRUE(ninth.ended());
  clients.pop_back();  // one leaves: room for another
  ASSERT_TRUE(WaitUntil([&] {
    ControlClient next(Socket());
    return next.Ask("status").value_or("").starts_with("ok pass");
  }));
  EXPECT_EQ(clients.front()->Ask("stop"), "ok stop");
  EXPECT_EQ(varn->Exit(), 0);
}

// The lowest descriptor number `pid` has free: a limit of open files there
// leaves it none to open.
rlim_t LowestFreeDescriptor(pid_t pid) {
  for (rlim_t fd = 0;; ++fd) {
    struct stat found;
    const std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    if (lstat(path.c_str(), &found) != 0) return fd;
  }
}

// With no descriptor left, a client that connects is told so and closed,
// rather than left pending on a listening socket that polls ready again
// and again; the program waits on without a CPU tick, its clients served.
TEST_F(ControlTest, AtTheLimitOfOpenFilesAClientIsToldSoAndNothingSpins) {
  dir.Write("msg.txt", "one\r\ntwo\r\n");
  ASSERT_NO_FATAL_FAILURE(StartAtThePrompt());
  ControlClient held(Socket());
  ASSERT_EQ(held.Ask("status"), "ok pass 0 line 0 port open /dev/ttyS0 last");
  ASSERT_TRUE(WaitUntil([&] { return BlockedPolling(varn->pid()); }));
  rlimit found;
  ASSERT_EQ(prlimit(varn->pid(), RLIMIT_NOFILE, nullptr, &found), 0) << std::strerror(errno);
  const rlim_t none_left = LowestFreeDescriptor(varn->pid());
  const rlimit limit = {none_left, found.rlim_max};
  ASSERT_EQ(prlimit(varn->pid(), RLIMIT_NOFILE, &limit, nullptr), 0) << std::strerror(errno);
  for (int i = 0; i < 2; ++i) {
    ControlClient refused(Socket());
    ASSERT_TRUE(refused.connected());
    EXPECT_EQ(refused.Line(seconds(2)),
              "error too many open files: no descriptor left for a client");
    EXPECT_TRUE(refused.Line(milliseconds(100)) == std::nullopt && refused.ended());
  }
  ControlClient pending(Socket());  // one more at the limit, while the cost is measured
  ASSERT_TRUE(WaitUntil([&] { return BlockedPolling(varn->pid()); }));
  EXPECT_LE(CpuTicksDuring(varn->pid(), milliseconds(500)), 5)
      << "it spins on the listening socket";
  // The limit back first: the sanitizers' checks need descriptors of their own.
  ASSERT_EQ(prlimit(varn->pid(), RLIMIT_NOFILE, &found, nullptr), 0) << std::strerror(errno);
  EXPECT_EQ(held.Ask("next"), "ok sent pass 1 line 1");
  ControlClient later(Socket());
  EXPECT_EQ(later.Ask("next"), "ok sent pass 1 line 2");
  ASSERT_NO_FATAL_FAILURE(StopWith(later, " one\r two\r"));
}

// No terminal anywhere: standard input at its end from the start, no
// controlling terminal. The program waits for its socket without a CPU
// tick and ends at SIGTERM, its socket removed.
TEST_F(ControlTest, WithNoTerminalAtAllOnlyASignalOrStopEndsIt) {
  dir.Write("msg.txt", "one\r\n");
  ASSERT_NO_FATAL_FAILURE(StartAtThePrompt());
  std::this_thread::sleep_for(milliseconds(200));
  ASSERT_FALSE(Ended(varn->pid())) << "the end of standard input ended it";
  ControlClient client(Socket());
  EXPECT_EQ(client.Ask("next"), "ok sent pass 1 line 1");
  ASSERT_TRUE(WaitUntil([&] { return BlockedPolling(varn->pid()); }));
  ASSERT_EQ(kill(varn->pid(), SIGTERM), 0);
  const int status = varn->Exit();
  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_FALSE(dir.Exists("varn.sock"));
  EXPECT_EQ(port.Received(), " one\r");
  EXPECT_EQ(out.Read("err"), "");
  // systemctl stop ends it so: the unit counts that end as a success, not
  // as a failure that leaves the sign's unit marked failed.
  std::ifstream unit(VARN_SOURCE_DIR "/doc/varn@.service");
  ASSERT_TRUE(unit) << "no unit at " VARN_SOURCE_DIR "/doc/varn@.service";
  std::set<std::string> successes;
  for (std::string line; std::getline(unit, line);) {
    if (!line.starts_with("SuccessExitStatus=")) continue;
    std::istringstream words(line.substr(line.find('=') + 1));
    for (std::string word; words >> word;) successes.insert(word);
  }
  EXPECT_TRUE(successes.contains(std::to_string(status))) << "SuccessExitStatus lacks " << status;
}

// On a terminal the keys work beside the socket, in one order: a key, a
// command, a key; ESC ends it as ever, after its key pause.
TEST_F(ControlTest, OnATerminalKeysAndCommandsTakeTurns) {
  dir.Write("msg.txt", "one\r\ntwo\r\nthree\r\n");
  PaneTerminal pane(80, 25);
  ASSERT_NO_FATAL_FAILURE(StartInPane(varn, port, pane, RunIn(dir), {"--control", Socket()}));
  ControlClient client(Socket());
  pane.tmux().SendKeys("x", true);
  ASSERT_TRUE(port.WaitForReceived(5, seconds(5)));
  EXPECT_EQ(client.Ask("next"), "ok sent pass 1 line 2");
  EXPECT_EQ(client.Ask("prev"), "ok sent pass 1 line 1");
  ASSERT_NO_FATAL_FAILURE(PressWhenWaiting(pane, *varn, "x", true));
  ASSERT_TRUE(port.WaitForReceived(20, seconds(5)));
  ASSERT_NO_FATAL_FAILURE(PressWhenWaiting(pane, *varn, "Escape"));
  ASSERT_NO_FATAL_FAILURE(EndTheKeyPause(pane, *varn));
  EXPECT_EQ(varn->Exit(), 0);
  port.Settle();
  EXPECT_EQ(port.Received(), " one\r two\r one\r two\r");
}

// Under --reconnect, what would send while the port is away is answered
// busy, never sent on its return; status and stop still work.
TEST_F(ControlTest, WhileThePortIsWaitedForCommandsAreBusy) {
  constexpr char kById[] = "/dev/serial/by-id/usb-Test_Board_0001-if00";
  dir.Write("msg.txt", "one\r\ntwo\r\n");
  RunOptions options;
  options.bind_paths = {"/dev/ttyV9"};
  options.links = {{kById, port.slave_path()}};
  ASSERT_NO_FATAL_FAILURE(StartAtThePrompt({"--reconnect", "--port", kById}, options));
  ControlClient client(Socket());
  EXPECT_EQ(client.Ask("next"), "ok sent pass 1 line 1");
  // All gone out before the unplug: nothing is owed on the return.
  ASSERT_TRUE(port.WaitForReceived(5, seconds(5)));
  std::this_thread::sleep_for(milliseconds(50));
  const std::string link = "/proc/" + std::to_string(varn->pid()) + "/root" + kById;
  ASSERT_EQ(unlink(link.c_str()), 0) << std::strerror(errno);
  port.CloseMaster();
  ASSERT_TRUE(WaitUntil([&] {
    return client.Ask("status").value_or("").starts_with("ok pass 1 line 1 port waiting");
  }));
  for (const char* command : {"next", "prev", "first", "blank"}) {
    EXPECT_EQ(client.Ask(command), "error busy: waiting for the port to come back") << command;
  }
  VirtualPort back;
  ASSERT_EQ(symlink(back.slave_path().c_str(), link.c_str()), 0) << std::strerror(errno);
  ASSERT_TRUE(WaitUntil(
      [&] { return client.Ask("status").value_or("").starts_with("ok pass 1 line 1 port open"); }));
  back.Settle(milliseconds(200));
  EXPECT_EQ(back.Received(), "") << "a command refused went out on the return";
  EXPECT_EQ(client.Ask("next"), "ok sent pass 1 line 2");
  EXPECT_EQ(client.Ask("stop"), "ok stop");
  EXPECT_EQ(varn->Exit(), 0);
  back.Settle();
  EXPECT_EQ(back.Received(), " two\r");
}

}  // namespace
}  // namespace varn
