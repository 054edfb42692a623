// A sign that answers each frame, with a profile that waits for its answer
// (ack): the frame goes out again on a NAK or silence until the tries are
// used up, then the screen and the log say so; the wait itself on a
// terminal, which a key, ESC, stop and SIGTERM end as they should; the
// same over the network, behind ser2net.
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

#include "control_client.h"
#include "devices/ending/error_messages.h"
#include "e2e.h"
#include "launcher.h"
#include "log_reading.h"
#include "mock_sign.h"
#include "network_servers.h"
#include "pane_terminal.h"
#include "proc_probe.h"
#include "reports.h"
#include "tools/vport/virtual_port.h"
#include "varn_process.h"

namespace varn {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Answer = MockSign::Answer;

class AnswersTest : public VirtualPortTest {
 protected:
  // VARN on `wire` with its keys from `keys`, its screen in "screen".
  void Start(const VirtualPort& wire, const std::vector<std::string>& args) {
    ASSERT_NO_FATAL_FAILURE(
        StartRedirected(varn, wire, RunIn(dir, locks), &keys, dir.File("screen"), args));
  }

  std::vector<std::string> Body() { return LogBody(dir.Read("sent.log")); }

  ScratchDir dir;
  ScratchDir locks;
  KeyPipe keys;
  std::unique_ptr<VarnProcess> varn;
};

// The profile of a sign that answers, which waits for its answer.
constexpr char kWaitingProfile[] =
    "line = 9600,n,8,1\n"
    "address = 01\n"
    "frame = <ID{address}>{check-from}<L1><PA><FE><MA><WC><FE>{text}{xor8:hex}<E>\n"
    "ack = ACK\n"
    "nak = NACK\n"
    "answer-within = 300\n"
    "tries = 3\n"
    "broadcast = 00\n";

struct TriesCase {
  const char* name;
  std::vector<Answer> answers;  // one per frame, the last for the rest
  std::string address;
  std::size_t frames;   // how many times the frame went out
  std::string untaken;  // what the screen and the log say after, or nothing
};

void PrintTo(const TriesCase& c, std::ostream* out) { *out << c.name; }

class AnsweringSignTest : public AnswersTest, public ::testing::WithParamInterface<TriesCase> {};

TEST_P(AnsweringSignTest, SendsAgainUntilTheSignTakesItOrTheTriesAreUsedUp) {
  const TriesCase& c = GetParam();
  MockSign panel{MockSign::Framing::kAm03127, "ACK", "NACK"};
  panel.late_by = milliseconds(100);
  panel.set_answers(c.answers);
  VirtualPort wire{[&panel](std::string_view bytes, std::int64_t) { panel.Take(bytes); }};
  panel.set_send([&wire](std::string_view bytes) { wire.Send(bytes); });
  dir.Write("msg.txt", "HELLO\r\n");
  dir.Write("panel.profile", kWaitingProfile);
  std::vector<std::string> args = {"--profile", "panel.profile", "--log", "sent.log",
                                   "--log-replies"};
  if (!c.address.empty()) args.insert(args.end(), {"--address", c.address});
  ASSERT_NO_FATAL_FAILURE(Start(wire, args));
  ASSERT_TRUE(keys.Type("xx"));
  keys.End();  // read at the prompt after the message: the program ends there
  ASSERT_EQ(varn->Exit(), 0) << dir.Read("screen");
  const std::vector<MockSign::Frame> frames = panel.frames();
  ASSERT_EQ(frames.size(), c.frames);
  for (const MockSign::Frame& frame : frames) {
    EXPECT_TRUE(frame.check_ok);
    EXPECT_EQ(frame.text, "HELLO");
  }
  const std::string shown = dir.Read("screen");
  const std::vector<std::string> log = Body();
  const std::size_t sent = static_cast<std::size_t>(std::count_if(
      log.begin(), log.end(), [](const std::string& l) { return l.starts_with("sent "); }));
  EXPECT_EQ(sent, c.frames) << dir.Read("sent.log");
  // What came in each wait is one recv line, after its frame's sent line.
  std::size_t answered = 0;
  for (std::size_t i = 0; i < c.frames; ++i) {
    if (c.answers[std::min(i, c.answers.size() - 1)] != Answer::kNothing) ++answered;
  }
  const std::size_t recv = static_cast<std::size_t>(std::count_if(
      log.begin(), log.end(), [](const std::string& l) { return l.starts_with("recv "); }));
  EXPECT_EQ(recv, answered) << dir.Read("sent.log");
  if (c.untaken.empty()) {
    EXPECT_EQ(shown.find("did not take"), std::string::npos) << shown;
    EXPECT_EQ(dir.Read("sent.log").find(" untaken "), std::string::npos);
  } else {
    EXPECT_NE(shown.find("HELLO\r\nthe sign did not take it: " + c.untaken + "\r\n"),
              std::string::npos)
        << shown;
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "untaken pass 1 line 1 " + c.untaken);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AnsweringSignTest,
    ::testing::Values(TriesCase{"Ack", {Answer::kAck}, "", 1, ""},
                      TriesCase{"InPieces", {Answer::kPieces}, "", 1, ""},
                      TriesCase{"AfterTheEcho", {Answer::kEchoThenAck}, "", 1, ""},
                      TriesCase{"LateButWithin", {Answer::kLate}, "", 1, ""},
                      TriesCase{"NakThenAck", {Answer::kNak, Answer::kAck}, "", 2, ""},
                      TriesCase{"SilenceThenAck", {Answer::kNothing, Answer::kAck}, "", 2, ""},
                      TriesCase{"AlwaysNak", {Answer::kNak}, "", 3, "NAK (NACK) after 3 tries"},
                      TriesCase{"Silent", {Answer::kNothing}, "", 3, "no answer after 3 tries"},
                      TriesCase{"BroadcastIsNotWaitedFor", {Answer::kNothing}, "00", 1, ""}),
    [](const ::testing::TestParamInfo<TriesCase>& info) { return info.param.name; });

// An answer that comes after its wait is over belongs to no later try: the
// late ACK of the first frame, read in the pause of the second, does not
// take the second, which the sign refuses.
TEST_F(AnswersTest, ALateAnswerIsNotTheNextTrysAnswer) {
  MockSign sign{MockSign::Framing::kClassic, "ACK", "NACK"};
  VirtualPort port{[&sign](std::string_view bytes, std::int64_t) { sign.Take(bytes); }};
  sign.set_send([&port](std::string_view bytes) { port.Send(bytes); });
  dir.Write("msg.txt", "one\r\n");
  dir.Write("paused.profile",
            "frame = \\x20{pause}{text}\\r\nack = ACK\nnak = NACK\n"
            "answer-within = 150\ntries = 2\n");
  sign.late_by = milliseconds(175);  // after the wait, within the next frame's pause
  sign.set_answers({Answer::kLate, Answer::kNak});
  ASSERT_NO_FATAL_FAILURE(Start(port, {"--profile", "paused.profile", "--log", "sent.log"}));
  ASSERT_TRUE(keys.Type("xx"));
  keys.End();
  ASSERT_EQ(varn->Exit(), 0);
  EXPECT_EQ(sign.frames().size(), 2u);
  const std::vector<std::string> log = Body();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "untaken pass 1 line 1 NAK (NACK) after 2 tries") << dir.Read("sent.log");
}

// The wait for an answer that does not come, in a terminal: a key typed
// meanwhile waits for the prompt and sends the next message once the tries
// are used up; ESC ends the program at once; so does SIGTERM.
class AnswerWaitTest : public AnswersTest {
 protected:
  // VARN on `profile` (kWaitingProfile with the tries and the wait given)
  // in an 80 x 25 pane, at its first prompt, with a sign that never answers.
  void StartInPane(const std::string& within_and_tries, std::vector<std::string> args = {}) {
    panel.set_answers({Answer::kNothing});
    panel.set_send([this](std::string_view bytes) { wire.Send(bytes); });
    dir.Write("msg.txt", "one\r\ntwo\r\n");
    std::string profile = kWaitingProfile;
    profile = profile.substr(0, profile.find("answer-within")) + within_and_tries;
    dir.Write("panel.profile", profile);
    pane = std::make_unique<PaneTerminal>(80, 25);
    args.insert(args.begin(), {"--profile", "panel.profile"});
    ASSERT_NO_FATAL_FAILURE(varn::StartInPane(varn, wire, *pane, RunIn(dir, locks), args));
  }

  // A key sends the first message; returns once its frame has gone out.
  void PressForTheFirstFrame() {
    pane->tmux().SendKeys("x", true);
    ASSERT_TRUE(panel.WaitForFrames(1, seconds(5)));
  }

  // ESC: the stop report, long before the 30 s the tries would take, and
  // the program's clean end.
  void EndWithEsc() {
    pane->tmux().SendKeys("Escape");
    ASSERT_TRUE(pane->tmux().WaitForText(ReportLead(kStopText), milliseconds(5000)));
    ASSERT_NO_FATAL_FAILURE(ReturnToTheSystem());
  }

  // After a stop: at "Hit any key", asleep, a key ends the program cleanly.
  void ReturnToTheSystem() {
    ASSERT_NO_FATAL_FAILURE(EndTheKeyPause(*pane, *varn));
    EXPECT_EQ(varn->Exit(seconds(10)), 0);
  }

  MockSign panel{MockSign::Framing::kAm03127, "ACK", "NACK"};
  VirtualPort wire{[this](std::string_view bytes, std::int64_t) { panel.Take(bytes); }};
  std::unique_ptr<PaneTerminal> pane;
};

TEST_F(AnswerWaitTest, AKeyTypedDuringTheWaitSendsTheNextMessageAfterIt) {
  ASSERT_NO_FATAL_FAILURE(StartInPane("answer-within = 1500\ntries = 1\n"));
  ASSERT_NO_FATAL_FAILURE(PressForTheFirstFrame());
  pane->tmux().SendKeys("x", true);  // while the program waits for the answer
  ASSERT_TRUE(pane->tmux().WaitForText("the sign did not take it: no answer after 1 try"));
  ASSERT_TRUE(panel.WaitForFrames(2, seconds(5)));
  EXPECT_EQ(panel.frames()[1].text, "two");
  ASSERT_NO_FATAL_FAILURE(EndWithEsc());
}

// While it waits, the screen shows the message sent, and the operator
// sees what the sign is being asked to take.
TEST_F(AnswerWaitTest, TheMessageIsOnTheScreenDuringTheWait) {
  ASSERT_NO_FATAL_FAILURE(StartInPane("answer-within = 10000\ntries = 1\n"));
  ASSERT_NO_FATAL_FAILURE(PressForTheFirstFrame());
  EXPECT_TRUE(pane->tmux().WaitFor(
      [](const std::vector<std::string>& rows) {
        return std::find(rows.begin(), rows.end(), "one") != rows.end();
      },
      seconds(2)))
      << testing::PrintToString(pane->tmux().Rows());
  ASSERT_NO_FATAL_FAILURE(EndWithEsc());
}

TEST_F(AnswerWaitTest, EscEndsTheWaitAtOnce) {
  ASSERT_NO_FATAL_FAILURE(StartInPane("answer-within = 10000\ntries = 3\n"));
  ASSERT_NO_FATAL_FAILURE(PressForTheFirstFrame());
  ASSERT_NO_FATAL_FAILURE(EndWithEsc());
  EXPECT_EQ(panel.frames().size(), 1u);
}

// ESC typed while the frame still goes out (in its pause) ends the wait
// that follows at once too.
TEST_F(AnswerWaitTest, EscTypedDuringTheSendEndsTheWaitAtOnce) {
  dir.Write("paused.profile",
            "frame = \\x20{pause}{text}\\r\nack = ACK\nanswer-within = 10000\ntries = 3\n");
  ASSERT_NO_FATAL_FAILURE(StartInPane("", {"--profile", "paused.profile"}));
  pane->tmux().SendKeys("x", true);
  ASSERT_TRUE(wire.WaitForReceived(1, seconds(5)));  // the space: the pause begins
  ASSERT_NO_FATAL_FAILURE(EndWithEsc());
  EXPECT_EQ(wire.Received(), " one\r");
}

// stop on the control socket, as ESC: from a second client, as the first
// waits for the answer to its next.
TEST_F(AnswerWaitTest, StopEndsTheWaitAtOnceAsEscDoes) {
  const std::string socket = dir.File("varn.sock");
  ASSERT_NO_FATAL_FAILURE(StartInPane("answer-within = 10000\ntries = 3\n", {"--control", socket}));
  ControlClient sender(socket), stopper(socket);
  ASSERT_TRUE(sender.Send("next\n"));
  ASSERT_TRUE(panel.WaitForFrames(1, seconds(5)));
  // Long before the 30 s the tries would take.
  EXPECT_EQ(stopper.Ask("stop"), "ok stop");
  ASSERT_TRUE(pane->tmux().WaitForText(ReportLead(kStopText), milliseconds(5000)));
  ASSERT_NO_FATAL_FAILURE(ReturnToTheSystem());
  EXPECT_EQ(panel.frames().size(), 1u);
  // The next cut short is answered, not left to the end of the socket.
  EXPECT_EQ(sender.Line(), "error not done: the program ended");
}

// The wait is one sleep until the answer is due, a key or a signal: no
// timer wakes the program meanwhile to look for ESC.
TEST_F(AnswerWaitTest, TheWaitSleepsUntilTheAnswerIsDue) {
  ASSERT_NO_FATAL_FAILURE(StartInPane("answer-within = 10000\ntries = 1\n"));
  ASSERT_NO_FATAL_FAILURE(PressForTheFirstFrame());
  std::this_thread::sleep_for(milliseconds(300));  // the frame's line time and the screen
  ASSERT_TRUE(BlockedPolling(varn->pid()));
  const long before = Wakeups(varn->pid());
  std::this_thread::sleep_for(seconds(1));
  EXPECT_LE(Wakeups(varn->pid()) - before, 2);
  ASSERT_NO_FATAL_FAILURE(EndWithEsc());
  EXPECT_EQ(panel.frames().size(), 1u);
}

// A script is told when the sign did not take what it asked for, rather
// than "ok" for bytes that went out and were never taken.
TEST_F(AnswerWaitTest, AControlClientIsToldTheSignDidNotTakeIt) {
  const std::string socket = dir.File("varn.sock");
  ASSERT_NO_FATAL_FAILURE(StartInPane("answer-within = 200\ntries = 2\n", {"--control", socket}));
  ControlClient client(socket);
  EXPECT_EQ(client.Ask("next"), "error untaken pass 1 line 1: no answer after 2 tries");
  EXPECT_EQ(client.Ask("blank"), "error untaken pass 1 line 0: no answer after 2 tries");
  EXPECT_EQ(client.Ask("status"), "ok pass 1 line 0 port open /dev/ttyS0 last");
  EXPECT_EQ(client.Ask("stop"), "ok stop");
  ASSERT_NO_FATAL_FAILURE(ReturnToTheSystem());
  EXPECT_EQ(panel.frames().size(), 4u);
}

TEST_F(AnswerWaitTest, SigtermEndsTheWaitAtOnce) {
  ASSERT_NO_FATAL_FAILURE(StartInPane("answer-within = 10000\ntries = 3\n"));
  ASSERT_NO_FATAL_FAILURE(PressForTheFirstFrame());
  ASSERT_EQ(kill(varn->pid(), SIGTERM), 0);
  EXPECT_EQ(varn->Exit(seconds(5)), 128 + SIGTERM);
  EXPECT_EQ(panel.frames().size(), 1u);
}

// The built-in variant for Alpha signs waits for the sign's ACK: the frame
// the sign reads has its check right, and is taken at the first try.
TEST_F(AnswersTest, TheBuiltInAlphaVariantWaitsForTheSignsAck) {
  MockSign alpha{MockSign::Framing::kAlpha, "\x06", "\x15"};
  VirtualPort wire{[&alpha](std::string_view bytes, std::int64_t) { alpha.Take(bytes); }};
  alpha.set_send([&wire](std::string_view bytes) { wire.Send(bytes); });
  alpha.set_answers({Answer::kNak, Answer::kAck});
  dir.Write("msg.txt", "HELLO\r\n");
  ASSERT_NO_FATAL_FAILURE(Start(wire, {"--profile", "alpha-ack", "--log", "sent.log"}));
  ASSERT_TRUE(keys.Type("xx"));
  keys.End();
  ASSERT_EQ(varn->Exit(), 0);
  const std::vector<MockSign::Frame> frames = alpha.frames();
  ASSERT_EQ(frames.size(), 2u);  // again after the NAK
  EXPECT_TRUE(frames[1].check_ok);
  EXPECT_EQ(frames[1].address, "01");
  EXPECT_EQ(frames[1].text, "HELLO");
  EXPECT_EQ(dir.Read("sent.log").find(" untaken "), std::string::npos);
}

// A sign behind ser2net that says NACK first: the frame goes out again and
// is taken, over both kinds of connection.
TEST_F(AnswersTest, OverTheNetworkTheFrameGoesAgainUntilTaken) {
  std::string why_not;
  if (Ser2net::Binary(&why_not).empty()) GTEST_SKIP() << why_not;
  MockSign panel{MockSign::Framing::kAm03127, "ACK", "NACK"};
  VirtualPort device{[&panel](std::string_view bytes, std::int64_t) { panel.Take(bytes); }};
  panel.set_send([&device](std::string_view bytes) { device.Send(bytes); });
  Ser2net server{device.slave_path()};
  ASSERT_TRUE(server.Start()) << server.Log();
  dir.Write("msg.txt", "HELLO\r\n");
  dir.Write("panel.profile", kWaitingProfile);
  VirtualPort console_port;  // at /dev/ttyS0 in VARN's namespace: never written
  for (const std::string& url : {server.Rfc2217Url(), server.RawUrl()}) {
    SCOPED_TRACE(url);
    const std::size_t before = panel.frames().size();
    auto answers = std::vector<Answer>(before, Answer::kAck);
    answers.insert(answers.end(), {Answer::kNak, Answer::kAck});
    panel.set_answers(answers);
    KeyPipe pipe;
    std::unique_ptr<VarnProcess> varn;
    ASSERT_NO_FATAL_FAILURE(StartRedirected(varn, console_port, RunIn(dir), &pipe,
                                            dir.File("screen"),
                                            {"--port", url, "--profile", "panel.profile"}));
    ASSERT_TRUE(pipe.Type("xx"));
    pipe.End();
    ASSERT_EQ(varn->Exit(), 0);
    EXPECT_EQ(panel.frames().size(), before + 2);
    EXPECT_EQ(dir.Read("screen").find("did not take"), std::string::npos) << dir.Read("screen");
    ASSERT_TRUE(WaitUntil([&] { return server.Idle(); }));  // ser2net lets the port go
  }
  EXPECT_EQ(console_port.Received(), "");
}

}  // namespace
}  // namespace varn
