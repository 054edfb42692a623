// The program cycle run in-process: scripted keys, virtual time, a real
// message file and a pseudo-terminal as the serial port.
#include "sender/run_cycle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "devices/core/command_queue.h"
#include "devices/ending/error_messages.h"
#include "devices/ending/program_ending.h"
#include "devices/ports/system_view.h"
#include "devices/serial/serial_channel.h"
#include "e2e.h"
#include "fake_console.h"
#include "log_reading.h"
#include "reports.h"
#include "sender/message_file.h"
#include "sender/options.h"
#include "sender/send_log.h"
#include "tools/vport/virtual_port.h"
#include "virtual_clock.h"

namespace varn {
namespace {

const std::string kBanner =
    "[clear]Opening File <MSG.TXT>\n\nHit <ANY KEY> to index through messages\n<ESC> to Exit\n";
const std::string kEsc = "\x1b";

class RunCycleTest : public ::testing::Test {
 protected:
  RunCycleTest() { console.input_is_console = false; }  // no final key pause

  // Runs the cycle until it ends; returns the exit status.
  // `keys` are typed one at a time, each while the program waits for one.
  // With `log_path`, the messages sent are logged there.
  int Run(std::deque<KeyResult> keys, const std::string& log_path = "",
          CommandQueue* commands = nullptr) {
    console.later = std::move(keys);
    ProgramEnding end;
    const HostView host;
    SerialChannel serial(end, host, {port.slave_path()}, {locks.path()});
    MessageFile file(end);
    end.Attach(&console, {&file, &serial});
    std::unique_ptr<SendLog> log;
    if (!log_path.empty()) {
      log = SendLog::Open(log_path, "", "9600,n,8,1", end).log;
      if (!log) ADD_FAILURE() << "cannot open " << log_path;
      end.set_watcher(log.get());
    }
    Program program{console, clock, serial, file, end, {}, log.get()};
    program.commands = commands;
    int status = -1;
    try {
      RunCycle(program);
    } catch (const ProgramExit& exit) {
      status = exit.status;
    }
    port.Settle();
    return status;
  }

  // The screen part of the transcript before the stop report.
  std::string Screen() { return console.transcript.substr(0, console.transcript.find('{')); }

  ScratchDir dir;
  InsideDir inside{dir};
  VirtualPort port;
  ScratchDir locks;  // never the machine's own lock folders
  FakeConsole console;
  VirtualClock clock;
};

TEST_F(RunCycleTest, SendsEveryMessageAtAKeyAndPassesOverTheRest) {
  dir.Write("msg.txt", "A\r\n;comment\r\n\r\n;\r\n   \r\n ;x\r\na;b\r\n");
  EXPECT_EQ(Run({"k", "k", "k", "k", kEsc}), 0);
  EXPECT_EQ(port.Received(), " A\r    \r  ;x\r a;b\r");
  EXPECT_EQ(Screen(), kBanner + "A\n   \n ;x\na;b\n");
  EXPECT_NE(console.transcript.find("{\r\n" + ReportLead(kStopText)), std::string::npos);
}

TEST_F(RunCycleTest, TwoKeysAfterTheLastMessageBeforeTheFirstAgain) {
  dir.Write("msg.txt", "one\r\ntwo\r\n");
  EXPECT_EQ(Run({"k", "k", "k", "k", kEsc}), 0);
  // Keys: prompt, after one, after two (end of pass), new prompt, after one.
  EXPECT_EQ(port.Received(), " one\r two\r one\r");
  EXPECT_EQ(Screen(), kBanner + "one\ntwo\n" + kBanner + "one\n");
}

TEST_F(RunCycleTest, FilesWithNothingToSendRedrawTheBannerAtEveryKey) {
  for (const char* content : {"", "\r\n;only a comment\r\n\r\n",
                              "\x1a"
                              "A\r\n"}) {
    SCOPED_TRACE(content);
    console.transcript.clear();
    dir.Write("msg.txt", content);
    EXPECT_EQ(Run({"k", "k", kEsc}), 0);
    EXPECT_EQ(Screen(), kBanner + kBanner + kBanner);
  }
  EXPECT_EQ(port.Received(), "");
}

TEST_F(RunCycleTest, EditsShowAtTheNextPass) {
  dir.Write("msg.txt", "old\r\n");
  console.on_idle = [&] {
    dir.Write("msg.txt", "new\r\n");
    console.later = {"k", "k", kEsc};
    console.on_idle = nullptr;
  };
  EXPECT_EQ(Run({"k", "k"}), 0);
  EXPECT_EQ(port.Received(), " old\r new\r");
}

TEST_F(RunCycleTest, AKeyTypedAheadOfAMessageIsDropped) {
  dir.Write("msg.txt", "one\r\ntwo\r\nthree\r\n");
  // Typed ahead of the first message: "x" is taken by the message's own
  // poll, "y" answers the prompt after it.
  console.keys = {"k", "x", "y"};
  EXPECT_EQ(Run({"k", kEsc}), 0);
  EXPECT_EQ(port.Received(), " one\r two\r three\r");
}

TEST_F(RunCycleTest, MissingFileReportsBelowTheBannerWithoutPrompts) {
  EXPECT_EQ(Run({}), 255);
  EXPECT_EQ(console.transcript.rfind(
                "[clear]Opening File <MSG.TXT>\n\n{\r\n" + ReportLead("File not found"), 0),
            0u);
  EXPECT_EQ(console.transcript.find("Hit <ANY KEY>"), std::string::npos);
}

// Commands from the sources beside the console, one at each wait, each
// answered once it is done; a console key between them is a next.
struct Step {
  OperatorCommand command;
  const char* key = nullptr;  // a console key in place of the command
};

TEST_F(RunCycleTest, CommandsStepBackToTheFirstAndBlankWithoutMoving) {
  dir.Write("msg.txt", "one\r\n;c\r\ntwo\r\n\r\nthree\r\n");
  using enum OperatorCommand;
  std::deque<Step> steps = {
      {kPrev},  // before any was sent: the first
      {kNext},  {kNext},  {kPrev},      {kNext}, {kBlank}, {kNext},
      {kFirst}, {kFirst}, {kNext, "k"}, {kNext}, {kPrev},  {kStop},
  };
  CommandQueue queue;
  std::vector<std::string> replies;
  console.on_idle = [&] {
    if (steps.empty()) throw ScriptExhausted{};
    const Step step = steps.front();
    steps.pop_front();
    if (step.key) {
      console.keys.push_back(step.key);
    } else {
      queue.Push(step.command, [&](std::string_view line) { replies.emplace_back(line); });
    }
  };
  EXPECT_EQ(Run({}, dir.File("sent.log"), &queue), 0);
  EXPECT_EQ(port.Received(),
            " one\r two\r three\r two\r three\r \r one\r one\r two\r three\r two\r");
  EXPECT_EQ(Screen(),
            kBanner + "one\ntwo\nthree\ntwo\nthree\n\n" + kBanner + "one\none\ntwo\nthree\ntwo\n");
  EXPECT_EQ(replies, (std::vector<std::string>{
                         "ok sent pass 1 line 1", "ok sent pass 1 line 3", "ok sent pass 1 line 5",
                         "ok sent pass 1 line 3", "ok sent pass 1 line 5", "ok blank pass 1",
                         "ok end of pass 1", "ok sent pass 2 line 1", "ok sent pass 2 line 1",
                         "ok sent pass 2 line 5", "ok sent pass 2 line 3", "ok stop"}));
  EXPECT_NE(Untimed(dir.Read("sent.log")).find("sent pass 1 line 0 bytes 0 \n"), std::string::npos)
      << dir.Read("sent.log");
}

TEST_F(RunCycleTest, StepsBackToAMessageTheFileNoLongerHasAnswerAnError) {
  dir.Write("msg.txt", "one\r\ntwo\r\n");
  CommandQueue queue;
  std::vector<std::string> replies;
  int step = 0;
  console.on_idle = [&] {
    const auto reply = [&](std::string_view line) { replies.emplace_back(line); };
    switch (step++) {
      case 0:
      case 1:
        queue.Push(OperatorCommand::kNext, reply);
        return;
      case 2:
        dir.Write("msg.txt", ";now empty\r\n");
        queue.Push(OperatorCommand::kFirst, reply);
        return;
      default:
        queue.Push(OperatorCommand::kStop, reply);
    }
  };
  EXPECT_EQ(Run({}, "", &queue), 0);
  EXPECT_EQ(port.Received(), " one\r two\r");
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[2], "error no message 1 in the file");
}

TEST_F(RunCycleTest, TheLogNamesEachMessageByPassAndLineNumber) {
  // Comments and empty lines count as lines; a lone LF is text, not a line end.
  dir.Write("msg.txt", "A\r\n;note\r\n\r\nB\nC\\\r\n");
  EXPECT_EQ(Run({"k", "k", "k", "k", kEsc}, dir.File("sent.log")), 0);
  EXPECT_EQ(port.Received(), " A\r B\nC\\\r A\r");
  const std::string log = dir.Read("sent.log");
  const std::string location = console.transcript.substr(console.transcript.rfind(' ') + 1, 9);
  EXPECT_EQ(Untimed(log), "start varn " + std::string(ProgramVersion()) +
                              " port auto line 9600,n,8,1\n"
                              "open port " +
                              port.slave_path() +
                              "\n"
                              "sent pass 1 line 1 bytes 1 A\n"
                              "sent pass 1 line 4 bytes 4 B\\nC\\\\\n"
                              "sent pass 2 line 1 bytes 1 A\n"
                              "exit 0 " +
                              ReportLead(kStopText) + location + "\n")
      << log;
}

TEST_F(RunCycleTest, ALogThatCannotBeWrittenEndsTheProgramWithDiskFull) {
  dir.Write("msg.txt", "A\r\n");
  EXPECT_EQ(Run({"k", kEsc}, "/dev/full"), 255);
  EXPECT_NE(console.transcript.find("{\r\n" + ReportLead("Disk full")), std::string::npos)
      << console.transcript;
  EXPECT_EQ(port.Received(), "");  // the start line failed before anything was sent
}

}  // namespace
}  // namespace varn
