#include "devices/serial/serial_port.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>

namespace varn {
namespace {

// The kernel's "no such ioctl" as a driver may leak it.
constexpr int kNoIoctlCommand = 515;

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

std::optional<std::string> ReadSmallFile(const std::string& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), {});
}

std::optional<speed_t> SpeedCode(int speed) {
  switch (speed) {
    case 75:
      return B75;
    case 110:
      return B110;
    case 150:
      return B150;
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 1800:
      return B1800;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    default:
      return std::nullopt;
  }
}

tcflag_t SizeFlag(int data_bits) {
  switch (data_bits) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    default:
      return CS8;
  }
}

}  // namespace

std::vector<dev_t> SystemConsoleDevices() {
  std::vector<dev_t> devices = {makedev(5, 1)};  // /dev/console
  std::optional<std::string> active = ReadSmallFile("/sys/class/tty/console/active");
  if (!active) return devices;
  for (const std::string& name : ParseConsoleNames(*active)) {
    if (name.find('/') != std::string::npos || name == "." || name == "..") continue;
    std::optional<std::string> number = ReadSmallFile("/sys/class/tty/" + name + "/dev");
    if (!number) continue;
    if (std::optional<dev_t> device = ParseDeviceNumber(*number)) devices.push_back(*device);
  }
  return devices;
}

ProbedCandidate ProbeCandidate(const std::string& path, const std::vector<dev_t>& consoles) {
  ProbedCandidate result;
  CandidateProbe& probe = result.probe;
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    probe.stat_error = errno;
    return result;
  }
  probe.is_char_device = S_ISCHR(status.st_mode);
  if (!probe.is_char_device) return result;
  // Decided before any open: opening a console's device can already disturb it.
  probe.is_system_console =
      std::find(consoles.begin(), consoles.end(), status.st_rdev) != consoles.end();
  if (probe.is_system_console) return result;

  int fd;
  do {
    fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    probe.open_error = errno;
    return result;
  }
  auto failed = [&] {
    close(fd);
    return result;
  };
  probe.lock_error = -Retried([&] { return flock(fd, LOCK_EX | LOCK_NB); });
  if (probe.lock_error != 0) return failed();
  // Someone holding the port with TIOCEXCL alone still holds it, even when
  // the kernel would let this user past it.
  int exclusive = 0;
  if (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
    probe.held_exclusive = true;
    return failed();
  }
  termios settings;
  probe.tcgetattr_error = -Retried([&] { return tcgetattr(fd, &settings); });
  if (probe.tcgetattr_error != 0) return failed();
  serial_struct serial = {};
  if (ioctl(fd, TIOCGSERIAL, &serial) == 0 && serial.type == PORT_UNKNOWN) {
    probe.port_type_unknown = true;
    return failed();
  }
  probe.mode_error = -Retried([&] { return ioctl(fd, TIOCEXCL); });
  if (probe.mode_error == 0) {
    const int flags = fcntl(fd, F_GETFL);
    probe.mode_error =
        flags < 0 ? errno : -Retried([&] { return fcntl(fd, F_SETFL, flags & ~O_NONBLOCK); });
  }
  if (probe.mode_error != 0) return failed();
  result.fd = fd;
  return result;
}

int ConfigurePort(int fd, const SerialSettings& settings) {
  std::optional<speed_t> speed = SpeedCode(settings.speed);
  if (!speed) return -EINVAL;
  if (int error = ModemLines(fd, TIOCMBIS, TIOCM_DTR)) return error;

  termios line;
  if (int error = Retried([&] { return tcgetattr(fd, &line); })) return error;
  cfmakeraw(&line);
  cfsetispeed(&line, *speed);
  cfsetospeed(&line, *speed);
  line.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  line.c_cflag |= SizeFlag(settings.data_bits) | CLOCAL | CREAD;
  switch (settings.parity) {
    case Parity::kNone:
      break;
    case Parity::kEven:
      line.c_cflag |= PARENB;
      break;
    case Parity::kOdd:
      line.c_cflag |= PARENB | PARODD;
      break;
    case Parity::kMark:
      line.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case Parity::kSpace:
      line.c_cflag |= PARENB | CMSPAR;
      break;
  }
  if (settings.stop_bits == 2) line.c_cflag |= CSTOPB;
  line.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
  if (settings.parity_checked) line.c_iflag |= INPCK;
  line.c_oflag &= ~OPOST;
  line.c_cc[VMIN] = 1;
  line.c_cc[VTIME] = 0;
  if (int error = Retried([&] { return tcsetattr(fd, TCSANOW, &line); })) return error;

  if (int error = Retried([&] { return tcflush(fd, TCIFLUSH); })) return error;
  if (!settings.rts_suppressed) {
    if (int error = ModemLines(fd, TIOCMBIS, TIOCM_RTS)) return error;
  }
  return 0;
}

int SerialPort::Queued() {
  int queued = 0;
  if (ioctl(fd_, TIOCOUTQ, &queued) != 0) return -errno;
  return queued;
}

long SerialPort::Hand(const std::uint8_t* bytes, std::size_t size) {
  const ssize_t written = write(fd_, bytes, size);
  if (written < 0) return -errno;
  if (written > 0) handed_any_ = true;
  return written;
}

int SerialPort::Sleep(std::int64_t ns) {
  timespec pause = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  return -clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
}

void SerialPort::Discard() {
  Retried([&] { return tcflush(fd_, TCOFLUSH); });
}

void SerialPort::Close() {
  if (fd_ < 0) return;
  ModemLines(fd_, TIOCMBIC, TIOCM_DTR | TIOCM_RTS);
  flock(fd_, LOCK_UN);
  ioctl(fd_, TIOCNXCL);
  close(fd_);
  fd_ = -1;
}

}  // namespace varn
