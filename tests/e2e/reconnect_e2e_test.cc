// --reconnect end to end: the real program on a board that is unplugged
// and plugged back, through its by-id link, as udev shows a USB adapter.
// While the board is away it waits without CPU, dropping keys; back, it
// sends again whole what the loss cut and goes on; the log says when the
// port went and came; ESC and the termination signals end the wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "devices/ending/error_messages.h"
#include "e2e.h"
#include "launcher.h"
#include "mock_sign.h"
#include "pane_terminal.h"
#include "proc_probe.h"
#include "reports.h"
#include "tools/vport/virtual_port.h"
#include "varn_process.h"

namespace varn {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

constexpr char kById[] = "/dev/serial/by-id/usb-Test_Board_0001-if00";
constexpr char kWaiting[] =
    "Waiting for /dev/serial/by-id/usb-Test_Board_0001-if00 to come back; ESC ends";

// The program on a board that is unplugged and plugged back: the by-id link
// leads to the board's pty; an unplug removes the link (and, as with the
// last USB adapter, the by-id folder) and hangs the pty up; a replug makes
// a new pty and the link to it, as udev would.
class ReconnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VARN_REQUIRE_VIRTUAL_PORT();
    VARN_REQUIRE_LOCK_FOLDER();
  }

  std::string InNamespace(const std::string& path) const {
    return "/proc/" + std::to_string(varn->pid()) + "/root" + path;
  }

  void StartOnTheBoard(const std::string& file, bool plugged = true,
                       const std::string& screen_wait = kPrompt,
                       std::vector<std::string> args = {}) {
    dir.Write("msg.txt", file);
    pane = std::make_unique<PaneTerminal>(80, 25);
    args.insert(args.end(), {"--reconnect", "--port", kById, "--log", dir.File("log")});
    ASSERT_NO_FATAL_FAILURE(
        StartInPane(varn, port, *pane, OnTheBoard(plugged), args, {}, screen_wait));
  }

  // The board's pty is reached by its link, there (plugged) or not yet.
  RunOptions OnTheBoard(bool plugged = true) const {
    RunOptions options = RunIn(dir, locks);
    options.bind_paths = {"/dev/ttyV9"};
    if (plugged)
      options.links = {{kById, port.slave_path()}};
    else
      options.links = {{"/dev/serial/by-path/unused", "/dev/null"}};
    return options;
  }

  void Unplug(VirtualPort& board, bool folder_goes) {
    ASSERT_EQ(unlink(InNamespace(kById).c_str()), 0) << std::strerror(errno);
    if (folder_goes) {
      ASSERT_EQ(rmdir(InNamespace("/dev/serial/by-id").c_str()), 0) << std::strerror(errno);
    }
    board.CloseMaster();
  }

  void Plug(const VirtualPort& board) {
    mkdir(InNamespace("/dev/serial/by-id").c_str(), 0755);
    ASSERT_EQ(symlink(board.slave_path().c_str(), InNamespace(kById).c_str()), 0)
        << std::strerror(errno);
    plugged_at = steady_clock::now();
  }

  // A key starts the message on a port that stops taking bytes after 500
  // (StopReadingAfter); it is unplugged while the program waits to write.
  void UnplugMidSend() {
    pane->tmux().SendKeys("x", true);
    ASSERT_TRUE(port.WaitForReceived(500, seconds(5)));
    ASSERT_TRUE(WaitUntil([&] {
      return WaitingToWrite(varn->pid(), DescriptorOn(varn->pid(), port.slave_device()));
    }));
    ASSERT_NO_FATAL_FAILURE(Unplug(port, /*folder_goes=*/false));
    ASSERT_TRUE(pane->tmux().WaitForText(kWaiting, seconds(3)));
  }

  // ESC, then the key that ends the key pause once the program waits for
  // it; the program ends with status 0.
  void EndWithEsc() {
    pane->tmux().SendKeys("Escape");
    ASSERT_NO_FATAL_FAILURE(EndTheKeyPause(*pane, *varn));
    EXPECT_EQ(varn->Exit(), 0);
  }

  // Whether the program holds `board` open.
  bool Holds(const VirtualPort& board) const {
    return DescriptorOn(varn->pid(), board.slave_device()) >= 0;
  }

  // The kinds of the log's lines after the start and open lines: "sent pass 1 line 1",
  // "lost port ...", without their times.
  std::vector<std::string> LogKinds() const {
    std::vector<std::string> kinds;
    const std::string log = dir.Read("log");
    for (std::size_t at = 0; at < log.size();) {
      std::size_t end = log.find('\n', at);
      if (end == std::string::npos) end = log.size();
      const std::string line = log.substr(at, end - at);
      const std::size_t space = line.find(' ');
      std::string kind = line.substr(space + 1);
      if (kind.rfind("sent ", 0) == 0) kind = kind.substr(0, kind.find(" bytes"));
      if (kind.rfind("start ", 0) != 0 && kind.rfind("open ", 0) != 0 &&
          kind.rfind("exit ", 0) != 0) {
        kinds.push_back(kind);
      }
      at = end + 1;
    }
    return kinds;
  }

  ScratchDir dir;
  ScratchDir locks;
  VirtualPort port;
  std::unique_ptr<PaneTerminal> pane;
  std::unique_ptr<VarnProcess> varn;
  steady_clock::time_point plugged_at;
};

TEST_F(ReconnectTest, AtAPromptWaitsWithoutCpuForTheBoardAndGoesOn) {
  ASSERT_NO_FATAL_FAILURE(StartOnTheBoard("first\r\nsecond\r\n"));
  pane->tmux().SendKeys("x", true);
  ASSERT_TRUE(port.WaitForReceived(7, seconds(5)));
  ASSERT_TRUE(WaitUntil([&] { return BlockedPolling(varn->pid()); }));
  // Longer than the message takes at 9600 baud: it has all gone out.
  std::this_thread::sleep_for(milliseconds(50));

  ASSERT_NO_FATAL_FAILURE(Unplug(port, /*folder_goes=*/true));
  ASSERT_TRUE(pane->tmux().WaitForText(kWaiting, seconds(3)));
  EXPECT_FALSE(Holds(port));
  EXPECT_TRUE(locks.Names().empty());
  // Keys while it waits are dropped: no burst of messages when it is back.
  pane->tmux().SendKeys("yy", true);
  ASSERT_TRUE(WaitUntil([&] { return pane->KeysWaiting() == 0 && BlockedPolling(varn->pid()); }));
  const long cpu_used = CpuTicksDuring(varn->pid(), seconds(1));
  std::printf("CPU while waiting: %ld ticks in 1 s\n", cpu_used);
  EXPECT_LE(cpu_used, 10) << "it spins while it waits";  // a spin takes about 100

  VirtualPort board;
  ASSERT_NO_FATAL_FAILURE(Plug(board));
  ASSERT_TRUE(WaitUntil([&] { return Holds(board); }));
  std::printf("replug to reopen: %.1f ms\n",
              std::chrono::duration<double, std::milli>(steady_clock::now() - plugged_at).count());
  EXPECT_EQ(locks.Names().size(), 1u);
  board.Settle(milliseconds(200));
  EXPECT_EQ(board.Received(), "") << "a message that had gone out was sent again";
  pane->tmux().SendKeys("x", true);
  ASSERT_TRUE(board.WaitForReceived(8, seconds(5)));
  EXPECT_EQ(board.Received(), " second\r");
  EXPECT_EQ(port.Received(), " first\r");
  ASSERT_NO_FATAL_FAILURE(EndWithEsc());
  EXPECT_EQ(LogKinds(),
            (std::vector<std::string>{"sent pass 1 line 1", std::string("lost port ") + kById,
                                      std::string("back port ") + kById, "sent pass 1 line 2"}));
}

TEST_F(ReconnectTest, MidMessageSendsTheCutMessageAgainWholeThenGoesOn) {
  std::string message;
  for (int i = 0; i < 30000; ++i) message += static_cast<char>('a' + i % 26);
  port.StopReadingAfter(500);
  ASSERT_NO_FATAL_FAILURE(StartOnTheBoard("; a comment\r\n" + message + "\r\nnext\r\n"));
  ASSERT_NO_FATAL_FAILURE(UnplugMidSend());
  EXPECT_EQ(port.Received(), (" " + message).substr(0, 500));

  VirtualPort board;
  ASSERT_NO_FATAL_FAILURE(Plug(board));
  ASSERT_TRUE(board.WaitForReceived(message.size() + 2, seconds(10)));
  board.Settle(milliseconds(200));
  EXPECT_EQ(board.Received(), " " + message + "\r");
  pane->tmux().SendKeys("x", true);
  ASSERT_TRUE(board.WaitForReceived(message.size() + 2 + 6, seconds(5)));
  EXPECT_EQ(board.Received(), " " + message + "\r next\r");
  ASSERT_NO_FATAL_FAILURE(EndWithEsc());
  EXPECT_EQ(LogKinds(),
            (std::vector<std::string>{std::string("lost port ") + kById + " cut pass 1 line 2",
                                      std::string("back port ") + kById, "sent pass 1 line 2",
                                      "sent pass 1 line 3"}));
}

// A profile's frame cut short goes out again whole, its preamble too.
TEST_F(ReconnectTest, MidFrameTheWholeFrameGoesAgainPreambleIncluded) {
  std::string message;
  for (int i = 0; i < 30000; ++i) message += static_cast<char>('a' + i % 26);
  unsigned sum = 0x02 + 'A' + 'A' + 0x03;  // STX through ETX
  for (const char c : message) sum += static_cast<unsigned char>(c);
  char check[5];
  std::snprintf(check, sizeof check, "%04X", sum & 0xFFFF);
  const std::string frame = std::string(
                                "\0\0\0\0\0\x01Z00\x02"
                                "AA",
                                12) +
                            message + "\x03" + check + "\x04";
  port.StopReadingAfter(500);
  ASSERT_NO_FATAL_FAILURE(
      StartOnTheBoard(message + "\r\nnext\r\n", true, kPrompt, {"--profile", "alpha"}));
  ASSERT_NO_FATAL_FAILURE(UnplugMidSend());
  EXPECT_EQ(port.Received(), frame.substr(0, 500));

  VirtualPort board;
  ASSERT_NO_FATAL_FAILURE(Plug(board));
  ASSERT_TRUE(board.WaitForReceived(frame.size(), seconds(10)));
  board.Settle(milliseconds(200));
  EXPECT_EQ(board.Received(), frame);
  ASSERT_NO_FATAL_FAILURE(EndWithEsc());
}

// Keys from a pipe: the wait for the board also ends when its link comes
// back, though no key comes; bytes typed meanwhile are dropped.
TEST_F(ReconnectTest, WithRedirectedKeysWaitsAndGoesOn) {
  dir.Write("msg.txt", "first\r\nsecond\r\n");
  KeyPipe keys;
  ASSERT_NO_FATAL_FAILURE(StartRedirected(varn, port, OnTheBoard(), &keys, dir.File("screen"),
                                          {"--reconnect", "-p", kById}));
  ASSERT_TRUE(keys.Type("xx"));
  ASSERT_TRUE(port.WaitForReceived(7, seconds(5)));
  ASSERT_TRUE(WaitUntil([&] { return BlockedPolling(varn->pid()); }));
  std::this_thread::sleep_for(milliseconds(50));
  ASSERT_NO_FATAL_FAILURE(Unplug(port, /*folder_goes=*/true));
  ASSERT_TRUE(WaitUntil([&] { return dir.Read("screen").find(kWaiting) != std::string::npos; }));
  ASSERT_TRUE(keys.Type("yy"));
  ASSERT_TRUE(WaitUntil([&] { return keys.Unread() == 0 && BlockedPolling(varn->pid()); }));
  EXPECT_LE(CpuTicksDuring(varn->pid(), milliseconds(500)), 5) << "it spins while it waits";
  VirtualPort board;
  ASSERT_NO_FATAL_FAILURE(Plug(board));
  ASSERT_TRUE(WaitUntil([&] { return Holds(board); }));
  board.Settle(milliseconds(100));
  EXPECT_EQ(board.Received(), "");
  ASSERT_TRUE(keys.Type("xx"));
  ASSERT_TRUE(board.WaitForReceived(8, seconds(5)));
  EXPECT_EQ(board.Received(), " second\r");
  keys.End();
  EXPECT_EQ(varn->Exit(), 0);
}

// Handed over whole but not yet carried by a slow line (50 baud: 12 s, long
// enough for the unplug to come well within it on a loaded machine) when
// the board goes: sent again whole once it is back.
TEST_F(ReconnectTest, AMessageStillOnTheLineWhenThePortGoesIsSentAgainWhole) {
  const std::string message(58, 's');
  ASSERT_NO_FATAL_FAILURE(StartOnTheBoard(message + "\r\n", true, kPrompt, {"--line", "50"}));
  pane->tmux().SendKeys("x", true);
  ASSERT_TRUE(port.WaitForReceived(60, seconds(5)));
  ASSERT_NO_FATAL_FAILURE(Unplug(port, /*folder_goes=*/false));
  ASSERT_TRUE(pane->tmux().WaitForText(kWaiting, seconds(3)));
  VirtualPort board;
  ASSERT_NO_FATAL_FAILURE(Plug(board));
  ASSERT_TRUE(board.WaitForReceived(60, seconds(5)));
  board.Settle(milliseconds(100));
  EXPECT_EQ(board.Received(), " " + message + "\r");
  EXPECT_EQ(LogKinds(),
            (std::vector<std::string>{"sent pass 1 line 1",
                                      std::string("lost port ") + kById + " cut pass 1 line 1",
                                      std::string("back port ") + kById, "sent pass 1 line 1"}));
  ASSERT_EQ(kill(varn->pid(), SIGTERM), 0);
  EXPECT_EQ(varn->Exit(), 143);
}

// A frame still on the line when the port goes, while the program waits for
// the sign's answer, goes again whole once the port is back; taken then, it
// is not sent once more as a further try, even when the port came back
// after the first wait would have ended.
TEST_F(ReconnectTest, AFrameTakenAfterThePortCameBackIsNotTriedAgain) {
  const std::string message(58, 's');
  dir.Write("acked.profile", "frame = \\x20{text}\\r\nack = ACK\nanswer-within = 300\ntries = 3\n");
  ASSERT_NO_FATAL_FAILURE(StartOnTheBoard(message + "\r\n", true, kPrompt,
                                          {"--line", "1200", "--profile", "acked.profile"}));
  pane->tmux().SendKeys("x", true);
  ASSERT_TRUE(port.WaitForReceived(60, seconds(5)));
  ASSERT_TRUE(WaitUntil([&] { return BlockedPolling(varn->pid()); }));  // in the answer's wait
  ASSERT_NO_FATAL_FAILURE(Unplug(port, /*folder_goes=*/false));
  ASSERT_TRUE(pane->tmux().WaitForText(kWaiting, seconds(3)));
  MockSign sign{MockSign::Framing::kClassic, "ACK", "NACK"};
  VirtualPort board{[&sign](std::string_view bytes, std::int64_t) { sign.Take(bytes); }};
  sign.set_send([&board](std::string_view bytes) { board.Send(bytes); });
  std::this_thread::sleep_for(seconds(1));  // past the end of the first wait (0.8 s)
  ASSERT_NO_FATAL_FAILURE(Plug(board));
  ASSERT_TRUE(sign.WaitForFrames(1, seconds(5)));
  board.Settle(milliseconds(700));  // past the wait a further try would follow
  EXPECT_EQ(board.Received(), " " + message + "\r");
  EXPECT_EQ(dir.Read("log").find(" untaken "), std::string::npos) << dir.Read("log");
  ASSERT_EQ(kill(varn->pid(), SIGTERM), 0);
  EXPECT_EQ(varn->Exit(), 143);
}

// While it waits, ESC ends the program with the stop report and the
// termination signals at once.
struct WaitEnd {
  const char* name;
  int signal_number;  // 0: ESC
  int status;
};

void PrintTo(const WaitEnd& c, std::ostream* out) { *out << c.name; }

class ReconnectEndTest : public ReconnectTest, public ::testing::WithParamInterface<WaitEnd> {};

TEST_P(ReconnectEndTest, EndsTheWait) {
  const WaitEnd& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartOnTheBoard("first\r\n"));
  ASSERT_NO_FATAL_FAILURE(Unplug(port, false));
  ASSERT_TRUE(pane->tmux().WaitForText(kWaiting, seconds(3)));
  ASSERT_TRUE(WaitUntil([&] { return BlockedPolling(varn->pid()); }));
  if (c.signal_number == 0) {
    pane->tmux().SendKeys("Escape");
    ASSERT_TRUE(pane->tmux().WaitForText(ReportLead(kStopText)));
    ASSERT_NO_FATAL_FAILURE(EndTheKeyPause(*pane, *varn));
  } else {
    ASSERT_EQ(kill(varn->pid(), c.signal_number), 0);
  }
  EXPECT_EQ(varn->Exit(seconds(3)), c.status);
  EXPECT_TRUE(locks.Names().empty());
}

INSTANTIATE_TEST_SUITE_P(Ends, ReconnectEndTest,
                         ::testing::Values(WaitEnd{"Esc", 0, 0}, WaitEnd{"Sigterm", SIGTERM, 143},
                                           WaitEnd{"Sighup", SIGHUP, 129}),
                         [](const auto& info) { return std::string(info.param.name); });

// The milliseconds since midnight of a log line's time, and its text after
// the time.
std::pair<long, std::string> TimedLine(const std::string& line) {
  int hours = 0, minutes = 0, seconds = 0, milliseconds = 0;
  std::sscanf(line.c_str(), "%*d-%*d-%*dT%d:%d:%d.%d", &hours, &minutes, &seconds, &milliseconds);
  const std::size_t space = line.find(' ');
  return {((hours * 60L + minutes) * 60 + seconds) * 1000 + milliseconds,
          space == std::string::npos ? "" : line.substr(space + 1)};
}

std::vector<std::pair<long, std::string>> TimedLines(const std::string& log) {
  std::vector<std::pair<long, std::string>> lines;
  for (std::size_t at = 0; at < log.size();) {
    const std::size_t end = std::min(log.find('\n', at), log.size());
    lines.push_back(TimedLine(log.substr(at, end - at)));
    at = end + 1;
  }
  return lines;
}

// The start line is written as the program starts and names the port asked
// for; the open line, when the port came; with the wait ended first, none.
TEST_F(ReconnectTest, TheLogTellsWhenTheProgramStartedAndWhenThePortCame) {
  const std::string start =
      "start varn " VARN_PROJECT_VERSION " port " + std::string(kById) + " line 9600,n,8,1";
  for (const bool comes : {true, false}) {
    SCOPED_TRACE(comes ? "the port comes" : "ended while waiting");
    std::remove(dir.File("log").c_str());
    ASSERT_NO_FATAL_FAILURE(StartOnTheBoard("first\r\n", /*plugged=*/false, kWaiting));
    std::this_thread::sleep_for(milliseconds(400));
    if (comes) {
      ASSERT_NO_FATAL_FAILURE(Plug(port));
      ASSERT_TRUE(pane->tmux().WaitForText(kPrompt));
    }
    ASSERT_EQ(kill(varn->pid(), SIGTERM), 0);
    EXPECT_EQ(varn->Exit(seconds(5)), 143);
    const auto lines = TimedLines(dir.Read("log"));
    ASSERT_EQ(lines.size(), comes ? 3u : 2u) << dir.Read("log");
    EXPECT_EQ(lines[0].second, start);
    if (comes) {
      EXPECT_EQ(lines[1].second, "open port " + std::string(kById));
      EXPECT_GE(lines[1].first - lines[0].first, 300) << "the start line waited for the port";
    }
    EXPECT_EQ(lines.back().second, "exit 143 signal SIGTERM");
    EXPECT_GE(lines.back().first - lines[0].first, 300) << "the start line waited for the end";
  }
}

// A hangup that leaves the node (and, a pty's other side still open, the
// tty with the exclusive-use flag the program set): the program takes the
// port again, and the listing, run meanwhile, names it as the holder.
TEST_F(ReconnectTest, AHangupThatLeavesTheNodeIsTakenAgain) {
  ASSERT_NO_FATAL_FAILURE(StartOnTheBoard("first\r\nsecond\r\n"));
  pane->tmux().SendKeys("x", true);
  ASSERT_TRUE(port.WaitForReceived(OnTheLine("first").size(), seconds(5)));
  ASSERT_TRUE(WaitUntil([&] { return BlockedPolling(varn->pid()); }));
  std::this_thread::sleep_for(milliseconds(50));  // the message has left

  // Root opens a tty whatever its flag says.
  const int other = open(port.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(other, 0) << std::strerror(errno);
  const steady_clock::time_point hung_up = steady_clock::now();
  ASSERT_EQ(ioctl(other, TIOCVHANGUP), 0) << std::strerror(errno);
  close(other);
  EXPECT_TRUE(WaitUntil([&] {
    const std::vector<std::string> kinds = LogKinds();
    return kinds.size() == 3 && kinds[2] == "back port " + std::string(kById);
  })) << dir.Read("log");
  std::printf("back %lld ms after the hangup\n",
              static_cast<long long>(
                  std::chrono::duration_cast<milliseconds>(steady_clock::now() - hung_up).count()));
  EXPECT_EQ(LogKinds(),
            (std::vector<std::string>{"sent pass 1 line 1", "lost port " + std::string(kById),
                                      "back port " + std::string(kById)}));

  // The listing, on the same port.
  RunOptions options = RunIn(dir, locks);
  options.bind_paths = {"/dev/ttyV9"};
  std::unique_ptr<VarnProcess> listing;
  ASSERT_NO_FATAL_FAILURE(StartRedirected(listing, port, options, nullptr, dir.File("listing"),
                                          {"--list-ports", "--port", "/dev/ttyV9"}));
  listing->Exit();
  EXPECT_EQ(dir.Read("listing").find("usable"), std::string::npos) << dir.Read("listing");
  EXPECT_NE(dir.Read("listing").find("PID " + std::to_string(varn->pid())), std::string::npos)
      << dir.Read("listing");

  pane->tmux().SendKeys("x", true);
  EXPECT_TRUE(
      port.WaitForReceived(OnTheLine("first").size() + OnTheLine("second").size(), seconds(5)));
  EXPECT_EQ(port.Received(), OnTheLine("first") + OnTheLine("second"));
  ASSERT_NO_FATAL_FAILURE(EndWithEsc());
}

// A path that stays but cannot be taken at once (another program's lock
// file, made while the program was stopped) is looked at again: no change
// of its folder will come to say that it is free.
TEST_F(ReconnectTest, APortThatStaysButIsHeldIsLookedAtAgain) {
  ASSERT_NO_FATAL_FAILURE(StartOnTheBoard("first\r\nsecond\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return BlockedPolling(varn->pid()); }));
  const std::vector<std::string> names = locks.Names();
  ASSERT_EQ(names.size(), 1u);
  const std::string lock_file = locks.File(names[0]);

  ASSERT_EQ(kill(varn->pid(), SIGSTOP), 0);
  const int other = open(port.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(other, 0) << std::strerror(errno);
  ASSERT_EQ(ioctl(other, TIOCVHANGUP), 0) << std::strerror(errno);
  close(other);
  // The lock file is this test's now, as if another program had taken the
  // port the moment the program let it go.
  char pid[16];
  std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(getpid()));
  locks.Write(names[0], pid);
  ASSERT_EQ(kill(varn->pid(), SIGCONT), 0);
  ASSERT_TRUE(pane->tmux().WaitForText(kWaiting, seconds(3)));
  ASSERT_TRUE(WaitUntil([&] { return BlockedPolling(varn->pid()); }));
  EXPECT_FALSE(Holds(port));

  ASSERT_EQ(std::remove(lock_file.c_str()), 0);
  const steady_clock::time_point freed = steady_clock::now();
  EXPECT_TRUE(WaitUntil([&] { return Holds(port); }, seconds(10)))
      << "the port freed was not looked at again";
  std::printf("taken %lld ms after it was freed\n",
              static_cast<long long>(
                  std::chrono::duration_cast<milliseconds>(steady_clock::now() - freed).count()));
  EXPECT_TRUE(WaitUntil([&] { return LogKinds().size() == 2; })) << dir.Read("log");
  pane->tmux().SendKeys("x", true);
  EXPECT_TRUE(port.WaitForReceived(OnTheLine("first").size(), seconds(5)));
  ASSERT_NO_FATAL_FAILURE(EndWithEsc());
}

TEST_F(ReconnectTest, APortNotThereAtTheStartIsWaitedFor) {
  ASSERT_NO_FATAL_FAILURE(StartOnTheBoard("first\r\n", /*plugged=*/false, kWaiting));
  ASSERT_TRUE(WaitUntil([&] { return BlockedPolling(varn->pid()); }));
  EXPECT_LE(CpuTicksDuring(varn->pid(), milliseconds(500)), 5) << "it spins while it waits";
  ASSERT_NO_FATAL_FAILURE(Plug(port));
  ASSERT_TRUE(pane->tmux().WaitForText(kPrompt));
  pane->tmux().SendKeys("x", true);
  ASSERT_TRUE(port.WaitForReceived(7, seconds(5)));
  EXPECT_EQ(port.Received(), " first\r");
  ASSERT_NO_FATAL_FAILURE(EndWithEsc());
}

}  // namespace
}  // namespace varn
