// Sending over a serial line without letting more than the transmit queue
// wait to go out: a write returns as soon as its bytes are handed over and
// waits only while the queue is full. What waits is what the driver says
// it holds (TIOCOUTQ); a driver that counts whole buffers in flight
// (cdc_acm: one byte reads as 10,240) shows itself by saying it holds more
// than was ever handed to it, and from then on what waits is the smaller of
// its count and what was handed over less what the line rate has carried
// since, so that bytes still flow at the line's pace. A driver that counts
// bytes is taken at its word: a line slower than its rate (a stalled
// device) must not get more than the bound. A port whose queue says nothing
// of the device's line (a server across the network takes the bytes long
// before its line has carried them, and throws away what it holds when
// its client leaves) is held to the line rate while sending, and drained
// by it: what waits is the more of its queue and what the line rate has
// not carried, so that little more than the bound is ever owed to it.
#ifndef VARN_DEVICES_SERIAL_TRANSMIT_BOUND_H_
#define VARN_DEVICES_SERIAL_TRANSMIT_BOUND_H_

#include <cstdint>
#include <functional>
#include <string_view>

#include "devices/core/serial_line.h"
#include "devices/serial/device_string.h"

namespace varn {

// One character's time on the line, `bits` bits at `speed` baud, rounded up.
constexpr std::int64_t CharacterNs(int bits, int speed) {
  return (bits * std::int64_t{1'000'000'000} + speed - 1) / speed;
}

struct TransmitBound {
  int queue_limit = kTransmitQueue;              // bytes waiting to go out, at most
  std::int64_t byte_ns = CharacterNs(10, 9600);  // 10 bits at 9600 baud
};

// The bound for `settings`: its transmit queue and its character time.
TransmitBound BoundFor(const SerialSettings& settings);

// The line rate's account of what was handed over: the time at which it
// has all gone out, at one character per byte_ns. Kept for the life of the
// open port, across writes.
struct LinePace {
  std::int64_t busy_until_ns = 0;
  std::int64_t handed = 0;      // bytes handed over since the port was opened
  bool counts_buffers = false;  // the driver once said it held more than `handed`
  bool line_timed = false;      // the port's queue says nothing of the line (see above)
};

// Bytes the line rate has not carried yet at `now_ns`.
int PacedQueue(const LinePace& pace, const TransmitBound& bound, std::int64_t now_ns);
// Counts `count` bytes handed over at `now_ns`.
void CountHanded(LinePace& pace, const TransmitBound& bound, std::int64_t now_ns, long count);
// What waits, by `queued` (the driver's count) and the line rate's account;
// on a line-timed port the more of the two.
int WaitingBytes(LinePace& pace, const TransmitBound& bound, std::int64_t now_ns, int queued);
// Bytes handed over that had not reached the device when the port was
// lost, by `queued` (the driver's count, or -errno once it cannot give
// one): the driver's count (at most the line rate's, but one byte at least,
// for a driver that counts whole buffers), else the line rate's; on a
// line-timed port the more of the two, however the connection ended (a
// reset empties the socket's queue at once).
int OwedAtLoss(const LinePace& pace, const TransmitBound& bound, std::int64_t now_ns, int queued);

struct SendOutcome {
  enum Kind {
    kSent,
    kLineGone,    // `value` is the -errno: the port went away (adapter unplugged, pty closed)
    kTerminated,  // `value` is the termination signal that cut a wait short
  } kind = kSent;
  int value = 0;
};

// Hands `bytes` to `line` in order. Before each hand-over, while the line
// already has queue_limit bytes waiting, pauses for about the time the
// excess takes to go out, so at most queue_limit bytes plus the one on the
// wire are ever waiting. Before every hand-over, and after a wait cut short,
// asks `termination_signal` whether the program is to end: nothing more is
// handed over after the signal.
SendOutcome SendBounded(SerialLine& line, std::string_view bytes, const TransmitBound& bound,
                        LinePace& pace, int (*termination_signal)());

// How long the drain at the close waits with nothing leaving the line.
inline constexpr std::int64_t kDrainStallNs = 5'000'000'000;

struct DrainOutcome {
  enum Kind {
    kDrained,   // nothing is left to go out
    kStalled,   // nothing left the line for kDrainStallNs; the rest was discarded
    kCut,       // `cut_short` said so; the rest was discarded
    kLineGone,  // the port went away: nothing more can go out
  } kind = kDrained;
  int discarded = 0;  // bytes thrown away, as far as the line could tell
};

// Waits while the bytes handed to `line` keep leaving, however many wait:
// the wait ends when the driver holds none (the device has taken them), or,
// once none has left for
// kDrainStallNs (a device that stopped taking bytes), or as soon as
// `cut_short` says so after a wait, throws the rest away. Then pauses
// `settle_ns` when everything went, so that the last bytes also leave the
// port's and an adapter's own buffers.
// Bytes count as leaving while the driver's count falls (on a line-timed
// port, the more of that count and the line rate's).
DrainOutcome DrainBounded(SerialLine& line, const TransmitBound& bound, const LinePace& pace,
                          std::int64_t settle_ns, const std::function<bool()>& cut_short);

}  // namespace varn

#endif  // VARN_DEVICES_SERIAL_TRANSMIT_BOUND_H_
