// What a device on the serial line receives, shown as text: printable
// bytes as they are, control bytes and bytes above 127 made visible, a line
// break after each CR, and the pause before a byte when it is long enough
// to matter.
#ifndef VARN_TOOLS_VPORT_PORT_MONITOR_H_
#define VARN_TOOLS_VPORT_PORT_MONITOR_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace varn {

class PortMonitor {
 public:
  explicit PortMonitor(std::int64_t shown_gap_ns = 5'000'000) : shown_gap_ns_(shown_gap_ns) {}

  // The text for `bytes`, which arrived together at `ns`: "<CR>" and a line
  // break, "<LF>", "<TAB>", two hex digits in angle brackets for any other
  // control byte, for bytes above 126 and for "<" itself; "{+55.1 ms}"
  // before a byte that came more than the shown gap after the one before.
  std::string Show(std::string_view bytes, std::int64_t ns);

 private:
  std::int64_t shown_gap_ns_;
  std::int64_t last_ns_ = -1;
};

}  // namespace varn

#endif  // VARN_TOOLS_VPORT_PORT_MONITOR_H_
