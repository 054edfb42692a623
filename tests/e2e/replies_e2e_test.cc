// What the device sends back, in the send log (--log-replies): a sign on
// the far side of the port answers each message, and the log shows its
// answers in time order with the messages, however they come; a device
// that floods the line slows nothing and costs no memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"
#include "launcher.h"
#include "log_reading.h"
#include "mock_sign.h"
#include "network_servers.h"
#include "proc_probe.h"
#include "tools/vport/virtual_port.h"
#include "varn_process.h"

namespace varn {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Answer = MockSign::Answer;

class RepliesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VARN_REQUIRE_VIRTUAL_PORT();
    sign.set_send([this](std::string_view bytes) { port.Send(bytes); });
  }

  // VARN with its keys from `keys`, the log in "sent.log".
  void Start(const std::vector<std::string>& args = {"--log", "sent.log", "--log-replies"}) {
    ASSERT_NO_FATAL_FAILURE(
        StartRedirected(varn, port, RunIn(dir, locks), &keys, dir.File("screen"), args));
  }

  std::vector<std::string> Body(bool with_end = false) {
    return LogBody(dir.Read("sent.log"), with_end);
  }

  ScratchDir dir;
  ScratchDir locks;
  MockSign sign{MockSign::Framing::kClassic, "ACK", "NACK"};
  VirtualPort port{[this](std::string_view bytes, std::int64_t) { sign.Take(bytes); }};
  KeyPipe keys;
  std::unique_ptr<VarnProcess> varn;
};

struct AnswerCase {
  const char* name;
  Answer answer;
  std::string recv;  // the line the answer makes; "{}" stands for the frame
  // The line's speed, when not the default: a line ends at a quiet gap of
  // five character times or 10 ms, whichever is longer (10 ms at 9600
  // baud), and a loaded machine can put 10 ms between the program's reads
  // of bytes that came 2 ms apart.
  const char* speed = nullptr;
};

void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

// `recv` for the frame of `message`.
std::string RecvLine(std::string recv, const std::string& message) {
  const std::size_t at = recv.find("{}");
  if (at != std::string::npos) recv.replace(at, 2, " " + message + "\\r");
  return recv;
}

class RepliesAnswerTest : public RepliesTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(RepliesAnswerTest, TheAnswerFollowsItsMessageInOneLine) {
  dir.Write("msg.txt", "one\r\ntwo\r\n");
  sign.set_answers({GetParam().answer});
  std::vector<std::string> args = {"--log", "sent.log", "--log-replies"};
  if (GetParam().speed != nullptr) args.insert(args.end(), {"--line", GetParam().speed});
  ASSERT_NO_FATAL_FAILURE(Start(args));
  std::vector<std::string> expected;
  int line = 0;
  for (const std::string message : {"one", "two"}) {
    ASSERT_TRUE(keys.Type("xx"));
    ASSERT_TRUE(sign.WaitForFrames(++line, seconds(5)));
    expected.push_back("sent pass 1 line " + std::to_string(line) + " bytes 3 " + message);
    if (!GetParam().recv.empty()) expected.push_back(RecvLine(GetParam().recv, message));
    // At the prompt once the answer's line is in the log, as it must be
    // within the time a late answer takes and its quiet gap.
    WaitUntil([&] { return Body() == expected; }, sign.late_by + milliseconds(200));
  }
  // As long again, for anything more to come.
  std::this_thread::sleep_for(sign.late_by + milliseconds(200));
  keys.End();
  ASSERT_EQ(varn->Exit(), 0);
  EXPECT_EQ(Body(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RepliesAnswerTest,
    ::testing::Values(AnswerCase{"Ack", Answer::kAck, "recv bytes 3 ACK"},
                      AnswerCase{"Nak", Answer::kNak, "recv bytes 4 NACK"},
                      AnswerCase{"Late", Answer::kLate, "recv bytes 3 ACK"},
                      // 167 ms at 300 baud.
                      AnswerCase{"InPieces", Answer::kPieces, "recv bytes 3 ACK", "300"},
                      AnswerCase{"AfterTheEcho", Answer::kEchoThenAck, "recv bytes 10 {}\\xff?ACK"},
                      AnswerCase{"Nothing", Answer::kNothing, ""}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

TEST_F(RepliesTest, WithoutTheOptionNothingIsRead) {
  dir.Write("msg.txt", "one\r\n");
  ASSERT_NO_FATAL_FAILURE(Start({"--log", "sent.log"}));
  ASSERT_TRUE(keys.Type("xx"));
  ASSERT_TRUE(sign.WaitForFrames(1, seconds(5)));
  std::this_thread::sleep_for(milliseconds(200));
  keys.End();
  ASSERT_EQ(varn->Exit(), 0);
  EXPECT_EQ(Body(), std::vector<std::string>{"sent pass 1 line 1 bytes 3 one"});
}

// Reading the port leaves the unplug as it was: seen at once at the prompt,
// the failure reported, the replies before it in the log.
TEST_F(RepliesTest, AnUnplugIsStillNoticedAtOnce) {
  dir.Write("msg.txt", "one\r\n");
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(keys.Type("xx"));
  ASSERT_TRUE(sign.WaitForFrames(1, seconds(5)));
  ASSERT_TRUE(WaitUntil([&] { return dir.Read("sent.log").find(" recv ") != std::string::npos; }));
  ASSERT_TRUE(port.Send("bye"));
  // A hangup throws away what the pty has not handed over yet.
  ASSERT_TRUE(WaitUntil([&] { return dir.Read("sent.log").find(" bye\n") != std::string::npos; }));
  port.CloseMaster();
  EXPECT_EQ(varn->Exit(seconds(5)), 255);
  const std::vector<std::string> lines = Body(/*with_end=*/true);
  ASSERT_EQ(lines.size(), 4u) << dir.Read("sent.log");
  EXPECT_EQ(lines[1], "recv bytes 3 ACK");
  EXPECT_EQ(lines[2], "recv bytes 3 bye");
  EXPECT_TRUE(lines[3].starts_with("exit 255 Device unavailable")) << lines[3];
}

// 10 MB from the device in bursts of 64 KiB, spread over the time 25
// messages take to go out: every frame reaches the sign whole and in order,
// memory stays where it was at the prompt, and the log stays small and
// says how much it left out. The flood comes at 2.5 MB a second, so that a
// program that kept even one second's line whole would grow by far more
// than the 512 KiB allowed, and a log that kept it all would be ten times
// the 1 MB allowed.
TEST_F(RepliesTest, AFloodSlowsNothingAndCostsNoMemory) {
  constexpr int kMessages = 25;
  std::string messages;
  for (int i = 0; i < kMessages; ++i) messages += "message " + std::to_string(i) + "\r\n";
  dir.Write("msg.txt", messages);
  sign.set_answers({Answer::kNothing});
  ASSERT_NO_FATAL_FAILURE(Start());
  // At the prompt: the port's line is set up (a pty echoes until then).
  ASSERT_TRUE(WaitUntil([&] {
    return dir.Read("screen").find(kPrompt) != std::string::npos && BlockedPolling(varn->pid());
  }));
  const long at_prompt_kib = PeakResidentKib(varn->pid());
  constexpr std::size_t kFlood = 10 * 1024 * 1024;
  std::atomic<bool> flooded = false;
  std::thread flood([&] {
    const std::string chunk(64 * 1024, 'z');
    for (std::size_t sent = 0; sent < kFlood; sent += chunk.size()) {
      if (!port.Send(chunk)) return;
      std::this_thread::sleep_for(milliseconds(25));  // 25 messages take about 4 s
    }
    flooded = true;
  });
  for (int i = 0; i < kMessages; ++i) {
    ASSERT_TRUE(keys.Type("xx"));
    ASSERT_TRUE(sign.WaitForFrames(i + 1, seconds(10))) << "message " << i;
  }
  flood.join();
  ASSERT_TRUE(flooded);
  const long after_flood_kib = PeakResidentKib(varn->pid());
  keys.End();
  ASSERT_EQ(varn->Exit(), 0);
  const std::vector<MockSign::Frame> frames = sign.frames();
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(kMessages));
  for (int i = 0; i < kMessages; ++i) EXPECT_EQ(frames[i].text, "message " + std::to_string(i));
#ifndef VARN_SANITIZED_BUILD  // whose runtime keeps freed memory in quarantine
  EXPECT_LE(after_flood_kib - at_prompt_kib, 512) << "from " << at_prompt_kib << " KiB";
#else
  static_cast<void>(after_flood_kib - at_prompt_kib);
#endif
  const std::string log = dir.Read("sent.log");
  EXPECT_LE(log.size(), 1024u * 1024u) << "a log of " << log.size() << " bytes";
  std::uint64_t counted = 0;
  bool said_dropped = false;
  for (const std::string& line : Body()) {
    if (!line.starts_with("recv bytes ")) continue;
    counted += std::stoull(line.substr(11));
    said_dropped = said_dropped || line.find(" dropped ") != std::string::npos;
  }
  EXPECT_EQ(counted, kFlood);
  EXPECT_TRUE(said_dropped);
}

// The same sign behind the real ser2net: the replies come back over the
// connection, through telnet's escaping (rfc2217://: the echo's 255 comes
// doubled) or as they are (socket://).
TEST_F(RepliesTest, OverTheNetworkTheRepliesComeBackOverTheConnection) {
  std::string why_not;
  if (Ser2net::Binary(&why_not).empty()) GTEST_SKIP() << why_not;
  Ser2net server{port.slave_path()};
  ASSERT_TRUE(server.Start()) << server.Log();
  sign.set_answers({Answer::kEchoThenAck});
  dir.Write("msg.txt", "one\r\n");
  VirtualPort console_port;  // at /dev/ttyS0 in VARN's namespace: never written
  for (const std::string& url : {server.Rfc2217Url(), server.RawUrl()}) {
    SCOPED_TRACE(url);
    dir.Write("sent.log", "");
    KeyPipe keys;
    std::unique_ptr<VarnProcess> varn;
    ASSERT_NO_FATAL_FAILURE(StartRedirected(varn, console_port, RunIn(dir), &keys,
                                            dir.File("screen"),
                                            {"--port", url, "--log", "sent.log", "--log-replies"}));
    const std::size_t frames = sign.frames().size();
    ASSERT_TRUE(keys.Type("xx"));
    ASSERT_TRUE(sign.WaitForFrames(frames + 1, seconds(10)));
    // Written at the prompt, once the answer has gone quiet.
    ASSERT_TRUE(
        WaitUntil([&] { return dir.Read("sent.log").find(" recv ") != std::string::npos; }));
    keys.End();
    ASSERT_EQ(varn->Exit(), 0);
    EXPECT_EQ(Body(), (std::vector<std::string>{"sent pass 1 line 1 bytes 3 one",
                                                "recv bytes 10  one\\r\\xff?ACK"}));
    ASSERT_TRUE(WaitUntil([&] { return server.Idle(); }));  // ser2net lets the port go
  }
  EXPECT_EQ(console_port.Received(), "");
}

}  // namespace
}  // namespace varn
