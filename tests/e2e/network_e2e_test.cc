// The real program with a port on the network: ser2net serves a virtual
// port, and VARN, inside the virtual port's namespace (where /dev/ttyS0 is
// a second virtual port that must stay silent), reaches it through
// rfc2217:// or socket:// on loopback. The bytes the device gets, the line
// ser2net sets, the failures and their reports.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "devices/network/telnet_session.h"
#include "e2e.h"
#include "network_servers.h"
#include "tools/vport/virtual_port.h"
#include "varn_process.h"

namespace varn {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::string OnTheLine(const std::string& message) { return " " + message + "\r"; }
std::string KeysFor(int messages) { return std::string(2 * messages, ' '); }

std::string Report(const char* error) {
  return std::string("\r\n") + error + " in module VARN     at address ";
}

class NetworkE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why_not;
    if (!VirtualPortsSupported(&why_not)) GTEST_SKIP() << why_not;
    if (Ser2net::Binary(&why_not).empty()) GTEST_SKIP() << why_not;
    ASSERT_TRUE(server.Start()) << server.Log();
  }

  // Starts VARN on `port_url` with `more` arguments, its input a key pipe,
  // its output the file "screen", its errors "errors".
  void Start(const std::string& port_url, std::vector<std::string> more = {},
             std::vector<std::string> run_as = {}) {
    const int screen =
        open(dir.File("screen").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int errors =
        open(dir.File("errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    RunOptions options;
    options.cwd = dir.path();
    options.stdin_fd = keys->read_end();
    options.stdout_fd = screen;
    options.stderr_fd = errors;
    std::vector<std::string> args = {"--port", port_url};
    args.insert(args.end(), more.begin(), more.end());
    varn = std::make_unique<VarnProcess>(console_port, options, run_as, args);
    close(screen);
    close(errors);
    keys->CloseReadEnd();
    ASSERT_TRUE(varn->started()) << varn->error();
  }

  int SendAll(const std::string& port_url, const std::string& file, int messages,
              std::vector<std::string> more = {}) {
    dir.Write("msg.txt", file);
    Start(port_url, more);
    EXPECT_TRUE(keys->Type(KeysFor(messages)));
    keys->End();
    return varn->Exit(seconds(60));
  }

  bool ScreenShows(const std::string& text, milliseconds timeout) {
    for (auto end = std::chrono::steady_clock::now() + timeout;
         std::chrono::steady_clock::now() < end;) {
      if (dir.Read("screen").find(text) != std::string::npos) return true;
      usleep(20'000);
    }
    return false;
  }

  ScratchDir dir;
  VirtualPort device;        // the device behind ser2net
  VirtualPort console_port;  // at /dev/ttyS0 in VARN's namespace: never written
  Ser2net server{device.slave_path()};
  std::unique_ptr<KeyPipe> keys = std::make_unique<KeyPipe>();
  std::unique_ptr<VarnProcess> varn;
};

TEST_F(NetworkE2eTest, BothKindsDeliverTheMessagesByteExact) {
  std::string high;
  for (int b = 128; b <= 254; ++b) high += static_cast<char>(b);
  const std::vector<std::string> messages = {
      "a\xff"
      "b\xff\xff",
      "lf\n\rcr inside", high, "plain"};
  std::string file, expected;
  for (const std::string& message : messages) {
    file += message + "\r\n";
    expected += OnTheLine(message);
  }
  for (const std::string& url : {server.Rfc2217Url(), server.RawUrl()}) {
    SCOPED_TRACE(url);
    device.Settle();
    const std::size_t before = device.Received().size();
    keys = std::make_unique<KeyPipe>();
    EXPECT_EQ(SendAll(url, file, static_cast<int>(messages.size())), 0) << dir.Read("errors");
    ASSERT_TRUE(device.WaitForReceived(before + expected.size(), seconds(5)));
    device.Settle();
    EXPECT_EQ(device.Received().substr(before), expected);
    // ser2net lets the port go once VARN has left; the next client waits for that.
    usleep(300'000);
  }
  EXPECT_EQ(console_port.Received(), "");
}

TEST_F(NetworkE2eTest, ALongLineArrivesWhole) {
  std::string line;
  for (int i = 0; i < 20'000; ++i) line += static_cast<char>(i % 94 + 33);
  // At 115200 baud the drain at the end waits about 2 s of line time.
  EXPECT_EQ(SendAll(server.Rfc2217Url(), line + "\r\n", 1, {"--line", "115200"}), 0)
      << dir.Read("errors");
  ASSERT_TRUE(device.WaitForReceived(line.size() + 2, seconds(10)));
  device.Settle();
  EXPECT_EQ(device.Received(), OnTheLine(line));
}

TEST_F(NetworkE2eTest, TheLineSettingsReachTheServer) {
  struct Case {
    const char* url_kind;
    std::vector<std::string> more;
    speed_t speed;     // on the device while VARN is connected
    std::string sent;  // what VARN sent, in part
  };
  using namespace telnet;
  auto sb = [](std::uint8_t command, std::string value) {
    std::string out = "\xff\xfa\x2c";
    out += static_cast<char>(command);
    return out + value + "\xff\xf0";
  };
  const Case cases[] = {
      {"rfc2217",
       {},
       B9600,
       sb(kSetBaudRate, std::string("\0\0\x25\x80", 4)) + sb(kSetDataSize, "\x08") +
           sb(kSetParity, "\x01") + sb(kSetStopSize, "\x01")},
      {"rfc2217",
       {"--line", "2400,e,7,2"},
       B2400,
       sb(kSetBaudRate, std::string("\0\0\x09\x60", 4)) + sb(kSetDataSize, "\x07") +
           sb(kSetParity, "\x03") + sb(kSetStopSize, "\x02")},
      // The negative control: over socket:// nothing is set, and the device
      // keeps the speed of ser2net's own configuration.
      {"socket", {"--line", "2400"}, B9600, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url_kind);
    RecordingProxy proxy(std::string(c.url_kind) == "socket" ? server.raw_port()
                                                             : server.rfc2217_port());
    dir.Write("msg.txt", "hello\r\n");
    keys = std::make_unique<KeyPipe>();
    Start(std::string(c.url_kind) + "://127.0.0.1:" + std::to_string(proxy.port()), c.more);
    ASSERT_TRUE(ScreenShows("Hit <ANY KEY>", seconds(10))) << dir.Read("errors");
    EXPECT_EQ(cfgetospeed(&static_cast<const termios&>(device.SlaveSettings())), c.speed);
    keys->End();
    EXPECT_EQ(varn->Exit(seconds(20)), 0);
    if (c.sent.empty()) {
      EXPECT_EQ(proxy.ClientSent(), "");
    } else {
      EXPECT_NE(proxy.ClientSent().find(c.sent), std::string::npos)
          << testing::PrintToString(proxy.ClientSent());
    }
    usleep(300'000);
  }
}

TEST_F(NetworkE2eTest, AServerStoppedMidMessageEndsTheRunWithTheReport) {
  std::string line;
  for (int i = 0; i < 20'000; ++i) line += static_cast<char>(i % 94 + 33);
  dir.Write("msg.txt", line + "\r\n");
  // A device that stops reading: ser2net holds the rest, the line time of
  // 20,000 bytes at 9600 baud is far from over.
  device.StopReadingAfter(100);
  Start(server.Rfc2217Url());
  ASSERT_TRUE(keys->Type("  "));
  ASSERT_TRUE(device.WaitForReceived(100, seconds(10))) << dir.Read("errors");
  usleep(500'000);
  // The negative control: while the server runs, the program goes on.
  EXPECT_EQ(dir.Read("screen").find(Report("Device unavailable")), std::string::npos);
  server.Stop();
  const auto stopped = std::chrono::steady_clock::now();
  ASSERT_TRUE(ScreenShows(Report("Device unavailable"), seconds(5)));
  const auto noticed_ms =
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - stopped).count();
  RecordProperty("report_after_server_stopped_ms", static_cast<int>(noticed_ms));
  keys->End();  // the key pause
  EXPECT_EQ(varn->Exit(seconds(20)), 255);
  const std::string got = device.Received();
  EXPECT_GE(got.size(), 100u);
  EXPECT_EQ(got, OnTheLine(line).substr(0, got.size()));
}

TEST_F(NetworkE2eTest, FailuresToConnectAreReportedWithTheirReason) {
  const int closed_port = FreeLoopbackPort();
  ScratchDir etc;
  etc.Write("nsswitch.conf", "hosts: files\n");  // no lookup leaves the machine
  struct Case {
    std::string url;
    std::vector<std::string> run_as;
    const char* reason;
    const char* report;
  };
  const Case cases[] = {
      {"rfc2217://127.0.0.1:" + std::to_string(closed_port),
       {},
       "connection refused",
       "Device unavailable"},
      {"socket://no-such-host.test:2000",
       {"sh", "-c",
        "mount --bind " + etc.File("nsswitch.conf") + " /etc/nsswitch.conf && exec \"$@\"", "sh"},
       "the name no-such-host.test does not resolve",
       "Device unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    dir.Write("msg.txt", "hello\r\n");
    keys = std::make_unique<KeyPipe>();
    Start(c.url, {}, c.run_as);
    keys->End();
    EXPECT_EQ(varn->Exit(seconds(20)), 255);
    EXPECT_EQ(dir.Read("errors"), "varn: " + c.url + ": " + c.reason + "\n");
    EXPECT_NE(dir.Read("screen").find(Report(c.report)), std::string::npos) << dir.Read("screen");
  }
  EXPECT_EQ(console_port.Received(), "");
}

}  // namespace
}  // namespace varn
