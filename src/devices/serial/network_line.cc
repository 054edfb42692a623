#include "devices/serial/network_line.h"

#include <poll.h>

#include "devices/core/waiting.h"

namespace varn {

ComPortSettings ComPortSettingsFor(const SerialSettings& settings) {
  ComPortSettings line;
  line.baud = static_cast<std::uint32_t>(settings.speed);
  line.data_bits = static_cast<std::uint8_t>(settings.data_bits);
  line.stop_bits = static_cast<std::uint8_t>(settings.stop_bits);
  // Matched by name rather than cast, so the two enums need not share an order.
  switch (settings.parity) {
    case Parity::kNone:
      line.parity = ComParity::kNone;
      break;
    case Parity::kOdd:
      line.parity = ComParity::kOdd;
      break;
    case Parity::kEven:
      line.parity = ComParity::kEven;
      break;
    case Parity::kMark:
      line.parity = ComParity::kMark;
      break;
    case Parity::kSpace:
      line.parity = ComParity::kSpace;
      break;
  }
  return line;
}

std::int64_t NetworkLine::Now() { return MonotonicNowNs(); }

short NetworkLine::WatchedEvents() const { return POLLIN | POLLRDHUP; }

bool NetworkLine::TakeEvents(short revents) {
  // Read even on a hangup: the connection learns of its loss (a reset
  // leaves nothing in the socket's queue to tell by).
  const int serviced = port_->TakeWatchEvents();
  return (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 || serviced < 0;
}

}  // namespace varn
