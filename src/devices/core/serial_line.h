// The little a serial channel needs of its port once open, so that the
// transmit bound and the drain at the close can be tried against a slow or
// stalled fake port, and that a port on the network (devices/network) is
// one as a local serial port (devices/serial) is. Like every POSIX result
// in the device rooms, a failure is returned as -errno.
#ifndef VARN_DEVICES_CORE_SERIAL_LINE_H_
#define VARN_DEVICES_CORE_SERIAL_LINE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace varn {

class ReplyRecord;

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

// An open port behind the serial channel: a local serial device, or a port
// on a serial device server across the network. Closed by its destructor,
// with DTR and RTS dropped, once the channel has drained it.
class ChannelPort : public SerialLine {
 public:
  // The descriptor the program's waits watch for the port going away.
  virtual int fd() const = 0;
  // What the waits poll for besides a hangup: a network port reads what
  // its server says, and learns from it that the server has gone.
  virtual short WatchedEvents() const { return 0; }
  // Takes the events polled; whether the port is gone.
  virtual bool TakeEvents(short revents) {
    static_cast<void>(revents);
    return true;
  }
  // Whether the line's own rate, not the queue alone, says when the bytes
  // have reached the device (a server takes them long before its line has
  // carried them).
  virtual bool PacedByLineRate() const { return false; }
  // From now on what the device sends back is read, in every wait, into
  // `record` (null: never read, as without --log-replies).
  virtual void RecordReplies(ReplyRecord* record) = 0;
  // Once the port is gone: why, in words (empty when nothing more is known
  // than that it went), and whether it is gone for good (a server that
  // withdrew what the line needs), so that waiting for it is no use.
  virtual std::string LossReason() { return ""; }
  virtual bool LostForGood() const { return false; }
  virtual bool handed_any() const = 0;
  // The device went away: closes at once, throwing away what is queued.
  virtual void Abandon() = 0;
};

}  // namespace varn

#endif  // VARN_DEVICES_CORE_SERIAL_LINE_H_
