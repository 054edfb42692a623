// The port going away under the real program, on a virtual port whose
// master side closes: the slave then polls POLLHUP and its writes fail
// with EIO, as an unplugged USB adapter's node does. Whatever the program
// was doing, it notices at once, closes the port and removes its lock file
// before the report, and ends with "Device unavailable".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "e2e.h"
#include "pane_terminal.h"
#include "proc_probe.h"
#include "tmux.h"
#include "tools/vport/virtual_port.h"
#include "varn_process.h"

namespace varn {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

constexpr char kBanner[] = "Opening File <MSG.TXT>";
constexpr char kLastPrompt[] = "<ESC> to Exit";
constexpr char kFinalPause[] = "Hit any key to return to system";
constexpr char kReport[] = "Device unavailable in module VARN     at address ";

bool MachineHasLockFolder() {
  return access("/run/lock", F_OK) == 0 || access("/var/lock", F_OK) == 0;
}

class UnplugTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VARN_REQUIRE_VIRTUAL_PORT();
    if (!MachineHasLockFolder()) GTEST_SKIP() << "this machine has neither /run/lock nor /var/lock";
  }

  RunOptions Options() {
    RunOptions options;
    options.cwd = dir.path();
    options.lock_dir = locks.path();
    return options;
  }

  // VARN on the terminal of a fresh 80 x 25 pane, at its first prompt.
  void StartInPane(const std::vector<std::string>& args = {}) {
    pane = std::make_unique<PaneTerminal>(80, 25);
    modes_found = pane->Modes();
    RunOptions options = Options();
    options.stdin_fd = options.stdout_fd = options.stderr_fd = pane->fd();
    options.env = TerminalEnvironment();
    varn = std::make_unique<VarnProcess>(port, options, std::vector<std::string>{}, args);
    ASSERT_TRUE(varn->started()) << varn->error();
    ASSERT_TRUE(pane->tmux().WaitForText(kLastPrompt));
  }

  bool HoldsThePort() const { return DescriptorOn(varn->pid(), port.slave_device()) >= 0; }

  ScratchDir dir;
  ScratchDir locks;
  VirtualPort port;
  std::unique_ptr<PaneTerminal> pane;
  std::string modes_found;
  std::unique_ptr<VarnProcess> varn;
};

// Where the program is when the port goes.
enum class Moment { kAtAPrompt, kAtAPromptAfterAMessage, kWaitingForRoomMidMessage };

struct UnplugCase {
  const char* name;
  Moment moment;
};

void PrintTo(const UnplugCase& c, std::ostream* out) { *out << c.name; }

class UnplugMomentTest : public UnplugTest, public ::testing::WithParamInterface<UnplugCase> {};

TEST_P(UnplugMomentTest, IsNoticedAtOnceThePortFreedAndTheFailureReported) {
  std::string message(30000, 'm');  // more than the pty holds
  for (std::size_t i = 0; i < message.size(); i += 100) message[i] = '0' + i / 100 % 10;
  dir.Write("msg.txt", "first\r\n" + message + "\r\n");
  const Moment moment = GetParam().moment;
  if (moment == Moment::kWaitingForRoomMidMessage) port.StopReadingAfter(500);
  ASSERT_NO_FATAL_FAILURE(StartInPane());
  ASSERT_EQ(locks.Names(), std::vector<std::string>{"LCK..ttyS0"});
  ASSERT_TRUE(HoldsThePort());
  std::size_t expected_on_the_line = 0;
  if (moment != Moment::kAtAPrompt) {
    pane->tmux().SendKeys("x", true);
    ASSERT_TRUE(port.WaitForReceived(7, seconds(5)));
    expected_on_the_line = 7;  // " first\r"
  }
  if (moment == Moment::kWaitingForRoomMidMessage) {
    pane->tmux().SendKeys("x", true);
    ASSERT_TRUE(port.WaitForReceived(500, seconds(5)));
    ASSERT_TRUE(WaitUntil([&] {
      return WaitingToWrite(varn->pid(), DescriptorOn(varn->pid(), port.slave_device()));
    }));
    expected_on_the_line = 500;
  } else {
    ASSERT_TRUE(WaitUntil([&] { return BlockedPolling(varn->pid()); }));
  }

  port.CloseMaster();
  const auto unplugged = steady_clock::now();
  ASSERT_TRUE(pane->tmux().WaitForText(kReport, seconds(3))) << "no report without a key";
  const auto reported = steady_clock::now();
  ASSERT_TRUE(pane->tmux().WaitForText(kFinalPause));
  // Before the key pause ends: the node is free for a replugged device.
  EXPECT_FALSE(HoldsThePort());
  EXPECT_TRUE(locks.Names().empty());
  std::printf("unplug to report: %.1f ms\n",
              std::chrono::duration<double, std::milli>(reported - unplugged).count());
  ASSERT_TRUE(WaitUntil([&] { return BlockedPolling(varn->pid()); }));
  pane->tmux().SendKeys("Enter");
  EXPECT_EQ(varn->Exit(), 255);
  EXPECT_EQ(pane->Modes(), modes_found);
  EXPECT_EQ(port.Received().size(), expected_on_the_line);
}

const UnplugCase kUnplugCases[] = {
    {"AtAPrompt", Moment::kAtAPrompt},
    {"AtAPromptAfterAMessage", Moment::kAtAPromptAfterAMessage},
    {"WaitingForRoomMidMessage", Moment::kWaitingForRoomMidMessage},
};

INSTANTIATE_TEST_SUITE_P(Moments, UnplugMomentTest, ::testing::ValuesIn(kUnplugCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Keys from a pipe: the program waits in poll on its input, and the port's
// hangup ends that wait too (no key pause: the input is not the console).
TEST_F(UnplugTest, RedirectedInputAtAPromptEndsWithoutAKey) {
  dir.Write("msg.txt", "first\r\n");
  KeyPipe keys;
  RunOptions options = Options();
  const int screen =
      open(dir.File("screen").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(screen, 0);
  options.stdin_fd = keys.read_end();
  options.stdout_fd = screen;
  varn = std::make_unique<VarnProcess>(port, options);
  close(screen);
  keys.CloseReadEnd();
  ASSERT_TRUE(varn->started()) << varn->error();
  ASSERT_TRUE(WaitUntil([&] { return dir.Read("screen").find(kLastPrompt) != std::string::npos; }));
  ASSERT_TRUE(WaitUntil([&] { return BlockedPolling(varn->pid()); }));
  port.CloseMaster();
  EXPECT_EQ(varn->Exit(seconds(3)), 255);
  EXPECT_NE(dir.Read("screen").find(kReport), std::string::npos);
  EXPECT_TRUE(locks.Names().empty());
}

}  // namespace
}  // namespace varn
