// The cut rule of --reconnect, in-process: the real serial channel over
// fake ports that a dialer hands out, the first of which goes away after
// so many bytes with so many of them still queued. What the port taken
// back receives is what a loss sends again: the message cut in the middle,
// whole, and before it each message sent whole of which the loss still
// owed bytes.
#include "sender/reconnect.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "devices/core/waiting.h"
#include "devices/ports/system_view.h"
#include "devices/serial/serial_channel.h"
#include "fake_console.h"
#include "fake_program_end.h"
#include "sender/message_file.h"
#include "sender/run_cycle.h"
#include "sender/send_message.h"
#include "virtual_clock.h"

namespace varn {
namespace {

// A port that takes `takes` hand-overs of one byte each into `received`,
// then is gone: the next hand-over fails, and its queue then holds
// `queued_at_loss` bytes not yet sent. Never gone with a negative `takes`.
class CuttingPort : public ChannelPort {
 public:
  CuttingPort(std::string& received, int takes, int queued_at_loss)
      : received_(received), takes_(takes), queued_at_loss_(queued_at_loss) {}

  int Queued() override { return gone_ ? queued_at_loss_ : 0; }
  long Hand(const std::uint8_t* bytes, std::size_t size) override {
    if (takes_ == 0) {
      gone_ = true;
      return -EIO;
    }
    if (takes_ > 0) --takes_;
    received_.append(reinterpret_cast<const char*>(bytes), 1);
    handed_any_ = true;
    static_cast<void>(size);
    return 1;
  }
  int Pause(std::int64_t) override { return 0; }
  int AwaitRoom(std::int64_t) override { return 0; }
  int Sleep(std::int64_t) override { return 0; }
  std::int64_t Now() override { return MonotonicNowNs(); }
  void Discard() override {}
  int fd() const override { return -1; }
  void RecordReplies(ReplyRecord*) override {}
  bool handed_any() const override { return handed_any_; }
  void Abandon() override {}

 private:
  std::string& received_;
  int takes_;
  int queued_at_loss_;
  bool gone_ = false;
  bool handed_any_ = false;
};

struct CutCase {
  const char* name;
  int takes;           // bytes the first port takes of " AB\r CD\r"
  int queued_at_loss;  // of them, still queued when it goes
  const char* again;   // what the port taken back receives
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class ReconnectCutTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(ReconnectCutTest, SendsAgainWholeWhatTheLossStillOwed) {
  const CutCase& c = GetParam();
  std::vector<std::string> received(2);
  int dialed = 0;
  FakeConsole console;
  // The wait for the port: the program's one wait, which the growing
  // pause before the next look ends.
  console.on_idle = [] { WaitForInput(kNoDeadline); };
  VirtualClock clock;
  FakeProgramEnd end;
  const HostView host;
  SerialChannel serial(end, host);
  serial.NamePort("socket://sign:4001", [&](const SerialSettings&, const std::function<void()>&) {
    const int takes = dialed == 0 ? c.takes : -1;
    DialedPort port;
    port.port = std::make_unique<CuttingPort>(received.at(dialed++), takes, c.queued_at_loss);
    return port;
  });
  MessageFile file(end);
  Program program{console, clock, serial, file, end, {}, nullptr};
  InstallReconnect(program);
  serial.Open(kDeviceString, 1);

  EXPECT_EQ(SendWhole(program, 1, 1, "AB"), std::nullopt);
  EXPECT_EQ(SendWhole(program, 1, 2, "CD"), std::nullopt);
  EXPECT_EQ(dialed, 2);
  EXPECT_EQ(received[0], std::string(" AB\r CD\r").substr(0, c.takes));
  EXPECT_EQ(received[1], c.again);
  EXPECT_NE(console.transcript.find(BackText("socket://sign:4001")), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cuts, ReconnectCutTest,
                         ::testing::Values(
                             // The first message left whole before the second was cut: the
                             // second alone goes again, from its start.
                             CutCase{"InTheMiddle", 6, 0, " CD\r"},
                             CutCase{"AtTheStart", 4, 0, " CD\r"},
                             // The first message still had bytes queued: it goes again too,
                             // first.
                             CutCase{"AtTheStartWithTheFirstQueued", 4, 3, " AB\r CD\r"},
                             CutCase{"InTheMiddleWithTheFirstQueued", 6, 3, " AB\r CD\r"},
                             // What was queued at the loss was the second's alone.
                             CutCase{"InTheMiddleWithItsOwnQueued", 6, 2, " CD\r"}),
                         [](const ::testing::TestParamInfo<CutCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace varn
