// --keys-from end to end on a path with no input device behind it (this
// machine gives the tests none; tests/vm drives a real USB keyboard): the
// program starts and waits for the device, its first prompt says so, the
// console's keys send as ever, and a file that appears at the path, being
// no input device, leaves it waiting, asleep. With no terminal at all the
// end of standard input does not end it; a signal does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e.h"
#include "launcher.h"
#include "pane_terminal.h"
#include "proc_probe.h"
#include "tools/vport/virtual_port.h"
#include "varn_process.h"

namespace varn {
namespace {

using std::chrono::seconds;

TEST(InputE2eTest, ADeviceNotThereIsWaitedForWhileTheConsoleKeysAct) {
  VARN_REQUIRE_VIRTUAL_PORT();
  ScratchDir dir;
  VirtualPort port;
  dir.Write("msg.txt", "one\r\ntwo\r\n");
  // Its folder is not there either: the nearest one that is stands in.
  const std::string device = dir.File("by-id/usb-Clicker-event-kbd");
  PaneTerminal pane(80, 25);
  std::unique_ptr<VarnProcess> varn;
  ASSERT_NO_FATAL_FAILURE(StartInPane(varn, port, pane, RunIn(dir), {"--keys-from", device}, {},
                                      "Waiting for keys from"));
  ASSERT_NO_FATAL_FAILURE(PressWhenWaiting(pane, *varn, "x", true));
  ASSERT_TRUE(port.WaitForReceived(5, seconds(5)));
  ASSERT_EQ(mkdir(dir.File("by-id").c_str(), 0755), 0);
  dir.Write("by-id/usb-Clicker-event-kbd", "");
  ASSERT_NO_FATAL_FAILURE(PressWhenWaiting(pane, *varn, "x", true));
  ASSERT_TRUE(port.WaitForReceived(10, seconds(5)));
  ASSERT_NO_FATAL_FAILURE(PressWhenWaiting(pane, *varn, "Escape"));
  ASSERT_NO_FATAL_FAILURE(EndTheKeyPause(pane, *varn));
  for (const std::string& row : pane.tmux().Rows()) {
    EXPECT_EQ(row.find("are back"), std::string::npos) << row;
  }
  EXPECT_EQ(varn->Exit(), 0);
  port.Settle();
  EXPECT_EQ(port.Received(), " one\r two\r");
}

TEST(InputE2eTest, WithNoTerminalTheEndOfStandardInputDoesNotEndIt) {
  VARN_REQUIRE_VIRTUAL_PORT();
  ScratchDir dir, out;
  VirtualPort port;
  dir.Write("msg.txt", "one\r\n");
  // Two devices (a pedal's keys may come on two event nodes), each waited for.
  const OutputFile screen(out, "screen");
  RunOptions options = RunIn(dir);
  options.stdout_fd = options.stderr_fd = screen.fd();
  std::unique_ptr<VarnProcess> varn;
  ASSERT_NO_FATAL_FAILURE(StartRedirected(varn, port, options, nullptr, "",
                                          {"--keys-from", dir.File("usb-Pedal-event-kbd"),
                                           "--keys-from", dir.File("usb-Pedal-if01-event-kbd")}));
  ASSERT_TRUE(WaitUntil([&] {
    const std::string screen = out.Read("screen");
    return screen.find("Waiting for keys from " + dir.File("usb-Pedal-event-kbd")) !=
               std::string::npos &&
           screen.find("Waiting for keys from " + dir.File("usb-Pedal-if01-event-kbd")) !=
               std::string::npos &&
           BlockedPolling(varn->pid());
  })) << out.Read("screen");
  EXPECT_FALSE(Ended(varn->pid())) << "the end of standard input ended it";
  ASSERT_EQ(kill(varn->pid(), SIGTERM), 0);
  EXPECT_EQ(varn->Exit(), 128 + SIGTERM);
  EXPECT_EQ(port.Received(), "");
}

}  // namespace
}  // namespace varn
