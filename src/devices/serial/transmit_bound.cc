#include "devices/serial/transmit_bound.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>

namespace varn {
namespace {

// A port that cannot measure its queue (not a UART) is taken as empty.
bool Unmeasurable(int error) { return error == ENOTTY || error == EINVAL; }

}  // namespace

TransmitBound BoundFor(const SerialSettings& settings) {
  const int parity_bits = settings.parity == Parity::kNone ? 0 : 1;
  const int bits = 1 + settings.data_bits + parity_bits + settings.stop_bits;
  return TransmitBound{settings.transmit_queue,
                       (bits * std::int64_t{1'000'000'000} + settings.speed - 1) / settings.speed};
}

SendOutcome SendBounded(SerialLine& line, std::string_view bytes, const TransmitBound& bound,
                        int (*termination_signal)()) {
  const auto* next = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t left = bytes.size();
  auto interrupted = [&]() -> SendOutcome {
    return SendOutcome{SendOutcome::kTerminated, termination_signal()};
  };
  while (left > 0) {
    int queued = line.Queued();
    if (queued < 0) {
      if (queued == -EINTR) {
        if (SendOutcome end = interrupted(); end.value != 0) return end;
        continue;
      }
      if (!Unmeasurable(-queued)) return SendOutcome{SendOutcome::kLineGone, -queued};
      queued = 0;
    }
    if (queued >= bound.queue_limit) {
      // Sleeps until one byte can have gone; never spins on the queue.
      const std::int64_t excess = queued - bound.queue_limit + 1;
      if (line.Sleep(excess * bound.byte_ns) == -EINTR) {
        if (SendOutcome end = interrupted(); end.value != 0) return end;
      }
      continue;
    }
    const std::size_t room = static_cast<std::size_t>(bound.queue_limit - queued);
    const long taken = line.Hand(next, std::min(left, room));
    if (taken < 0) {
      if (taken == -EINTR) {
        if (SendOutcome end = interrupted(); end.value != 0) return end;
        continue;
      }
      if (-taken == EAGAIN) {
        if (line.Sleep(bound.byte_ns) == -EINTR) {
          if (SendOutcome end = interrupted(); end.value != 0) return end;
        }
        continue;
      }
      return SendOutcome{SendOutcome::kLineGone, static_cast<int>(-taken)};
    }
    next += taken;
    left -= static_cast<std::size_t>(taken);
  }
  return SendOutcome{};
}

}  // namespace varn
