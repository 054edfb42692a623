// The little a serial channel needs of its port once open, so that the
// transmit bound and the drain at the close can be tried against a slow or
// stalled fake port. Like every POSIX result in the device rooms, a failure
// is returned as -errno.
#ifndef VARN_DEVICES_SERIAL_SERIAL_LINE_H_
#define VARN_DEVICES_SERIAL_SERIAL_LINE_H_

#include <cstddef>
#include <cstdint>

namespace varn {

class SerialLine {
 public:
  virtual ~SerialLine() = default;
  // Bytes handed over and not yet sent (TIOCOUTQ), or -errno. Some drivers
  // count whole buffers in flight here (cdc_acm: one byte reads as 10,240).
  virtual int Queued() = 0;
  // Hands over up to `size` bytes; the count taken, or -errno.
  virtual long Hand(const std::uint8_t* bytes, std::size_t size) = 0;
  // Waits `ns` for bytes to leave, taking keys meanwhile; 0, or -EINTR at
  // once when a termination signal has arrived.
  virtual int Pause(std::int64_t ns) = 0;
  // Waits until the port takes bytes again after a hand-over found it full
  // (-EAGAIN), at most `ns`; 0, or -EINTR as Pause.
  virtual int AwaitRoom(std::int64_t ns) = 0;
  // Sleeps for `ns` whatever came before: the drain at the end, when a
  // signal has begun the end; 0, -EINTR when any signal cut it short, or
  // -EIO as soon as the port hangs up.
  virtual int Sleep(std::int64_t ns) = 0;
  // CLOCK_MONOTONIC now, in ns.
  virtual std::int64_t Now() = 0;
  // Throws away what was handed over and not yet sent (TCOFLUSH).
  virtual void Discard() = 0;
};

}  // namespace varn

#endif  // VARN_DEVICES_SERIAL_SERIAL_LINE_H_
