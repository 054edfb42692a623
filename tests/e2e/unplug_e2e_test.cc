// The port going away under the real program, on a virtual port whose
// master side closes: the slave then polls POLLHUP and its writes fail
// with EIO, as an unplugged USB adapter's node does. Whatever the program
// was doing, it notices at once, closes the port and removes its lock file
// before the report, and ends with "Device unavailable".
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
#include <regex>
#include <string>
#include <thread>
#include <vector>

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
using std::chrono::steady_clock;

const std::string kReport = ReportLead("Device unavailable");

class UnplugTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VARN_REQUIRE_VIRTUAL_PORT();
    VARN_REQUIRE_LOCK_FOLDER();
  }

  // VARN on the terminal of a fresh 80 x 25 pane, at its first prompt.
  void StartInPane() {
    pane = std::make_unique<PaneTerminal>(80, 25);
    modes_found = pane->Modes();
    ASSERT_NO_FATAL_FAILURE(varn::StartInPane(varn, port, *pane, RunIn(dir, locks)));
  }

  bool HoldsThePort() const { return DescriptorOn(varn->pid(), port.slave_device()) >= 0; }

  ScratchDir dir;
  ScratchDir locks;
  VirtualPort port;
  std::unique_ptr<PaneTerminal> pane;
  std::string modes_found;
  std::unique_ptr<VarnProcess> varn;
};

// Where the program is when the port goes, and where its keys come from:
// the console, or a pipe (the program then waits in poll on its input, and
// the hangup ends that wait too; there is no key pause).
enum class Moment { kAtAPrompt, kAtAPromptAfterAMessage, kWaitingForRoomMidMessage };

struct UnplugCase {
  const char* name;
  Moment moment;
  bool redirected;
};

void PrintTo(const UnplugCase& c, std::ostream* out) { *out << c.name; }

class UnplugMomentTest : public UnplugTest, public ::testing::WithParamInterface<UnplugCase> {
 protected:
  // VARN with its keys from `keys` and its screen in the file "screen", at
  // its first prompt.
  void StartRedirectedAtThePrompt() {
    ASSERT_NO_FATAL_FAILURE(
        StartRedirected(varn, port, RunIn(dir, locks), &keys, dir.File("screen")));
    ASSERT_TRUE(WaitUntil([&] { return Screen().find(kPrompt) != std::string::npos; }));
  }

  // The keys of one message. From a pipe a key is a byte, and each message
  // drops one key typed ahead: two send it.
  void Press() {
    if (GetParam().redirected) {
      ASSERT_TRUE(keys.Type("xx"));
    } else {
      pane->tmux().SendKeys("x", true);
    }
  }

  std::string Screen() {
    if (GetParam().redirected) return dir.Read("screen");
    std::string text;
    for (const std::string& row : pane->tmux().Rows()) text += row + "\n";
    return text;
  }

  KeyPipe keys;
};

TEST_P(UnplugMomentTest, IsNoticedAtOnceThePortFreedAndTheFailureReported) {
  std::string message(30000, 'm');  // more than the pty holds
  for (std::size_t i = 0; i < message.size(); i += 100) message[i] = '0' + i / 100 % 10;
  dir.Write("msg.txt", "first\r\n" + message + "\r\n");
  const Moment moment = GetParam().moment;
  if (moment == Moment::kWaitingForRoomMidMessage) port.StopReadingAfter(500);
  if (GetParam().redirected) {
    ASSERT_NO_FATAL_FAILURE(StartRedirectedAtThePrompt());
  } else {
    ASSERT_NO_FATAL_FAILURE(StartInPane());
  }
  ASSERT_EQ(locks.Names(), std::vector<std::string>{"LCK..ttyS0"});
  ASSERT_TRUE(HoldsThePort());
  std::size_t expected_on_the_line = 0;
  if (moment != Moment::kAtAPrompt) {
    ASSERT_TRUE(WaitUntil([&] { return BlockedPolling(varn->pid()); }));
    ASSERT_NO_FATAL_FAILURE(Press());
    ASSERT_TRUE(port.WaitForReceived(7, seconds(5)));
    expected_on_the_line = 7;  // " first\r"
  }
  if (moment == Moment::kWaitingForRoomMidMessage) {
    ASSERT_TRUE(WaitUntil([&] { return BlockedPolling(varn->pid()); }));
    ASSERT_NO_FATAL_FAILURE(Press());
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
  ASSERT_TRUE(WaitUntil([&] { return Screen().find(kReport) != std::string::npos; }, seconds(2)))
      << "no report without a key";
  const auto reported = steady_clock::now();
  const std::string screen = Screen();
  const std::string report = screen.substr(screen.find(kReport));
  EXPECT_TRUE(std::regex_search(
      report, std::regex("^" + ReportLinePattern("Device unavailable") + "[\r\n]")))
      << report;
  if (!GetParam().redirected) {
    ASSERT_TRUE(pane->tmux().WaitForText(kAnyKeyText));
  }
  // Before the key pause ends: the node is free for a replugged device.
  EXPECT_FALSE(HoldsThePort());
  EXPECT_TRUE(locks.Names().empty());
  std::printf("unplug to report: %.1f ms\n",
              std::chrono::duration<double, std::milli>(reported - unplugged).count());
  if (!GetParam().redirected) {
    ASSERT_NO_FATAL_FAILURE(EndTheKeyPause(*pane, *varn));
  }
  EXPECT_EQ(varn->Exit(seconds(5)), 255);
  if (!GetParam().redirected) {
    EXPECT_EQ(pane->Modes(), modes_found);
  }
  EXPECT_EQ(port.Received(), (" first\r " + message + "\r").substr(0, expected_on_the_line));
}

const UnplugCase kUnplugCases[] = {
    {"AtAPrompt", Moment::kAtAPrompt, false},
    {"AtAPromptAfterAMessage", Moment::kAtAPromptAfterAMessage, false},
    {"WaitingForRoomMidMessage", Moment::kWaitingForRoomMidMessage, false},
    {"AtAPromptWithRedirectedKeys", Moment::kAtAPrompt, true},
    {"WaitingForRoomMidMessageWithRedirectedKeys", Moment::kWaitingForRoomMidMessage, true},
};

INSTANTIATE_TEST_SUITE_P(Moments, UnplugMomentTest, ::testing::ValuesIn(kUnplugCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varn
