// The real program with a port on the network: ser2net serves a virtual
// port, and VARN, inside the virtual port's namespace (where /dev/ttyS0 is
// a second virtual port that must stay silent), reaches it through
// rfc2217:// or socket:// on loopback. The bytes the device gets, the line
// ser2net sets, the failures and their reports.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "devices/ending/error_messages.h"
#include "devices/network/telnet_session.h"
#include "e2e.h"
#include "launcher.h"
#include "network_servers.h"
#include "pane_terminal.h"
#include "proc_probe.h"
#include "reports.h"
#include "telnet_bytes.h"
#include "tools/vport/virtual_port.h"
#include "varn_process.h"

namespace varn {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The report of `error` on a line of its own, up to its location.
std::string Report(std::string_view error) { return "\r\n" + ReportLead(error); }

// The milliseconds since `then`, for a figure the test records.
int MsSince(std::chrono::steady_clock::time_point then) {
  return static_cast<int>(
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - then).count());
}

// What goes in front of the program to have it run with the files of
// `etc` (names as in /etc) in place of the system's, in its own mount
// namespace: no lookup leaves the machine.
std::vector<std::string> WithEtc(const ScratchDir& etc, const std::vector<std::string>& names) {
  std::string mounts;
  for (const std::string& name : names) {
    mounts += "mount --bind " + etc.File(name) + " /etc/" + name + " && ";
  }
  return {"sh", "-c", mounts + "exec \"$@\"", "sh"};
}

// As another user, who may have one process and no thread more (nor has
// the sanitizers' leak check, which needs a thread at the exit). The limit
// is set before the user changes, so that the program is started by
// setpriv itself, whose start may still reach a build tree other users
// cannot enter (a clone in a folder of mode 0700). The user is one of this
// test process's own, with no passwd entry: the limit counts every process
// of the user, and a user shared with other tests running at the same time
// (nobody) would find that one process taken.
std::vector<std::string> NoThreads() {
  const std::string user = std::to_string(3'000'000'000ULL + static_cast<unsigned>(getpid()));
  return {"env",
          "ASAN_OPTIONS=detect_leaks=0",
          "prlimit",
          "--nproc=1",
          "--",
          "setpriv",
          "--reuid=" + user,
          "--regid=" + user,
          "--clear-groups"};
}

// A socket listening on `address`:`port` (0: one the kernel picks) that
// never accepts: the kernel completes connections into its queue of
// `backlog`; -1 when it cannot be had.
int Listener(const char* address, int port, int backlog) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, address, &at.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(fd, backlog) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int PortOf(int fd) {
  sockaddr_in at{};
  socklen_t size = sizeof at;
  getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
  return ntohs(at.sin_port);
}

// Begins a connect to `address`:`port` and returns the socket, connected
// or not.
int BeginConnect(const char* address, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, address, &at.sin_addr);
  connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
  return fd;
}

// VARN on a port on the network, inside the virtual port's namespace.
class NetworkRunTest : public VirtualPortTest {
 protected:
  // Starts VARN on `port_url` with `more` arguments, its input a key pipe,
  // its output the file "screen", its errors "errors".
  void Start(const std::string& port_url, std::vector<std::string> more = {},
             std::vector<std::string> run_as = {}) {
    std::vector<std::string> args = {"--port", port_url};
    args.insert(args.end(), more.begin(), more.end());
    ASSERT_NO_FATAL_FAILURE(StartRedirected(varn, console_port, RunIn(dir), keys.get(),
                                            dir.File("screen"), args, run_as, dir.File("errors")));
  }

  bool ScreenShows(const std::string& text, milliseconds timeout) {
    return WaitUntil([&] { return dir.Read("screen").find(text) != std::string::npos; }, timeout);
  }

  // The server at `url` refuses binary mode: the program ends with the
  // report and the reason on standard error.
  void ExpectTheEndOfABinaryRefusal(const std::string& url) {
    EXPECT_TRUE(ScreenShows(Report("Device unavailable"), seconds(10))) << dir.Read("screen");
    EXPECT_EQ(dir.Read("errors"),
              "varn: " + url +
                  ": the server refuses binary mode (a CR would reach the device as CR NUL)\n");
    keys->End();
    EXPECT_EQ(varn->Exit(seconds(20)), 255);
  }

  ScratchDir dir;
  VirtualPort console_port;  // at /dev/ttyS0 in VARN's namespace: never written
  std::unique_ptr<KeyPipe> keys = std::make_unique<KeyPipe>();
  std::unique_ptr<VarnProcess> varn;
};

// VARN on ser2net, which serves `device`.
class NetworkE2eTest : public NetworkRunTest {
 protected:
  void SetUp() override {
    NetworkRunTest::SetUp();
    if (IsSkipped()) return;
    std::string why_not;
    if (Ser2net::Binary(&why_not).empty()) GTEST_SKIP() << why_not;
    ASSERT_TRUE(server.Start()) << server.Log();
  }

  int SendAll(const std::string& port_url, const std::string& file, int messages,
              std::vector<std::string> more = {}) {
    dir.Write("msg.txt", file);
    Start(port_url, more);
    EXPECT_TRUE(keys->Type(KeysFor(messages)));
    keys->End();
    return varn->Exit(seconds(60));
  }

  // Types a key every 250 ms, for 30 s at most, until the device has
  // `count` bytes: how many keys that takes once the server is back is not
  // known beforehand, as keys typed while the program waits are dropped.
  // A key now and then until the device has as many bytes as EXPECTED,
  // then the end of the keys: the device got EXPECTED and VARN ended with
  // status 0. Returns the send log.
  std::string ReceivedThenEnd(const std::string& expected) {
    // Only while nothing flows: keys typed while a message goes out would
    // start more.
    for (int tries = 0; tries < 120 && device.Received().size() < expected.size(); ++tries) {
      const std::size_t before = device.Received().size();
      usleep(250'000);
      if (device.Received().size() == before) keys->Type(" ");
    }
    device.Settle();
    EXPECT_EQ(device.Received(), expected);
    keys->End();
    EXPECT_EQ(varn->Exit(seconds(30)), 0);
    return dir.Read("sent.log");
  }

  VirtualPort device;  // the device behind ser2net
  Ser2net server{device.slave_path()};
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
    EXPECT_EQ(SendAll(url, file, static_cast<int>(messages.size()), {"--log", "sent.log"}), 0)
        << dir.Read("errors");
    // The send log names the URL as its port.
    EXPECT_NE(dir.Read("sent.log").find(" port " + url + " line 9600,n,8,1\n"), std::string::npos)
        << dir.Read("sent.log");
    dir.Write("sent.log", "");
    ASSERT_TRUE(device.WaitForReceived(before + expected.size(), seconds(5)));
    device.Settle();
    EXPECT_EQ(device.Received().substr(before), expected);
    // The pause of one to two ticks between the space and the message
    // survives the server (less the scheduling of two more processes).
    const std::vector<TimedByte> wire = device.ReceivedTimed();
    for (std::size_t at = before, message = 0; message < messages.size(); ++message) {
      ASSERT_LT(at + 1, wire.size());
      EXPECT_GE(wire[at + 1].ns - wire[at].ns, 50'000'000) << "message " << message;
      at += messages[message].size() + 2;
    }
    // ser2net lets the port go once VARN has left; the next client waits for that.
    ASSERT_TRUE(WaitUntil([&] { return server.Idle(); }));
  }
  EXPECT_EQ(console_port.Received(), "");
}

TEST_F(NetworkE2eTest, ALongLineArrivesWhole) {
  std::string line;
  for (int i = 0; i < 20'000; ++i) line += static_cast<char>(i % 94 + 33);
  // At 460800 baud the line carries the 20,000 bytes in about 0.45 s, and
  // the end waits for that.
  EXPECT_EQ(SendAll(server.Rfc2217Url(), line + "\r\n", 1, {"--line", "460800"}), 0)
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
  const Case cases[] = {
      {"rfc2217",
       {},
       B9600,
       Sb(kSetBaudRate, std::string("\0\0\x25\x80", 4)) + Sb(kSetDataSize, "\x08") +
           Sb(kSetParity, "\x01") + Sb(kSetStopSize, "\x01")},
      {"rfc2217",
       {"--line", "2400,e,7,2"},
       B2400,
       Sb(kSetBaudRate, std::string("\0\0\x09\x60", 4)) + Sb(kSetDataSize, "\x07") +
           Sb(kSetParity, "\x03") + Sb(kSetStopSize, "\x02")},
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
    ASSERT_TRUE(ScreenShows(kFirstPrompt, seconds(10))) << dir.Read("errors");
    // ser2net sets the device up on its own time after it accepts the
    // connection (over socket:// nothing tells the client when), so the
    // speed is read until it is the one expected, for at most 3 s.
    speed_t speed = 0;
    for (int tries = 0; tries < 300; ++tries) {
      const termios settings = device.SlaveSettings();
      speed = cfgetospeed(&settings);
      if (speed == c.speed) break;
      usleep(10'000);
    }
    EXPECT_EQ(speed, c.speed);
    keys->End();
    EXPECT_EQ(varn->Exit(seconds(20)), 0);
    EXPECT_TRUE(proxy.WaitForClientGone(seconds(5)));
    if (c.sent.empty()) {
      EXPECT_EQ(proxy.ClientSent(), "");
    } else {
      EXPECT_NE(proxy.ClientSent().find(c.sent), std::string::npos)
          << testing::PrintToString(proxy.ClientSent());
      // DTR and RTS dropped at the end.
      EXPECT_TRUE(proxy.ClientSent().ends_with(TelnetSession::LinesDown()));
    }
    ASSERT_TRUE(WaitUntil([&] { return server.Idle(); }));  // ser2net lets the port go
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

TEST_F(NetworkE2eTest, WithReconnectTheCutMessageGoesAgainWholeOnceTheServerIsBack) {
  // 5,000 bytes take about 5.2 s at 9600 baud, and go out at that pace: a
  // server stopped after 2,000 cuts the message short.
  std::string line;
  for (int i = 0; i < 5'000; ++i) line += static_cast<char>(i % 94 + 33);
  dir.Write("msg.txt", line + "\r\nnext\r\n");
  const std::string url = server.Rfc2217Url();
  Start(url, {"--reconnect", "--log", "sent.log"});
  ASSERT_TRUE(keys->Type("  "));
  ASSERT_TRUE(device.WaitForReceived(2'000, seconds(10))) << dir.Read("errors");
  server.Stop();
  const std::string waiting = "Waiting for " + url + " to come back; ESC ends";
  ASSERT_TRUE(ScreenShows(waiting, seconds(5))) << dir.Read("screen");
  // Keys typed while it waits are dropped; the negative control of the
  // resend: nothing reaches the device while the server is away.
  ASSERT_TRUE(keys->Type("  "));
  usleep(1'500'000);
  device.Settle();
  const std::string cut = device.Received();
  EXPECT_LT(cut.size(), line.size());
  EXPECT_EQ(cut, OnTheLine(line).substr(0, cut.size()));
  ASSERT_TRUE(server.Start()) << server.Log();
  // Back within the longest pause (4 s): the message again, whole. Keys
  // typed while it waits are dropped, and redirected keys are read one a
  // call: the resend, like every message, drops one typed ahead; so a key
  // now and then until it comes, then the cycle goes on to the next.
  const std::string expected = cut + OnTheLine(line) + OnTheLine("next");
  const std::string log = ReceivedThenEnd(expected);
  EXPECT_NE(log.find(" lost port " + url + " cut pass 1 line 1\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" back port " + url + "\n"), std::string::npos) << log;
}

TEST_F(NetworkE2eTest, WithReconnectAMessageTheLineHadCarriedIsNotSentAgain) {
  // The negative control of the resend: "hi" is on the device's wire in
  // 4 ms, long before the server goes.
  dir.Write("msg.txt", "hi\r\nnext\r\n");
  const std::string url = server.Rfc2217Url();
  Start(url, {"--reconnect", "--log", "sent.log"});
  ASSERT_TRUE(keys->Type("  "));
  ASSERT_TRUE(device.WaitForReceived(4, seconds(10))) << dir.Read("errors");
  usleep(300'000);
  server.Stop();
  const std::string waiting = "Waiting for " + url + " to come back; ESC ends";
  ASSERT_TRUE(ScreenShows(waiting, seconds(5)));
  ASSERT_TRUE(server.Start()) << server.Log();
  // Back at the prompt, with nothing to send again: the screen no longer
  // ends with the waiting line.
  ASSERT_TRUE(WaitUntil(
      [&] { return dir.Read("sent.log").find(" back port ") != std::string::npos; }, seconds(10)));
  EXPECT_TRUE(ScreenShows(url + " is back\r\n", seconds(2))) << dir.Read("screen");
  const std::string expected = OnTheLine("hi") + OnTheLine("next");
  const std::string log = ReceivedThenEnd(expected);
  EXPECT_NE(log.find(" lost port " + url + "\n"), std::string::npos) << log;
}

TEST_F(NetworkE2eTest, WithReconnectAServerNotUpYetIsWaitedFor) {
  server.Stop();
  dir.Write("msg.txt", "hello\r\n");
  const std::string url = server.Rfc2217Url();
  Start(url, {"--reconnect"});
  ASSERT_TRUE(ScreenShows("Waiting for " + url + " to come back; ESC ends", seconds(5)))
      << dir.Read("errors");
  EXPECT_EQ(dir.Read("errors"), "");
  ASSERT_TRUE(server.Start()) << server.Log();
  ASSERT_TRUE(ScreenShows(kFirstPrompt, seconds(10)));
  ASSERT_TRUE(keys->Type("  "));
  ASSERT_TRUE(device.WaitForReceived(7, seconds(5)));
  device.Settle();
  EXPECT_EQ(device.Received(), OnTheLine("hello"));
  keys->End();
  EXPECT_EQ(varn->Exit(seconds(30)), 0);
}

TEST_F(NetworkE2eTest, AServerThatWithdrawsBinaryModeEndsTheRunWithItsReason) {
  // A refusal lasts: waiting for the server to come back will not help.
  for (const bool reconnect : {false, true}) {
    SCOPED_TRACE(reconnect ? "--reconnect" : "without --reconnect");
    RecordingProxy proxy(server.rfc2217_port());
    const std::string url = "rfc2217://127.0.0.1:" + std::to_string(proxy.port());
    dir.Write("msg.txt", "hello\r\n");
    keys = std::make_unique<KeyPipe>();
    Start(url, reconnect ? std::vector<std::string>{"--reconnect"} : std::vector<std::string>{});
    ASSERT_TRUE(ScreenShows(kFirstPrompt, seconds(10))) << dir.Read("errors");
    proxy.SendToClient(Cmd(telnet::kDont, telnet::kBinary));
    ExpectTheEndOfABinaryRefusal(url);
    ASSERT_TRUE(WaitUntil([&] { return server.Idle(); }));  // ser2net lets the port go
  }
}

TEST_F(NetworkE2eTest, WithReconnectAServerThatTakesTheConnectionOnlyToDropItIsNotBack) {
  // Another client holds the port: ser2net takes each new connection, says
  // so (after its telnet offers, on rfc2217://) and closes it.
  std::string expected;
  for (const bool telnet : {false, true}) {
    const std::string url = telnet ? server.Rfc2217Url() : server.RawUrl();
    SCOPED_TRACE(url);
    const int holder = ConnectLoopback(telnet ? server.rfc2217_port() : server.raw_port());
    ASSERT_GE(holder, 0);
    ASSERT_TRUE(WaitUntil([&] { return server.HoldsDevice(); })) << server.Log();
    dir.Write("msg.txt", "hello\r\n");
    dir.Write("sent.log", "");
    keys = std::make_unique<KeyPipe>();
    Start(url, {"--reconnect", "--log", "sent.log"});
    ASSERT_TRUE(ScreenShows("Waiting for " + url + " to come back; ESC ends", seconds(5)));
    // The server's own words as the reason; and no lost and back lines for
    // connections that never were.
    EXPECT_TRUE(
        ScreenShows("the server closed the connection: Port already in use\r\n", seconds(2)))
        << dir.Read("screen");
    usleep(3'000'000);
    const std::string log = dir.Read("sent.log");
    EXPECT_EQ(log.find(" lost port "), std::string::npos) << log;
    EXPECT_EQ(log.find(" back port "), std::string::npos) << log;
    // Once the port is free, VARN takes it.
    close(holder);
    expected += OnTheLine("hello");
    ReceivedThenEnd(expected);
    ASSERT_TRUE(WaitUntil([&] { return server.Idle(); }));  // ser2net lets the port go
  }
}

TEST_F(NetworkE2eTest, TheEndWaitsForTheLineToCarryTheLastBytes) {
  // 1,000 bytes take about 1.04 s at 9600 baud, half of it after the
  // hand-over of the last byte (the bound's 512); ser2net takes them at
  // once and would throw away what it still held if the client left sooner.
  const std::string line(1000, 'x');
  dir.Write("msg.txt", line + "\r\n");
  Start(server.RawUrl());
  const auto typed = std::chrono::steady_clock::now();
  ASSERT_TRUE(keys->Type("  "));
  keys->End();
  ASSERT_TRUE(device.WaitForReceived(line.size() + 2, seconds(10)));
  EXPECT_EQ(varn->Exit(seconds(20)), 0);
  const auto waited =
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - typed);
  // Not before the line time of the whole message (10 bits a byte): its
  // socket alone was empty at once.
  const std::int64_t line_ms = static_cast<std::int64_t>(OnTheLine(line).size()) * 10'000 / 9600;
  EXPECT_GE(waited.count(), line_ms);
  EXPECT_EQ(device.Received(), OnTheLine(line));
}

TEST_F(NetworkE2eTest, FailuresToConnectAreReportedWithTheirReason) {
  const int closed_port = FreeLoopbackPort();
  ScratchDir etc;
  etc.Write("nsswitch.conf", "hosts: files\n");
  struct Case {
    std::string url;
    std::vector<std::string> run_as;
    const char* reason;
    const char* report;
  };
  // A server that says nothing, and one that turns binary mode down.
  LoopbackServer silent([](int, const std::atomic<bool>& stopping) {
    for (int waits = 0; waits < 1000 && !stopping; ++waits) usleep(10'000);
  });
  LoopbackServer no_binary([](int fd, const std::atomic<bool>& stopping) {
    varn::SendAll(fd, std::string("\xff\xfe\x00", 3));  // IAC DONT BINARY
    for (int waits = 0; waits < 1000 && !stopping; ++waits) {
      if (ReadFor(fd, milliseconds(10)).empty()) usleep(10'000);
    }
  });
  const std::vector<std::string> no_threads = NoThreads();
  const Case cases[] = {
      // The negative control: ser2net itself is taken, nothing on standard error.
      {server.Rfc2217Url(), {}, nullptr, nullptr},
      {"rfc2217://127.0.0.1:" + std::to_string(closed_port),
       {},
       "connection refused",
       "Device unavailable"},
      {"rfc2217://127.0.0.1:" + std::to_string(silent.port()),
       {},
       "no answer within 5 s to binary mode to the server, binary mode from the server, port "
       "control (COM-PORT-OPTION)",
       "Device timeout"},
      {"rfc2217://127.0.0.1:" + std::to_string(no_binary.port()),
       {},
       "the server refuses binary mode (a CR would reach the device as CR NUL)",
       "Device unavailable"},
      {"socket://no-such-host.test:2000", WithEtc(etc, {"nsswitch.conf"}),
       "the name no-such-host.test does not resolve", "Device unavailable"},
      // No thread can be had: an address in digits needs none; a name
      // does, and the reason names the errno.
      {server.RawUrl(), no_threads, nullptr, nullptr},
      {"socket://localhost:2000", no_threads,
       "the name localhost could not be looked up (Resource temporarily unavailable)",
       "Device unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    dir.Write("msg.txt", "hello\r\n");
    keys = std::make_unique<KeyPipe>();
    Start(c.url, {}, c.run_as);
    keys->End();
    if (c.reason == nullptr) {
      EXPECT_EQ(varn->Exit(seconds(20)), 0);
      EXPECT_EQ(dir.Read("errors"), "");
      ASSERT_TRUE(WaitUntil([&] { return server.Idle(); }));  // ser2net lets the port go
      continue;
    }
    EXPECT_EQ(varn->Exit(seconds(20)), 255);
    EXPECT_EQ(dir.Read("errors"), "varn: " + c.url + ": " + c.reason + "\n");
    EXPECT_NE(dir.Read("screen").find(Report(c.report)), std::string::npos) << dir.Read("screen");
  }
  EXPECT_EQ(console_port.Received(), "");
}

TEST_F(NetworkRunTest, ADeadFirstAddressDoesNotHideTheGoodSecondOne) {
  // The first address drops every SYN (its queue of connections is full);
  // the second takes the connection.
  const int dead = Listener("127.0.0.2", 0, 0);
  ASSERT_GE(dead, 0);
  const int port = PortOf(dead);
  const int good = Listener("127.0.0.3", port, 8);
  ASSERT_GE(good, 0) << "127.0.0.3:" << port << " is taken";
  std::vector<int> fillers = {BeginConnect("127.0.0.2", port), BeginConnect("127.0.0.2", port)};
  usleep(100'000);
  // Its negative control: a connect to the first address gets no answer.
  const int probe = BeginConnect("127.0.0.2", port);
  pollfd look = {probe, POLLOUT, 0};
  EXPECT_EQ(poll(&look, 1, 300), 0);
  close(probe);

  ScratchDir etc;
  etc.Write("nsswitch.conf", "hosts: files\n");
  etc.Write("hosts", "127.0.0.2 two-addresses.test\n127.0.0.3 two-addresses.test\n");
  dir.Write("msg.txt", "hello\r\n");
  const auto started = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(Start("socket://two-addresses.test:" + std::to_string(port), {},
                                WithEtc(etc, {"nsswitch.conf", "hosts"})));
  EXPECT_TRUE(ScreenShows(kFirstPrompt, seconds(10))) << dir.Read("errors");
  RecordProperty("second_address_reached_ms", MsSince(started));
  keys->End();
  EXPECT_EQ(varn->Exit(seconds(20)), 0);
  EXPECT_EQ(dir.Read("errors"), "");
  for (int fd : fillers) close(fd);
  close(good);
  close(dead);
}

// VARN under --reconnect in a tmux pane, where ESC is typed at the console
// while an attempt to reach the server waits.
class EscInAConnectTest : public NetworkRunTest {
 protected:
  void StartInPane(const std::string& url, const std::vector<std::string>& run_as = {}) {
    dir.Write("msg.txt", "hello\r\n");
    ASSERT_NO_FATAL_FAILURE(varn::StartInPane(varn, console_port, pane, RunIn(dir),
                                              {"--reconnect", "--port", url}, run_as,
                                              "Waiting for " + url));
  }

  // ESC ends the program with the stop report at once, not once the
  // attempt's 5 s are over.
  void EscEndsAtOnce() {
    const auto pressed = std::chrono::steady_clock::now();
    pane.tmux().SendKeys("Escape");
    EXPECT_TRUE(pane.tmux().WaitForText(ReportLead(kStopText), seconds(3)));
    RecordProperty("esc_to_stop_ms", MsSince(pressed));
    ASSERT_NO_FATAL_FAILURE(EndTheKeyPause(pane, *varn));
    EXPECT_EQ(varn->Exit(seconds(10)), 0);
  }

  PaneTerminal pane{80, 25};
};

TEST_F(EscInAConnectTest, AServerThatSaysNothing) {
  // The server is not there at the start; then it comes back, takes the
  // connection and says nothing: the attempt waits up to 5 s for the
  // negotiation's answers.
  const int port = FreeLoopbackPort();
  ASSERT_NO_FATAL_FAILURE(StartInPane("rfc2217://127.0.0.1:" + std::to_string(port)));
  const int listener = Listener("127.0.0.1", port, 8);
  ASSERT_GE(listener, 0);
  pollfd look = {listener, POLLIN, 0};
  ASSERT_EQ(poll(&look, 1, 6000), 1);  // the next attempt has connected
  const int taken = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_FALSE(ReadFor(taken, milliseconds(300)).empty());  // its offers, unanswered
  EscEndsAtOnce();
  close(taken);
  close(listener);
}

TEST_F(EscInAConnectTest, AResolverThatNeverAnswers) {
  // A name server on loopback that reads and never answers: each attempt
  // waits 5 s for the name.
  const std::string resolver = "127.53." + std::to_string(getpid() % 250) + ".2";
  const int dns = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(53);
  inet_pton(AF_INET, resolver.c_str(), &at.sin_addr);
  if (bind(dns, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    close(dns);
    GTEST_SKIP() << "no name server of its own on " << resolver << ":53 (needs root)";
  }
  ScratchDir etc;
  etc.Write("nsswitch.conf", "hosts: dns\n");
  etc.Write("resolv.conf", "nameserver " + resolver + "\noptions timeout:30 attempts:1\n");
  ASSERT_NO_FATAL_FAILURE(StartInPane("socket://never-answers.test:2000",
                                      WithEtc(etc, {"nsswitch.conf", "resolv.conf"})));
  usleep(1'500'000);  // the pause of 0.5 s is over: the second attempt waits
  EscEndsAtOnce();
  close(dns);
}

TEST_F(NetworkRunTest, WithReconnectThePausesGrowUntilAConnectionLasts) {
  // A server that takes each connection and drops it 0.3 s later: each
  // loss must not start the pauses again from the shortest.
  LoopbackServer brief([](int, const std::atomic<bool>&) { usleep(300'000); });
  dir.Write("msg.txt", "hello\r\n");
  Start("socket://127.0.0.1:" + std::to_string(brief.port()), {"--reconnect", "--log", "sent.log"});
  usleep(8'000'000);
  const std::string log = dir.Read("sent.log");
  int losses = 0;
  for (std::size_t at = log.find(" lost port "); at != std::string::npos;
       at = log.find(" lost port ", at + 1)) {
    ++losses;
  }
  RecordProperty("losses_in_8_s", losses);
  // 0.5, 1, 2 and 4 s of pause: four losses in 8 s; starting again from
  // 0.5 s each time, about nine.
  EXPECT_GE(losses, 2) << log;
  EXPECT_LE(losses, 5) << log;
}

TEST_F(NetworkRunTest, WithReconnectAServerThatComesBackRefusingEndsTheRun) {
  const int port = FreeLoopbackPort();
  const std::string url = "rfc2217://127.0.0.1:" + std::to_string(port);
  dir.Write("msg.txt", "hello\r\n");
  Start(url, {"--reconnect"});
  ASSERT_TRUE(ScreenShows("Waiting for " + url + " to come back; ESC ends", seconds(5)));
  EXPECT_TRUE(ScreenShows("connection refused\r\n", seconds(2))) << dir.Read("screen");
  LoopbackServer no_binary(
      [](int fd, const std::atomic<bool>& stopping) {
        varn::SendAll(fd, Cmd(telnet::kDont, telnet::kBinary));
        for (int waits = 0; waits < 1000 && !stopping; ++waits) {
          if (ReadFor(fd, milliseconds(10)).empty()) usleep(10'000);
        }
      },
      0, port);
  ExpectTheEndOfABinaryRefusal(url);
}

// The largest send queue (unsent and unacknowledged bytes, as SIOCOUTQ
// counts them) of a connection to 127.0.0.1:`port` found in /proc/net/tcp
// while `busy` holds, looked at every 2 ms for at most `limit`.
int LargestSendQueue(int port, const std::function<bool()>& busy, milliseconds limit) {
  int largest = -1;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (int looks = 0; looks < 10'000 && busy() && std::chrono::steady_clock::now() < end; ++looks) {
    for (const TcpSocket& entry : TcpSockets()) {
      if (entry.remote_port != port) continue;
      // Read without the socket's lock: while acknowledgements come in, the
      // count can be torn, far above any send buffer; such a look is passed over.
      if (entry.send_queue <= 1u << 24) {
        largest = std::max(largest, static_cast<int>(entry.send_queue));
      }
    }
    usleep(2'000);
  }
  return largest;
}

// A server that takes the connection and reads nothing until `released`,
// then everything, into `got`; its receive buffer small, so that what it
// does not read stays in the sender's queue.
struct StallingServer {
  std::atomic<bool> released{false};
  std::mutex mutex;
  std::string got;
  LoopbackServer server{[this](int fd, const std::atomic<bool>& stopping) {
                          for (int waits = 0; waits < 3000 && !released && !stopping; ++waits)
                            usleep(10'000);
                          for (int reads = 0; reads < 100'000 && !stopping; ++reads) {
                            const std::string more = ReadFor(fd, milliseconds(1000));
                            if (more.empty()) return;
                            std::lock_guard<std::mutex> lock(mutex);
                            got += more;
                          }
                        },
                        2048};
  std::string Got() {
    std::lock_guard<std::mutex> lock(mutex);
    return got;
  }
};

// A server that reads everything at once and keeps what each connection
// sent, with the time each piece came. Its first connection it may end
// itself, `end_after` once `crs` CRs have come on it: with a close (FIN) or
// a reset (RST).
class KeepingServer {
 public:
  enum class End { kKeep, kClose, kReset };
  using Clock = std::chrono::steady_clock;
  struct Piece {
    Clock::time_point at;
    std::size_t size;
  };

  explicit KeepingServer(End end_first = End::kKeep, milliseconds end_after = milliseconds(100),
                         int crs = 1)
      : end_first_(end_first),
        end_after_(end_after),
        crs_(crs),
        server_([this](int fd, const std::atomic<bool>& stopping) { Serve(fd, stopping); }) {}
  int port() const { return server_.port(); }
  std::string Url() const { return "socket://127.0.0.1:" + std::to_string(port()); }
  std::string Got(std::size_t connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    return connection < got_.size() ? got_[connection] : "";
  }
  std::vector<Piece> Pieces(std::size_t connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    return connection < pieces_.size() ? pieces_[connection] : std::vector<Piece>();
  }

 private:
  void Serve(int fd, const std::atomic<bool>& stopping) {
    std::size_t connection;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      connection = got_.size();
      got_.emplace_back();
      pieces_.emplace_back();
    }
    const End end = connection == 0 ? end_first_ : End::kKeep;
    std::optional<Clock::time_point> end_at;
    for (int turns = 0; turns < 1'000'000 && !stopping; ++turns) {
      if (end_at && Clock::now() >= *end_at) break;
      pollfd look = {fd, POLLIN, 0};
      if (poll(&look, 1, 5) <= 0) continue;
      char buffer[65536];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) return;
      const Clock::time_point now = Clock::now();
      std::lock_guard<std::mutex> lock(mutex_);
      got_[connection].append(buffer, static_cast<std::size_t>(n));
      pieces_[connection].push_back({now, static_cast<std::size_t>(n)});
      if (end != End::kKeep && !end_at &&
          std::count(got_[connection].begin(), got_[connection].end(), '\r') >= crs_) {
        end_at = now + end_after_;
      }
    }
    if (end == End::kReset) {
      const linger reset = {1, 0};  // the close resets the connection
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
  }

  End end_first_;
  milliseconds end_after_;
  int crs_;
  std::mutex mutex_;
  std::vector<std::string> got_;
  std::vector<std::vector<Piece>> pieces_;
  LoopbackServer server_;  // last: its thread uses the members above
};

class NetworkBoundE2eTest : public NetworkRunTest {};

// A server that stops reading: the bytes the program hands over stay in its
// socket, and no more than the bound may wait there. At 115200 baud the
// line's pace alone would let some 11 KB a second pile up behind a server
// that takes nothing, far past the bound within the look; the 8,000 bytes
// are four times what the stalled server's own buffers take.
TEST_F(NetworkBoundE2eTest, AtMost512BytesWaitInTheSocket) {
  std::string line;
  for (int i = 0; i < 8'000; ++i) line += static_cast<char>(i % 94 + 33);

  // The negative control: a client with no bound fills its queue far past
  // 512 bytes, so the check can fail.
  {
    StallingServer stalling;
    const int fd = ConnectLoopback(stalling.server.port());
    fcntl(fd, F_SETFL, O_NONBLOCK);  // the send takes what fits and returns
    usleep(100'000);
    EXPECT_GT(send(fd, line.data(), line.size(), MSG_NOSIGNAL), 512);
    EXPECT_GT(LargestSendQueue(
                  stalling.server.port(), [] { return true; }, milliseconds(100)),
              512);
    stalling.released = true;
    close(fd);
  }

  dir.Write("msg.txt", line + "\r\n");
  StallingServer stalling;
  ASSERT_NO_FATAL_FAILURE(
      Start("socket://127.0.0.1:" + std::to_string(stalling.server.port()), {"--line", "115200"}));
  ASSERT_TRUE(keys->Type("  "));
  keys->End();
  const auto started = std::chrono::steady_clock::now();
  const int largest = LargestSendQueue(
      stalling.server.port(),
      [&] { return std::chrono::steady_clock::now() < started + milliseconds(1500); },
      milliseconds(2000));
  RecordProperty("largest_send_queue", largest);
  EXPECT_GT(largest, 0);  // the server's buffer is full: bytes wait
  EXPECT_LE(largest, 512);
  stalling.released = true;
  EXPECT_EQ(varn->Exit(seconds(60)), 0);
  WaitUntil([&] { return stalling.Got().size() >= line.size() + 2; }, milliseconds(2000));
  EXPECT_EQ(stalling.Got(), OnTheLine(line));
  EXPECT_EQ(console_port.Received(), "");
}

// A server takes the bytes as fast as they come; the program holds them to
// the line rate, so that what the line has not carried (and the echo is
// ahead of it) stays near 512 bytes, and a loss or the end has little to
// wait for.
TEST_F(NetworkBoundE2eTest, APortOnTheNetworkIsHeldToTheLineRate) {
  std::string line;
  for (int i = 0; i < 3'000; ++i) line += static_cast<char>(i % 94 + 33);
  dir.Write("msg.txt", line + "\r\n");
  KeepingServer server;
  ASSERT_NO_FATAL_FAILURE(Start(server.Url()));
  ASSERT_TRUE(keys->Type("  "));
  keys->End();
  EXPECT_EQ(varn->Exit(seconds(30)), 0);
  EXPECT_EQ(server.Got(0), OnTheLine(line));
  const std::vector<KeepingServer::Piece> pieces = server.Pieces(0);
  ASSERT_GE(pieces.size(), 2u);
  // From the first message byte on (the space goes two ticks before it),
  // never more than the bound ahead of the line (a little for the
  // scheduling of both sides).
  const std::int64_t byte_ns = 10 * 1'000'000'000LL / 9600;
  std::size_t total = pieces[0].size;
  const KeepingServer::Clock::time_point began = pieces[1].at;
  std::int64_t most_ahead = 0;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    total += pieces[i].size;
    const std::int64_t carried =
        std::chrono::duration_cast<std::chrono::nanoseconds>(pieces[i].at - began).count() /
        byte_ns;
    most_ahead = std::max(most_ahead, static_cast<std::int64_t>(total) - 1 - carried);
  }
  RecordProperty("most_bytes_ahead_of_the_line", static_cast<int>(most_ahead));
  EXPECT_LE(most_ahead, 512 + 64);
}

// A server that goes while the line still owes it bytes of a message whose
// hand-over is done: the message goes again whole once it is back, whether
// it closed the connection or reset it (a reset empties the socket's queue
// at once, so only the line rate can tell).
TEST_F(NetworkBoundE2eTest, WithReconnectAResetAfterTheHandOverCutsTheMessageAsACloseDoes) {
  std::string line;
  for (int i = 0; i < 1'000; ++i) line += static_cast<char>(i % 94 + 33);
  const struct {
    const char* name;
    KeepingServer::End end;
  } cases[] = {{"close", KeepingServer::End::kClose}, {"reset", KeepingServer::End::kReset}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("msg.txt", line + "\r\nnext\r\n");
    dir.Write("sent.log", "");
    keys = std::make_unique<KeyPipe>();
    // 100 ms after the CR the line still owes it some 400 bytes.
    KeepingServer server(c.end);
    ASSERT_NO_FATAL_FAILURE(Start(server.Url(), {"--reconnect", "--log", "sent.log"}));
    ASSERT_TRUE(keys->Type("  "));
    ASSERT_TRUE(ScreenShows("Waiting for " + server.Url() + " to come back", seconds(10)))
        << dir.Read("sent.log");
    // Redirected keys are read one a call, and the resend drops one typed
    // ahead, like every message: a key now and then until it has come.
    const std::string again = OnTheLine(line);
    for (int tries = 0; tries < 40 && server.Got(1).size() < again.size(); ++tries) {
      keys->Type(" ");
      usleep(250'000);
    }
    EXPECT_TRUE(server.Got(1).starts_with(again)) << server.Got(1).size() << "\n"
                                                  << dir.Read("sent.log");
    keys->End();
    EXPECT_EQ(varn->Exit(seconds(20)), 0);
    EXPECT_EQ(server.Got(0), OnTheLine(line));
    const std::string log = dir.Read("sent.log");
    EXPECT_NE(log.find(" lost port " + server.Url() + " cut pass 1 line 1\n"), std::string::npos)
        << log;
  }
}

// Two messages typed quickly: the second goes while the line still carries
// the first. A loss then owes bytes of both, and both go again whole, in
// order, each with its sent line once more.
TEST_F(NetworkBoundE2eTest, WithReconnectEveryMessageALossOwesGoesAgain) {
  std::string first;
  for (int i = 0; i < 1'000; ++i) first += static_cast<char>(i % 94 + 33);
  dir.Write("msg.txt", first + "\r\nnext\r\n");
  // 100 ms after the second CR the line still owes some 300 bytes of the
  // first message.
  KeepingServer server(KeepingServer::End::kClose, milliseconds(100), 2);
  ASSERT_NO_FATAL_FAILURE(Start(server.Url(), {"--reconnect", "--log", "sent.log"}));
  // The prompt, the first message, the key its send drops, the second and
  // the key its send drops.
  ASSERT_TRUE(keys->Type("     "));
  ASSERT_TRUE(ScreenShows("Waiting for " + server.Url() + " to come back", seconds(10)))
      << dir.Read("sent.log");
  EXPECT_EQ(server.Got(0), OnTheLine(first) + OnTheLine("next"));
  const std::string again = OnTheLine(first) + OnTheLine("next");
  for (int tries = 0; tries < 120 && server.Got(1).size() < again.size(); ++tries) {
    const std::size_t before = server.Got(1).size();
    usleep(250'000);
    if (server.Got(1).size() == before) keys->Type(" ");
  }
  EXPECT_TRUE(server.Got(1).starts_with(again)) << testing::PrintToString(server.Got(1));
  keys->End();
  EXPECT_EQ(varn->Exit(seconds(20)), 0);
  const std::string log = dir.Read("sent.log");
  EXPECT_NE(log.find(" lost port " + server.Url() + " cut pass 1 line 1\n"), std::string::npos)
      << log;
  const std::size_t back = log.find(" back port ");
  ASSERT_NE(back, std::string::npos) << log;
  const std::size_t first_again = log.find(" sent pass 1 line 1 ", back);
  EXPECT_NE(first_again, std::string::npos) << log;
  EXPECT_NE(log.find(" sent pass 1 line 2 ", first_again), std::string::npos) << log;
}

// An rfc2217:// server that agrees to everything and answers every
// setting, then reads nothing more; `after` runs meanwhile, once a turn,
// with the connection (it may send).
class NegotiatedServer {
 public:
  explicit NegotiatedServer(std::function<void(int fd)> after = {})
      : server_(
            [after](int fd, const std::atomic<bool>& stopping) {
              std::string client;
              varn::SendAll(fd, AgreeToOffers());
              for (int reads = 0; reads < 250 && !stopping && !HoldsEverySetting(client); ++reads) {
                client += ReadFor(fd, milliseconds(20));
              }
              varn::SendAll(fd, AnswerSettings(client));
              for (int turns = 0; turns < 3000 && !stopping; ++turns) {
                if (after) after(fd);
                usleep(10'000);
              }
            },
            2048) {}
  int port() const { return server_.port(); }
  std::string Url() const { return "rfc2217://127.0.0.1:" + std::to_string(port()); }

 private:
  LoopbackServer server_;
};

// Each 255 goes out doubled, but counts once against the bound, as the line
// carries it once: the socket holds no more message bytes than with plain
// text. As for plain text, the 115200 baud line would let the line's pace
// alone pile the 8,000 bytes up far past the bound; the server reads the
// rest once the look is over, so that the end has nothing to wait for.
TEST_F(NetworkBoundE2eTest, ByteFFKeepsTheSendQueueAsPlainTextDoes) {
  dir.Write("msg.txt", std::string(8'000, '\xff') + "\r\n");
  std::atomic<bool> released{false};
  NegotiatedServer server([&released](int fd) {
    if (released) ReadFor(fd, milliseconds(10));
  });
  ASSERT_NO_FATAL_FAILURE(Start(server.Url(), {"--line", "115200"}));
  ASSERT_TRUE(keys->Type("  "));
  const auto started = std::chrono::steady_clock::now();
  const int largest = LargestSendQueue(
      server.port(),
      [&] { return std::chrono::steady_clock::now() < started + milliseconds(1500); },
      milliseconds(2000));
  RecordProperty("largest_send_queue", largest);
  // 512 message bytes, each doubled: more than the 512 that plain text
  // leaves there, as a doubled byte counted twice would hold half as many.
  EXPECT_GT(largest, 512);
  EXPECT_LE(largest, 2 * 512 + 64);
  released = true;
  kill(varn->pid(), SIGTERM);
  EXPECT_EQ(varn->Exit(seconds(20)), 128 + SIGTERM);
}

// A server that reads nothing and asks for an option without end: the
// replies it does not take are bounded, and the connection counts as lost,
// with its reason; memory stays flat.
TEST_F(NetworkBoundE2eTest, AServerThatFloodsRequestsAndTakesNoRepliesIsLost) {
  const std::string requests = [] {
    std::string many;
    for (int i = 0; i < 4096; ++i) many += Cmd(telnet::kDo, 1);  // IAC DO ECHO
    return many;
  }();
  NegotiatedServer server([&requests](int fd) {
    for (int sends = 0; sends < 64; ++sends) {
      if (send(fd, requests.data(), requests.size(), MSG_NOSIGNAL | MSG_DONTWAIT) <= 0) break;
    }
  });
  dir.Write("msg.txt", "hello\r\n");
  ASSERT_NO_FATAL_FAILURE(Start(server.Url()));
  long peak_kib = 0;
  const bool reported = WaitUntil(
      [&] {
        peak_kib = std::max(peak_kib, PeakResidentKib(varn->pid()));
        return dir.Read("screen").find(Report("Device unavailable")) != std::string::npos;
      },
      seconds(10));
  RecordProperty("peak_resident_kib", static_cast<int>(peak_kib));
  EXPECT_TRUE(reported) << peak_kib << " KiB";
  EXPECT_LT(peak_kib, 32 * 1024);
  keys->End();
  EXPECT_EQ(varn->Exit(seconds(20)), 255);
  EXPECT_EQ(dir.Read("errors"),
            "varn: " + server.Url() + ": the server takes nothing of what it is sent\n");
}

class NetworkSilenceE2eTest : public NetworkRunTest {};

// The program's silence limit, through its prompt's wait, at the real
// length. A server gone without a word while nothing is owed (keepalive)
// and one that holds its window shut are NetworkPort's, in process with
// short limits (network_port_e2e_test.cc).
TEST_F(NetworkSilenceE2eTest, AMessageNeverAcknowledgedIsNoticedAtThePrompt) {
  OwnNetwork network;
  if (!network.entered()) GTEST_SKIP() << "no network namespace of its own (needs root)";
  // The network goes first; then a message is sent, which nothing
  // acknowledges: keepalive does not probe a connection that has bytes
  // in flight, and the program waits at the prompt.
  LoopbackServer quiet([](int, const std::atomic<bool>& stopping) {
    for (int waits = 0; waits < 6000 && !stopping; ++waits) usleep(10'000);
  });
  dir.Write("msg.txt", "hello\r\n");
  const std::string url = "socket://127.0.0.1:" + std::to_string(quiet.port());
  ASSERT_NO_FATAL_FAILURE(Start(url));
  ASSERT_TRUE(ScreenShows(kFirstPrompt, seconds(5)));
  ASSERT_TRUE(SetLoopback(false));
  ASSERT_TRUE(keys->Type("  "));
  const auto sent = std::chrono::steady_clock::now();
  EXPECT_TRUE(ScreenShows(Report("Device unavailable"), milliseconds(20'000)));
  EXPECT_EQ(dir.Read("errors"),
            "varn: " + url + ": the server has not answered for 10 s (connection timed out)\n");
  RecordProperty("report_after_unacknowledged_message_ms", MsSince(sent));
  keys->End();
  EXPECT_EQ(varn->Exit(seconds(20)), 255);
}

}  // namespace
}  // namespace varn
