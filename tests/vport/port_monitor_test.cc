// How the virtual port's monitor shows what the device received.
#include "tools/vport/port_monitor.h"

#include <gtest/gtest.h>

namespace varn {
namespace {

constexpr std::int64_t kMs = 1'000'000;

TEST(PortMonitorTest, BytesMadeVisible) {
  struct Case {
    std::string_view bytes;
    const char* shown;
  };
  const Case cases[] = {
      {"Hello, world", "Hello, world"},
      {"a\rb", "a<CR>\nb"},
      {"\n\t\x1b\x7f", "<LF><TAB><1B><7F>"},
      {std::string_view("\0\x1a", 2), "<00><1A>"},
      {"\x80\xe9\xff", "<80><E9><FF>"},
      {"<CR>", "<3C>CR>"},  // a literal "<" cannot pass for a control byte
  };
  for (const Case& c : cases) {
    PortMonitor monitor;
    EXPECT_EQ(monitor.Show(c.bytes, 0), c.shown);
  }
}

TEST(PortMonitorTest, ShowsOnlyGapsLongerThanTheThreshold) {
  PortMonitor monitor(5 * kMs);
  std::string shown = monitor.Show(" ", 1000 * kMs);  // nothing before it: no gap
  shown += monitor.Show("ab", 1000 * kMs + 55'100'000);
  shown += monitor.Show("c", 1000 * kMs + 60 * kMs);  // 4.9 ms later
  shown += monitor.Show("\r", 2000 * kMs);
  EXPECT_EQ(shown, " {+55.1 ms}abc{+940.0 ms}<CR>\n");
}

}  // namespace
}  // namespace varn
