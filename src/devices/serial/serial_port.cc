#include "devices/serial/serial_port.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "devices/core/reply_record.h"
#include "devices/core/waiting.h"
#include "devices/serial/baud_rates.h"

namespace varn {
namespace {

// The kernel's "no such ioctl" as a driver may leak it.
constexpr int kNoIoctlCommand = 515;

// What one look at the device's replies reads at most, so that a device
// that floods cannot hold the program up.
constexpr int kReadsPerLook = 16;

// Folds a call's result to 0 or -errno, so a positive result is lost: `open` and F_GETFL, whose
// values are needed, are called outside it.
template <typename Call>
int Retried(Call call) {
  int result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result < 0 ? -errno : 0;
}

bool Unsupported(int result) {
  return result == -ENOTTY || result == -EINVAL || result == -kNoIoctlCommand;
}

// Raises or drops modem lines; a device without them is not a failure.
int ModemLines(int fd, unsigned long request, int bits) {
  int result = Retried([&] { return ioctl(fd, request, &bits); });
  return Unsupported(result) ? 0 : result;
}

tcflag_t SizeFlag(int data_bits) {
  switch (data_bits) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    // Any count other than 5, 6 or 7 ends up as 8 data bits.
    default:
      return CS8;
  }
}

// The c_cflag bits of `parity`.
tcflag_t ParityFlags(Parity parity) {
  switch (parity) {
    case Parity::kNone:
      return 0;
    case Parity::kEven:
      return PARENB;
    case Parity::kOdd:
      return PARENB | PARODD;
    case Parity::kMark:
      return PARENB | CMSPAR | PARODD;
    case Parity::kSpace:
      return PARENB | CMSPAR;
  }
  return 0;
}

}  // namespace

ProbedCandidate ProbeCandidate(const Candidate& candidate, const BeforeOpening& before_opening,
                               const OwnStaleFlag& own_stale_flag) {
  ProbedCandidate result;
  CandidateProbe& probe = result.probe;
  probe.stat_error = candidate.node.error;
  if (probe.stat_error != 0) return result;
  probe.is_char_device = candidate.node.is_char_device;
  if (!probe.is_char_device) return result;
  // Decided before any open: opening a console's device can already disturb
  // it, and opening a port another program holds raises its DTR.
  before_opening(probe);
  if (JudgeCandidate(probe) != CandidateVerdict::kUsable) return result;

  int fd;
  do {
    fd = open(candidate.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    probe.open_error = -errno;
    return result;
  }
  auto failed = [&] {
    close(fd);
    return result;
  };
  probe.lock_error = Retried([&] { return flock(fd, LOCK_EX | LOCK_NB); });
  if (probe.lock_error != 0) return failed();
  // Someone holding the port with TIOCEXCL alone still holds it, even when
  // the kernel would let this user past it.
  int exclusive = 0;
  if (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0 &&
      !(own_stale_flag && own_stale_flag(candidate.node.device))) {
    probe.held_exclusive = true;
    return failed();
  }
  termios settings;
  probe.tcgetattr_error = Retried([&] { return tcgetattr(fd, &settings); });
  if (probe.tcgetattr_error != 0) return failed();
  serial_struct serial = {};
  if (ioctl(fd, TIOCGSERIAL, &serial) == 0 && serial.type == PORT_UNKNOWN) {
    probe.port_type_unknown = true;
    if (JudgeCandidate(probe) == CandidateVerdict::kNoHardware) return failed();
  }
  probe.mode_error = Retried([&] { return ioctl(fd, TIOCEXCL); });
  if (probe.mode_error == 0) {
    const int flags = fcntl(fd, F_GETFL);
    probe.mode_error =
        flags < 0 ? -errno : Retried([&] { return fcntl(fd, F_SETFL, flags & ~O_NONBLOCK); });
  }
  if (probe.mode_error != 0) return failed();
  result.fd = fd;
  return result;
}

std::string RefusedSettings(const termios& wanted, const termios& got, bool pseudo_terminal) {
  std::vector<std::string> refused;
  const speed_t speed = cfgetospeed(&wanted);
  const speed_t input_speed = cfgetispeed(&got);
  if (cfgetospeed(&got) != speed || (input_speed != speed && input_speed != B0)) {
    const std::optional<int> asked = BaudSpeed(speed);
    const std::optional<int> taken = BaudSpeed(cfgetospeed(&got));
    refused.push_back(std::to_string(asked.value_or(0)) + " baud" +
                      (taken ? " (it runs at " + std::to_string(*taken) + ")" : ""));
  }
  if (!pseudo_terminal && (got.c_cflag & CSIZE) != (wanted.c_cflag & CSIZE)) {
    const tcflag_t size = wanted.c_cflag & CSIZE;
    const int bits = size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8;
    refused.push_back(std::to_string(bits) + " data bits");
  }
  const tcflag_t parity_flags = PARENB | PARODD | CMSPAR;
  if (!pseudo_terminal && (got.c_cflag & parity_flags) != (wanted.c_cflag & parity_flags)) {
    for (const ParityName& name : kParityNames) {
      if (ParityFlags(name.parity) == (wanted.c_cflag & parity_flags)) {
        refused.push_back(std::string(name.word) + " parity");
      }
    }
  }
  if ((got.c_cflag & CSTOPB) != (wanted.c_cflag & CSTOPB)) {
    refused.push_back((wanted.c_cflag & CSTOPB) ? "2 stop bits" : "1 stop bit");
  }
  if (refused.empty()) return "";
  std::string text = "the port does not take ";
  for (std::size_t i = 0; i < refused.size(); ++i) text += (i > 0 ? ", " : "") + refused[i];
  return text;
}

LineSetup ConfigurePort(int fd, const SerialSettings& settings, bool pseudo_terminal) {
  std::optional<speed_t> speed = BaudCode(settings.speed);
  if (!speed) return {-EINVAL, ""};
  if (int error = ModemLines(fd, TIOCMBIS, TIOCM_DTR)) return {error, ""};

  termios line;
  if (int error = Retried([&] { return tcgetattr(fd, &line); })) return {error, ""};
  cfmakeraw(&line);
  cfsetispeed(&line, *speed);
  cfsetospeed(&line, *speed);
  line.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  line.c_cflag |= SizeFlag(settings.data_bits) | CLOCAL | CREAD;
  line.c_cflag |= ParityFlags(settings.parity);
  if (settings.stop_bits == 2) line.c_cflag |= CSTOPB;
  line.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
  if (settings.parity_checked) line.c_iflag |= INPCK;
  line.c_oflag &= ~OPOST;
  line.c_cc[VMIN] = 1;
  line.c_cc[VTIME] = 0;
  // tcsetattr succeeds when the driver took any part of the settings, and
  // fails with EINVAL when it changed nothing while the parity or the data
  // bits asked for differ: a port that already holds all it can take of
  // them (a pseudo-terminal set up by an earlier run). The read-back judges
  // both, and names what the port left out.
  const int set_error = Retried([&] { return tcsetattr(fd, TCSANOW, &line); });
  if (set_error != 0 && set_error != -EINVAL) return {set_error, ""};
  termios taken;
  if (int error = Retried([&] { return tcgetattr(fd, &taken); })) return {error, ""};
  if (std::string refused = RefusedSettings(line, taken, pseudo_terminal); !refused.empty()) {
    return {-EINVAL, refused};
  }
  if (set_error != 0 && !pseudo_terminal) {
    return {set_error, "the port does not take these line settings"};
  }

  if (int error = Retried([&] { return tcflush(fd, TCIFLUSH); })) return {error, ""};
  if (!settings.rts_suppressed) {
    if (int error = ModemLines(fd, TIOCMBIS, TIOCM_RTS)) return {error, ""};
  }
  return {};
}

SerialPort::SerialPort(int fd) : fd_(fd) {
  const int flags = fcntl(fd_, F_GETFL);
  if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

// Not retried on EINTR: the send and drain loops handle -EINTR themselves, looking for a
// termination or a cut before they ask again.
int SerialPort::Queued() {
  int queued = 0;
  if (ioctl(fd_, TIOCOUTQ, &queued) != 0) return -errno;
  return queued;
}

// May take fewer bytes than offered; the send loop advances by the count returned. A full port
// gives -EAGAIN, which leads to AwaitRoom.
long SerialPort::Hand(const std::uint8_t* bytes, std::size_t size) {
  const ssize_t written = write(fd_, bytes, size);
  if (written < 0) return -errno;
  if (written > 0) handed_any_ = true;
  return written;
}

int SerialPort::Pause(std::int64_t ns) {
  return WaitFor(-1, 0, MonotonicNowNs() + ns) == WaitOutcome::kTerminated ? -EINTR : 0;
}

// Returns 0 on a timeout too, so 0 does not promise room; the caller tries the hand-over again.
int SerialPort::AwaitRoom(std::int64_t ns) {
  return WaitFor(fd_, POLLOUT, MonotonicNowNs() + ns) == WaitOutcome::kTerminated ? -EINTR : 0;
}

int SerialPort::Sleep(std::int64_t ns) {
  // Polls the port alone: no key is taken, and its hangup ends the sleep.
  const timespec pause = TimespecOf(ns);
  // With no events asked for, poll still reports hangup, error or an invalid descriptor, so any
  // readiness means the port is gone. Once closed, no descriptor is polled and this is a plain
  // sleep.
  pollfd port = {fd_, 0, 0};
  const int ready = ppoll(&port, fd_ >= 0 ? 1 : 0, &pause, nullptr);
  if (ready < 0) return -errno;
  return ready > 0 ? -EIO : 0;
}

std::int64_t SerialPort::Now() { return MonotonicNowNs(); }

short SerialPort::WatchedEvents() const { return replies_ ? POLLIN : 0; }

bool SerialPort::TakeEvents(short revents) {
  if (replies_ && (revents & POLLIN) != 0) {
    char buffer[4096];
    for (int reads = 0; reads < kReadsPerLook; ++reads) {
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno != EAGAIN) return true;  // EIO: the device is gone
      if (got <= 0) break;
      replies_->Take(std::string_view(buffer, static_cast<std::size_t>(got)), MonotonicNowNs());
      if (static_cast<std::size_t>(got) < sizeof buffer) break;
    }
  }
  return (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void SerialPort::Discard() {
  Retried([&] { return tcflush(fd_, TCOFLUSH); });
}

void SerialPort::Abandon() {
  if (fd_ < 0) return;
  // What is still queued can never go: a close must not wait for it.
  tcflush(fd_, TCOFLUSH);
  Close();
}

void SerialPort::Close() {
  if (fd_ < 0) return;
  // Needs the descriptor still open. Results are ignored here and below, so a device that has
  // vanished still gets its descriptor closed.
  ModemLines(fd_, TIOCMBIC, TIOCM_DTR | TIOCM_RTS);
  flock(fd_, LOCK_UN);
  // The exclusive mark belongs to the terminal, not the descriptor, and would outlast this close
  // if another process had the device open.
  ioctl(fd_, TIOCNXCL);
  close(fd_);
  fd_ = -1;
}

}  // namespace varn
