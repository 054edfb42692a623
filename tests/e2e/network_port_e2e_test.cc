// The network port in-process against real servers on loopback: ser2net on
// a pseudo-terminal (the bytes the device gets, the line it sets, the
// negotiation on the wire through a recording proxy), and scripted servers
// that refuse, stall, misbehave or vanish; the time limits short
// (NetworkLimits), as the rules are the same at any length.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "devices/core/waiting.h"
#include "devices/network/network_port.h"
#include "devices/network/resolver.h"
#include "devices/network/telnet_session.h"
#include "e2e.h"
#include "network_servers.h"
#include "proc_probe.h"
#include "telnet_bytes.h"

namespace varn {
namespace {

using namespace telnet;
using std::chrono::milliseconds;

NetworkUrl Url(std::string text) {
  NetworkUrl url;
  EXPECT_EQ(ReadNetworkUrl(text, url), std::nullopt) << text;
  return url;
}

std::string Loopback(const char* scheme, int port) {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
}

constexpr std::int64_t kConnectLimitNs = NetworkLimits{}.connect_ns;

NetworkPort::Connection ConnectWithin(const std::string& url, std::int64_t ns,
                                      const ComPortSettings& line = {}) {
  return NetworkPort::Connect(Url(url), line, {.connect_ns = ns});
}

// Hands `bytes` over, waiting for room as the channel would; whether all went.
bool HandAll(NetworkPort& port, std::string_view bytes) {
  for (int tries = 0; tries < 1000 && !bytes.empty(); ++tries) {
    const long taken = port.Hand(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (taken == -EAGAIN) {
      port.AwaitRoom(10'000'000);
      continue;
    }
    if (taken < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(taken));
  }
  return bytes.empty();
}

class Ser2netTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why_not;
    if (Ser2net::Binary(&why_not).empty()) GTEST_SKIP() << why_not;
    ASSERT_TRUE(server.Start()) << server.Log();
  }
  Ser2net server;
};

// 0xFF, a CR inside the line, every byte from 128 to 254.
std::string AwkwardBytes() {
  std::string bytes =
      "a\xff"
      "b\rc\xff\xff"
      "d";
  for (int b = 128; b <= 254; ++b) bytes += static_cast<char>(b);
  return bytes;
}

TEST_F(Ser2netTest, Rfc2217SetsTheLineAndDeliversEveryByteUnchanged) {
  RecordingProxy proxy(server.rfc2217_port());
  const ComPortSettings line{12345, 7, Parity::kEven, 2};
  NetworkPort::Connection connection =
      ConnectWithin(Loopback("rfc2217", proxy.port()), kConnectLimitNs, line);
  ASSERT_NE(connection.port, nullptr) << connection.reason << "\n" << server.Log();
  // Read while connected: ser2net puts the old speed back when the client goes.
  EXPECT_EQ(server.Speed(), 12345u);
  const std::string bytes = AwkwardBytes();
  ASSERT_TRUE(HandAll(*connection.port, bytes));
  EXPECT_EQ(server.Received(bytes.size(), milliseconds(3000)), bytes);
  connection.port->Close();
  EXPECT_TRUE(proxy.WaitForClientGone(milliseconds(5000)));

  // On the wire: binary both ways, port control, the settings as asked, DTR
  // and RTS up, every 255 doubled, and DTR and RTS down at the end.
  const std::string sent = proxy.ClientSent();
  for (const std::string& expected :
       {Cmd(kWill, kBinary), Cmd(kDo, kBinary), Cmd(kWill, kComPort),
        Sb(kSetBaudRate, std::string("\x00\x00\x30\x39", 4)), Sb(kSetDataSize, "\x07"),
        Sb(kSetParity, "\x03"), Sb(kSetStopSize, "\x02"), Sb(kSetControl, "\x01"),
        Sb(kSetControl, "\x08"), Sb(kSetControl, "\x0b"),
        std::string("a\xff\xff"
                    "b\rc\xff\xff\xff\xff"
                    "d")}) {
    EXPECT_NE(sent.find(expected), std::string::npos) << testing::PrintToString(expected);
  }
  EXPECT_TRUE(sent.ends_with(TelnetSession::LinesDown())) << testing::PrintToString(sent);
}

TEST_F(Ser2netTest, WithoutBinaryModeTheDeviceGetsOtherBytes) {
  // The negative control of the test above: a telnet client that refuses
  // binary mode must send a CR as CR NUL, and ser2net hands both to the
  // device, so the check can fail.
  const int fd = ConnectLoopback(server.rfc2217_port());
  ASSERT_GE(fd, 0);
  ReadFor(fd, milliseconds(300));
  ASSERT_TRUE(SendAll(fd, Cmd(kWont, kBinary) + Cmd(kDont, kBinary) + std::string("a\r\0b", 4)));
  EXPECT_EQ(server.Received(4, milliseconds(2000)), std::string("a\r\0b", 4));
  close(fd);
}

TEST_F(Ser2netTest, RawSocketCarriesTheBytesAsTheyAre) {
  RecordingProxy proxy(server.raw_port());
  NetworkPort::Connection connection =
      ConnectWithin(Loopback("socket", proxy.port()), kConnectLimitNs);
  ASSERT_NE(connection.port, nullptr) << connection.reason;
  const std::string bytes = AwkwardBytes();
  ASSERT_TRUE(HandAll(*connection.port, bytes));
  EXPECT_EQ(server.Received(bytes.size(), milliseconds(3000)), bytes);
  connection.port->Close();
  EXPECT_TRUE(proxy.WaitForClientGone(milliseconds(5000)));
  EXPECT_EQ(proxy.ClientSent(), bytes);  // nothing negotiated, nothing doubled
}

TEST_F(Ser2netTest, AServerThatGoesIsNoticed) {
  NetworkPort::Connection connection = ConnectWithin(server.Rfc2217Url(), kConnectLimitNs);
  ASSERT_NE(connection.port, nullptr) << connection.reason;
  NetworkPort& port = *connection.port;
  ASSERT_TRUE(HandAll(port, "x"));
  // Its negative control: while the server runs, nothing is lost.
  EXPECT_EQ(port.Pause(200'000'000), 0);
  EXPECT_GE(port.Queued(), 0);
  EXPECT_FALSE(port.lost());
  server.Stop();
  pollfd look = {port.socket_fd(), POLLIN, 0};
  ASSERT_EQ(poll(&look, 1, 3000), 1);
  EXPECT_LT(port.Service(), 0);
  EXPECT_TRUE(port.lost());
  EXPECT_LT(port.Queued(), 0);
  EXPECT_LT(port.Hand(reinterpret_cast<const std::uint8_t*>("y"), 1), 0);
}

TEST(NetworkPortTest, ReachesAnIpv6Address) {
  const int listener = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  socklen_t size = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  ASSERT_EQ(listen(listener, 1), 0);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  NetworkPort::Connection connection =
      ConnectWithin("socket://[::1]:" + std::to_string(ntohs(address.sin6_port)), kConnectLimitNs);
  EXPECT_NE(connection.port, nullptr) << connection.reason;
  close(listener);
}

TEST(NetworkPortTest, ConnectionFailuresAndTheirReports) {
  // Nothing listens: refused.
  NetworkPort::Connection refused =
      ConnectWithin(Loopback("rfc2217", FreeLoopbackPort()), kConnectLimitNs);
  EXPECT_EQ(refused.port, nullptr);
  EXPECT_EQ(refused.error_number, kDeviceUnavailable);
  EXPECT_EQ(refused.reason, "connection refused");

  // A server whose queue of connections is full drops the request: no
  // answer within the limit.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  const int port = ntohs(address.sin_port);
  // Its negative control: while the queue has room, the connection is made.
  NetworkPort::Connection first = ConnectWithin(Loopback("socket", port), 1'000'000'000);
  EXPECT_NE(first.port, nullptr) << first.reason;
  NetworkPort::Connection second = ConnectWithin(Loopback("socket", port), 1'000'000'000);
  NetworkPort::Connection third = ConnectWithin(Loopback("socket", port), 1'000'000'000);
  EXPECT_EQ(third.port, nullptr);
  EXPECT_EQ(third.error_number, kDeviceTimeout);
  EXPECT_EQ(third.reason, "no answer from the server within 1 s");  // the limit it was given
  close(listener);
}

// Watches `port` for up to `ns` as the program's waits do, at a prompt
// (its watch descriptor) and while sending (the look at its queue): whether
// the connection was lost meanwhile.
bool LostWithin(NetworkPort& port, std::int64_t ns) {
  const std::int64_t deadline = MonotonicNowNs() + ns;
  for (int turns = 0; turns < 10'000 && !port.lost() && MonotonicNowNs() < deadline; ++turns) {
    if (WaitFor(port.fd(), POLLIN, deadline) == WaitOutcome::kReady) port.TakeEvents(POLLIN);
    port.Queued();
  }
  return port.lost();
}

// The silence limit, short: the program's is the same rule at its full
// length (NetworkSilenceE2eTest).
constexpr NetworkLimits kShortLimits{.connect_ns = 2'000'000'000, .silence_ns = 2'000'000'000};

TEST(NetworkPortTest, AServerGoneWithoutAWordIsLostWithinTheSilenceLimit) {
  OwnNetwork network;
  if (!network.entered()) GTEST_SKIP() << "no network namespace of its own (needs root)";
  // A server that takes the connection and says nothing; then its network
  // goes (the loopback device down), so that nothing answers, not even a
  // reset, and nothing is owed: keepalive notices.
  LoopbackServer quiet([](int, const std::atomic<bool>& stopping) {
    for (int waits = 0; waits < 6000 && !stopping; ++waits) usleep(10'000);
  });
  NetworkPort::Connection connection =
      NetworkPort::Connect(Url(Loopback("socket", quiet.port())), {}, kShortLimits);
  ASSERT_NE(connection.port, nullptr) << connection.reason;
  NetworkPort& port = *connection.port;
  // The negative control: a server that is there but silent, past the
  // first keepalive probes and the limit, ends nothing.
  EXPECT_FALSE(LostWithin(port, 3 * kShortLimits.silence_ns / 2)) << port.LossReason();
  ASSERT_TRUE(SetLoopback(false));
  const std::int64_t gone_ns = MonotonicNowNs();
  EXPECT_TRUE(LostWithin(port, 5 * kShortLimits.silence_ns));
  RecordProperty("lost_after_network_gone_ms",
                 static_cast<int>((MonotonicNowNs() - gone_ns) / 1'000'000));
  EXPECT_EQ(port.LossReason(), "the server has not answered for 2 s (connection timed out)");
}

TEST(NetworkPortTest, AServerThatHoldsItsWindowShutIsWaitedFor) {
  // A server that is up but reads nothing for longer than the silence
  // limit (its device holds the flow control, out of paper): its kernel
  // answers the zero-window probes.
  std::string line;
  for (int i = 0; i < 6'000; ++i) line += static_cast<char>(i % 94 + 33);
  std::atomic<bool> released{false};
  std::mutex mutex;
  std::string got;
  LoopbackServer holding(
      [&](int fd, const std::atomic<bool>& stopping) {
        for (int waits = 0; waits < 3000 && !released && !stopping; ++waits) usleep(10'000);
        // Then everything, however slowly the window reopens.
        for (int reads = 0; reads < 100 && !stopping; ++reads) {
          const std::string more = ReadFor(fd, milliseconds(200));
          std::lock_guard<std::mutex> lock(mutex);
          got += more;
          if (got.size() >= line.size()) break;
        }
        // Connected until the client leaves.
        for (int looks = 0; looks < 300 && !stopping; ++looks) {
          pollfd look = {fd, POLLIN, 0};
          char byte;
          if (poll(&look, 1, 100) > 0 && read(fd, &byte, 1) <= 0) return;
        }
      },
      2048);
  const auto received = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return got;
  };
  NetworkPort::Connection connection =
      NetworkPort::Connect(Url(Loopback("socket", holding.port())), {}, kShortLimits);
  ASSERT_NE(connection.port, nullptr) << connection.reason;
  NetworkPort& port = *connection.port;
  ASSERT_TRUE(HandAll(port, line));
  EXPECT_FALSE(LostWithin(port, 3 * kShortLimits.silence_ns / 2)) << port.LossReason();
  EXPECT_GT(port.Queued(), 0);  // the window is shut: bytes wait in the socket
  released = true;
  EXPECT_TRUE(WaitUntil([&] { return received().size() >= line.size(); }, milliseconds(20'000)));
  EXPECT_TRUE(received() == line);
  EXPECT_FALSE(port.lost()) << port.LossReason();
  port.Close();
}

// The descriptors this process has open.
int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

TEST(NetworkPortTest, ALookupThatOutlivesItsDeadlineIsNotStartedAgain) {
  VARN_REQUIRE_ROOT("a mount namespace of its own");
  // A resolver on loopback that never answers, and 200 attempts whose
  // deadline ends every lookup: as under --reconnect, against a name
  // server that is down. In a child with its own mount namespace, which
  // gives it its own /etc/resolv.conf.
  ScratchDir etc;
  const std::string resolver = "127.53." + std::to_string(getpid() % 250) + ".1";
  etc.Write("resolv.conf", "nameserver " + resolver + "\noptions timeout:30 attempts:1\n");
  etc.Write("nsswitch.conf", "hosts: dns\n");
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    const int dns = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    inet_pton(AF_INET, resolver.c_str(), &at.sin_addr);
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount(etc.File("resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) ||
        mount(etc.File("nsswitch.conf").c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) ||
        bind(dns, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      _exit(2);
    }
    long figures[5] = {};  // descriptors and heap after 10 and after 200; lookups outstanding
    std::string reason;
    for (int attempt = 1; attempt <= 200; ++attempt) {
      NetworkPort::Connection connection =
          ConnectWithin("socket://never-answers.test:2000", 2'000'000);
      reason = connection.reason;
      if (attempt == 10 || attempt == 200) {
        figures[attempt == 10 ? 0 : 1] = OpenDescriptors();
        figures[attempt == 10 ? 2 : 3] = static_cast<long>(mallinfo2().uordblks);
      }
    }
    figures[4] = LookupsOutstanding();
    [[maybe_unused]] ssize_t written = write(report[1], figures, sizeof figures);
    written = write(report[1], reason.data(), reason.size());
    _exit(0);
  }
  close(report[1]);
  const std::string got = ReadFor(report[0], milliseconds(30'000));
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  long figures[5];
  ASSERT_GE(got.size(), sizeof figures);
  std::memcpy(figures, got.data(), sizeof figures);
  EXPECT_EQ(got.substr(sizeof figures),
            "the name never-answers.test did not resolve within 0.002 s");
  RecordProperty("descriptors_after_10", static_cast<int>(figures[0]));
  RecordProperty("descriptors_after_200", static_cast<int>(figures[1]));
  RecordProperty("heap_after_10", static_cast<int>(figures[2]));
  RecordProperty("heap_after_200", static_cast<int>(figures[3]));
  EXPECT_EQ(figures[1], figures[0]) << "descriptors";
  EXPECT_LT(figures[3] - figures[2], 4096) << "bytes of heap";
  EXPECT_EQ(figures[4], 1) << "lookups outstanding";
}

// A telnet server that runs `script` with what the client sent so far and
// sends back what it returns; the test may queue more for it to send.
class FakeServer {
 public:
  using Script = std::function<std::string(const std::string& client_so_far, bool& done)>;
  explicit FakeServer(Script script)
      : script_(std::move(script)), server_([this](int fd, const std::atomic<bool>& stopping) {
          std::string client;
          bool done = false;
          for (int turns = 0; turns < 100'000 && !stopping; ++turns) {
            {
              std::lock_guard<std::mutex> lock(mutex_);
              if (!queued_.empty() && !SendAll(fd, queued_)) return;
              queued_.clear();
            }
            pollfd look = {fd, POLLIN, 0};
            if (poll(&look, 1, 20) <= 0) continue;
            char buffer[4096];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) return;
            client.append(buffer, static_cast<std::size_t>(n));
            {
              std::lock_guard<std::mutex> lock(mutex_);
              received_ = client;
            }
            if (!done && !SendAll(fd, script_(client, done))) return;
          }
        }) {}
  int port() const { return server_.port(); }
  void Queue(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_ += bytes;
  }
  std::string Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  Script script_;
  std::mutex mutex_;
  std::string queued_;
  std::string received_;
  LoopbackServer server_;
};

// Agreement to the client's offers at once, then, once every setting is
// in, `before_answers` and each setting answered with what `answer` makes
// of it (the value asked, unless it says otherwise).
FakeServer::Script Agreeing(std::string before_answers = "",
                            std::function<std::string(std::uint8_t, std::string)> answer = {}) {
  return [=, agreed = false](const std::string& client, bool& done) mutable -> std::string {
    std::string out;
    if (!agreed) {
      agreed = true;
      out = AgreeToOffers();
    }
    if (!HoldsEverySetting(client)) return out;
    done = true;
    return out + before_answers + AnswerSettings(client, answer);
  };
}

TEST(NetworkPortTest, ScriptedServersRefusingAndMisbehaving) {
  struct Case {
    const char* what;
    FakeServer::Script script;
    const char* refusal;  // nullptr: the connection is made
  };
  const Case cases[] = {
      {"agrees to everything (the negative control)", Agreeing(), nullptr},
      {"refuses binary",
       [](const std::string&, bool& done) {
         done = true;
         return Cmd(kDont, kBinary);
       },
       "the server refuses binary mode (a CR would reach the device as CR NUL)"},
      {"refuses a setting",
       Agreeing("",
                [](std::uint8_t command, std::string value) {
                  return command == kSetBaudRate ? std::string("\x00\x00\x25\x80", 4) : value;
                }),
       "the server does not take 2400 baud (it answered 9600)"},
      {"sends garbage and oversize subnegotiations",
       Agreeing("junk\xff\x07\xff\xf0\xff\xfa\x2c\x65" + std::string(5000, '\xfa') + "\xff\xf0" +
                Cmd(kWill, 1) + "\xff\xfa\x18\xff\xff\xff\xf0"),
       nullptr},
  };
  for (const Case& c : cases) {
    FakeServer server(c.script);
    NetworkPort::Connection connection = ConnectWithin(Loopback("rfc2217", server.port()),
                                                       2'000'000'000, {2400, 8, Parity::kNone, 1});
    if (c.refusal == nullptr) {
      ASSERT_NE(connection.port, nullptr) << c.what << ": " << connection.reason;
      ASSERT_TRUE(HandAll(*connection.port, "\xff\r")) << c.what;
      EXPECT_TRUE(
          WaitUntil([&] { return server.Received().ends_with("\xff\xff\r"); }, milliseconds(1000)))
          << c.what;
    } else {
      EXPECT_EQ(connection.port, nullptr) << c.what;
      EXPECT_EQ(connection.error_number, kDeviceUnavailable) << c.what;
      EXPECT_EQ(connection.reason, c.refusal) << c.what;
    }
  }
  // One that never answers: the report names what it waited for.
  FakeServer silent([](const std::string&, bool&) { return std::string(); });
  NetworkPort::Connection connection =
      ConnectWithin(Loopback("rfc2217", silent.port()), 300'000'000);
  EXPECT_EQ(connection.error_number, kDeviceTimeout);
  EXPECT_EQ(
      connection.reason,
      "no answer within 0.3 s to binary mode to the server, binary mode from the server, port "
      "control (COM-PORT-OPTION)");
}

// What waits in the socket is counted as the line rate counts, in message
// bytes: each 255 telnet doubles counts once.
TEST(NetworkPortTest, WhatWaitsIsCountedInMessageBytes) {
  // Takes the settings, then reads nothing: what is sent stays queued.
  LoopbackServer server(
      [](int fd, const std::atomic<bool>& stopping) {
        std::string client;
        SendAll(fd, AgreeToOffers());
        for (int reads = 0; reads < 100 && !stopping && !HoldsEverySetting(client); ++reads) {
          client += ReadFor(fd, milliseconds(20));
        }
        SendAll(fd, AnswerSettings(client));
        for (int waits = 0; waits < 1000 && !stopping; ++waits) usleep(10'000);
      },
      2048);
  NetworkPort::Connection connection =
      ConnectWithin(Loopback("rfc2217", server.port()), 2'000'000'000);
  ASSERT_NE(connection.port, nullptr) << connection.reason;
  NetworkPort& port = *connection.port;
  const std::string plain(8'000, 'p');  // fills the server's window
  ASSERT_EQ(port.Hand(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()),
            static_cast<long>(plain.size()));
  usleep(200'000);
  const int before = port.Queued();
  EXPECT_GT(before, 0);
  const std::string ffs(1'000, '\xff');
  ASSERT_EQ(port.Hand(reinterpret_cast<const std::uint8_t*>(ffs.data()), ffs.size()),
            static_cast<long>(ffs.size()));
  usleep(100'000);
  EXPECT_EQ(port.Queued() - before, 1'000);
  port.Abandon();
}

TEST(NetworkPortTest, NothingGoesWhileTheServerSuspends) {
  FakeServer server(Agreeing());
  NetworkPort::Connection connection =
      ConnectWithin(Loopback("rfc2217", server.port()), 2'000'000'000);
  ASSERT_NE(connection.port, nullptr) << connection.reason;
  NetworkPort& port = *connection.port;
  // The negative control: before the suspend a byte goes at once.
  ASSERT_GT(port.Hand(reinterpret_cast<const std::uint8_t*>("a"), 1), 0);
  server.Queue(Sb(kFlowControlSuspend + kAnswer, ""));
  port.Pause(200'000'000);
  EXPECT_EQ(port.Hand(reinterpret_cast<const std::uint8_t*>("b"), 1), -EAGAIN);
  port.AwaitRoom(100'000'000);
  EXPECT_EQ(port.Hand(reinterpret_cast<const std::uint8_t*>("b"), 1), -EAGAIN);
  server.Queue(Sb(kFlowControlResume + kAnswer, ""));
  for (int tries = 0; tries < 20 && port.Hand(reinterpret_cast<const std::uint8_t*>("b"), 1) < 0;
       ++tries) {
    port.AwaitRoom(100'000'000);
  }
  EXPECT_TRUE(WaitUntil([&] { return server.Received().ends_with("ab"); }, milliseconds(1000)));
}

}  // namespace
}  // namespace varn
