// One message sent in-process, a pseudo-terminal as the serial port: when
// the frame counts as handed over for the sign's answer.
#include "sender/send_message.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "built_in_profiles.h"
#include "devices/ending/program_ending.h"
#include "devices/ports/system_view.h"
#include "devices/serial/serial_channel.h"
#include "e2e.h"
#include "fake_console.h"
#include "sender/answer_matcher.h"
#include "sender/message_file.h"
#include "sender/profile_file.h"
#include "sender/run_cycle.h"
#include "tools/vport/virtual_port.h"
#include "virtual_clock.h"

namespace varn {
namespace {

// A console whose line end after the echo takes a while (a slow terminal):
// what the port reads meanwhile reaches the answer's search then.
struct SlowLineEndConsole : FakeConsole {
  void WriteScreenLine(std::string_view bytes) override {
    FakeConsole::WriteScreenLine(bytes);
    if (during_line_end) during_line_end();
  }
  std::function<void()> during_line_end;
};

// An ACK read while the screen's line end after the message waits answers
// the frame: its last byte was handed over before.
TEST(SendMessageTest, AnAnswerReadWhileTheScreenLineEndWaitsIsTheFramesAnswer) {
  ScratchDir dir;
  ScratchDir locks;
  VirtualPort port;
  SlowLineEndConsole console;
  VirtualClock clock;
  ProgramEnding end;
  const HostView host;
  SerialChannel serial(end, host, {port.slave_path()}, {locks.path()});
  MessageFile file(end);
  end.Attach(&console, {&file, &serial});
  Program program{console, clock, serial, file, end, {}, nullptr};
  program.profile = BuiltIn("am03127-ack");
  program.address = "01";
  AnswerMatcher answers(program.profile.ack, program.profile.nak);
  program.answers = &answers;
  console.during_line_end = [&] { answers.Take(program.profile.ack); };
  serial.Open(kDeviceString, 1);

  const Frame frame = BuildFrame(program.profile.frame, program.address, "HELLO");
  answers.Begin(frame.bytes);
  SendMessage(program, frame, "HELLO");
  EXPECT_EQ(answers.answer(), SignAnswer::kAck);
  port.Settle();
}

}  // namespace
}  // namespace varn
