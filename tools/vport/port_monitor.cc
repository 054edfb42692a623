/*
 * Turns received bytes into readable text one call at a time, remembering the last arrival time
 * between calls so that pauses can be measured.
 */
#include "tools/vport/port_monitor.h"

#include <cstdio>

namespace varn {

std::string PortMonitor::Show(std::string_view bytes, std::int64_t ns) {
  std::string text;
  if (bytes.empty()) return text;
  // Before the first bytes there is nothing to measure from; a gap exactly equal to the threshold
  // is not shown.
  if (last_ns_ >= 0 && ns - last_ns_ > shown_gap_ns_) {
    char gap[32];
    std::snprintf(gap, sizeof gap, "{+%.1f ms}", static_cast<double>(ns - last_ns_) / 1e6);
    text += gap;
  }
  last_ns_ = ns;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\r') {
      text += "<CR>\n";
    } else if (byte == '\n') {
      text += "<LF>";
    } else if (byte == '\t') {
      text += "<TAB>";
    } else if (byte < 0x20 || byte > 0x7e || byte == '<') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", byte);
      text += hex;
    } else {
      text += c;
    }
  }
  return text;
}

}  // namespace varn
