#include "devices/serial/transmit_bound.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <limits>

namespace varn {
namespace {

// A port that cannot measure its queue (not a UART) is taken as empty.
bool Unmeasurable(int error) { return error == -ENOTTY || error == -EINVAL; }

// How long a port that took nothing is left before it is asked again; it
// says sooner when it has room.
constexpr std::int64_t kRoomLookNs = 100'000'000;

// The longest the drain sleeps between two looks at the queue, so that the
// time without progress is counted closely and a cut is seen soon.
constexpr std::int64_t kDrainLookNs = 100'000'000;

// A server that holds its window shut (its device holds flow control) keeps
// the socket's queue as it was for as long as it likes: looked at again
// when half the bound could have gone, not at every byte's time, so that
// the wait costs no CPU and the line does not idle once the server takes
// bytes again.
std::int64_t HeldLookNs(const TransmitBound& bound) {
  return std::min(kRoomLookNs, bound.queue_limit / 2 * bound.byte_ns);
}

}  // namespace

TransmitBound BoundFor(const SerialSettings& settings) {
  const int parity_bits = settings.parity == Parity::kNone ? 0 : 1;
  const int bits = 1 + settings.data_bits + parity_bits + settings.stop_bits;
  return TransmitBound{settings.transmit_queue, CharacterNs(bits, settings.speed)};
}

int PacedQueue(const LinePace& pace, const TransmitBound& bound, std::int64_t now_ns) {
  if (pace.busy_until_ns <= now_ns) return 0;
  const std::int64_t left = (pace.busy_until_ns - now_ns + bound.byte_ns - 1) / bound.byte_ns;
  return static_cast<int>(std::min<std::int64_t>(left, std::numeric_limits<int>::max()));
}

void CountHanded(LinePace& pace, const TransmitBound& bound, std::int64_t now_ns, long count) {
  pace.busy_until_ns = std::max(pace.busy_until_ns, now_ns) + count * bound.byte_ns;
  pace.handed += count;
}

int WaitingBytes(LinePace& pace, const TransmitBound& bound, std::int64_t now_ns, int queued) {
  // A server takes the bytes at once: held to the line rate, so that what
  // its line has not carried stays within the bound, as on a local port.
  if (pace.line_timed) return std::max(queued, PacedQueue(pace, bound, now_ns));
  if (queued > pace.handed) pace.counts_buffers = true;
  if (!pace.counts_buffers) return queued;
  return std::min(queued, PacedQueue(pace, bound, now_ns));
}

int OwedAtLoss(const LinePace& pace, const TransmitBound& bound, std::int64_t now_ns, int queued) {
  const int paced = PacedQueue(pace, bound, now_ns);
  if (queued < 0) return paced;
  if (pace.line_timed) return std::max(queued, paced);
  // A driver that counts whole buffers: no more than the line rate has not
  // carried, but something while it holds any.
  if (pace.counts_buffers && queued > 0) return std::max(1, std::min(queued, paced));
  return queued;
}

SendOutcome SendBounded(SerialLine& line, std::string_view bytes, const TransmitBound& bound,
                        LinePace& pace, int (*termination_signal)()) {
  const auto* next = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t left = bytes.size();
  int held = std::numeric_limits<int>::max();  // the port's own count at the last look
  auto interrupted = [&]() -> SendOutcome {
    return SendOutcome{SendOutcome::kTerminated, termination_signal()};
  };
  while (left > 0) {
    // Nothing more is handed over once a termination signal has arrived.
    if (SendOutcome end = interrupted(); end.value != 0) return end;
    int queued = line.Queued();
    if (queued < 0) {
      if (queued == -EINTR) {
        if (SendOutcome end = interrupted(); end.value != 0) return end;
        continue;
      }
      if (!Unmeasurable(queued)) return SendOutcome{SendOutcome::kLineGone, queued};
      queued = 0;
    }
    const bool still = queued >= held;  // nothing handed and nothing gone since the last look
    held = queued;
    const bool server_holds = pace.line_timed && still && queued >= bound.queue_limit;
    queued = WaitingBytes(pace, bound, line.Now(), queued);
    if (queued >= bound.queue_limit) {
      // Sleeps until one byte can have gone; never spins on the queue.
      const std::int64_t excess = queued - bound.queue_limit + 1;
      const std::int64_t nap = excess * bound.byte_ns;
      if (line.Pause(server_holds ? std::max(nap, HeldLookNs(bound)) : nap) == -EINTR) {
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
      if (taken == -EAGAIN) {
        if (line.AwaitRoom(kRoomLookNs) == -EINTR) {
          if (SendOutcome end = interrupted(); end.value != 0) return end;
        }
        continue;
      }
      return SendOutcome{SendOutcome::kLineGone, static_cast<int>(taken)};
    }
    CountHanded(pace, bound, line.Now(), taken);
    held = std::numeric_limits<int>::max();
    next += taken;
    left -= static_cast<std::size_t>(taken);
  }
  return SendOutcome{};
}

DrainOutcome DrainBounded(SerialLine& line, const TransmitBound& bound, const LinePace& pace,
                          std::int64_t settle_ns, const std::function<bool()>& cut_short) {
  int last = -1;
  std::int64_t stalled_ns = 0;
  auto discard = [&](DrainOutcome::Kind kind, int left) {
    line.Discard();
    return DrainOutcome{kind, left};
  };
  for (;;) {
    int queued = line.Queued();
    if (queued >= 0 && pace.line_timed) {
      queued = std::max(queued, PacedQueue(pace, bound, line.Now()));
    }
    if (queued < 0) {
      if (queued == -EINTR) {
        if (cut_short()) return discard(DrainOutcome::kCut, last < 0 ? 0 : last);
        continue;
      }
      if (!Unmeasurable(queued)) return DrainOutcome{DrainOutcome::kLineGone, 0};
      queued = 0;
    }
    if (queued == 0) break;
    // Only the driver can tell that bytes left: the line rate's account
    // goes on counting for a line that has stalled.
    if (last < 0 || queued < last) stalled_ns = 0;  // bytes left since the last look
    last = queued;
    if (stalled_ns >= kDrainStallNs) return discard(DrainOutcome::kStalled, queued);
    // Once the line rate has carried everything, only the driver can say
    // when the device took it: looked at as seldom as a stalled line.
    const int paced = pace.counts_buffers ? PacedQueue(pace, bound, line.Now()) : 0;
    const int ahead = paced > 0 ? std::min(queued, paced) : queued;
    const std::int64_t nap = std::min(ahead * bound.byte_ns, kDrainLookNs);
    const int slept = line.Sleep(nap);
    if (slept == -EIO) return DrainOutcome{DrainOutcome::kLineGone, 0};
    if (slept == 0) stalled_ns += nap;
    if (cut_short()) return discard(DrainOutcome::kCut, queued);
  }
  if (settle_ns > 0) {
    // Uncounted: a signal only shortens the pause.
    line.Sleep(settle_ns);
  }
  return DrainOutcome{};
}

}  // namespace varn
