// When a server owes an answer, by the kernel's account of the connection:
// the look for a silent server counts only that time. And a limit in the
// words of a report.
#include "devices/network/network_port.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace varn {
namespace {

TEST(OwesAnAnswerTest, OnlyWhatTheServerWasAskedAndHasNotAnswered) {
  struct Case {
    const char* name;
    std::uint32_t unacked, probes, last_data_sent_ms, last_ack_recv_ms;
    bool owed;
  };
  const Case cases[] = {
      {"everything acknowledged", 0, 0, 300, 300, false},
      {"bytes sent since its last answer", 2, 0, 100, 4'000, true},
      {"a zero-window probe not answered", 0, 1, 9'000, 4'000, true},
      // A hold of the window backs the kernel's retransmission timer off
      // beyond 10 s: the server answered the last thing it was sent, and
      // is not asked again before the timer fires.
      {"a byte not sent again since its answer", 1, 0, 9'880, 9'092, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tcp_info info{};
    info.tcpi_unacked = c.unacked;
    info.tcpi_probes = static_cast<std::uint8_t>(c.probes);
    info.tcpi_last_data_sent = c.last_data_sent_ms;
    info.tcpi_last_ack_recv = c.last_ack_recv_ms;
    EXPECT_EQ(OwesAnAnswer(info), c.owed);
  }
}

TEST(SecondsTextTest, ALimitInWordsAsAReportGivesIt) {
  EXPECT_EQ(SecondsText(5'000'000'000), "5 s");
  EXPECT_EQ(SecondsText(10'000'000'000), "10 s");
  EXPECT_EQ(SecondsText(1'250'000'000), "1.25 s");
  EXPECT_EQ(SecondsText(300'000'000), "0.3 s");
  EXPECT_EQ(SecondsText(2'000'000), "0.002 s");
}

}  // namespace
}  // namespace varn
