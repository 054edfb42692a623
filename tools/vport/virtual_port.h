// A virtual serial port for tests and the demo: a pseudo-terminal whose
// master side records every byte with the time it arrived, and a way to
// run a program in a private mount namespace whose /dev holds only a few
// harmless nodes and the pty's slave at the serial port paths asked for.
// The host's own serial devices are never visible to that program, and
// its lock folders (/run/lock, and /var/lock where that is not a link to
// it) are empty ones of its own, so that no lock file reaches the host's.
#ifndef VARN_TOOLS_VPORT_VIRTUAL_PORT_H_
#define VARN_TOOLS_VPORT_VIRTUAL_PORT_H_

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace varn {

struct TimedByte {
  std::uint8_t byte;
  std::int64_t ns;  // CLOCK_MONOTONIC when the master read it
};

std::int64_t MonotonicNs();

// Whether SpawnWithVirtualPort works here (it needs root or user
// namespaces); if not, why. Tried once per process.
bool VirtualPortsSupported(std::string* why_not);

class VirtualPort {
 public:
  // Called on the reader thread with every chunk the master reads.
  using Sink = std::function<void(std::string_view bytes, std::int64_t ns)>;

  // Throws std::system_error when no pseudo-terminal can be had. The slave
  // starts with settings unlike a serial line's (1200 baud, 7E2, RTS/CTS,
  // XON/XOFF, output processing), so what a program sets up shows.
  explicit VirtualPort(Sink sink = nullptr);
  ~VirtualPort();
  VirtualPort(const VirtualPort&) = delete;
  VirtualPort& operator=(const VirtualPort&) = delete;

  const std::string& slave_path() const { return slave_path_; }  // /dev/pts/N
  dev_t slave_device() const { return slave_device_; }

  std::string Received() const;
  std::vector<TimedByte> ReceivedTimed() const;
  // Waits until at least `count` bytes have arrived.
  bool WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) const;
  // Returns once no byte has arrived for `quiet`: what the slave wrote
  // reaches the master a moment later, through the kernel's work queue.
  void Settle(std::chrono::milliseconds quiet = std::chrono::milliseconds(50));

  // Takes no more bytes from the master once `count` have arrived, like a
  // device that stopped reading: the kernel's buffer fills, then the
  // slave's writes block.
  void StopReadingAfter(std::size_t count);

  // Sends `bytes` from the device's side, to be read on the slave: waits
  // while the pty is full, at most `timeout` in all; whether all went.
  bool Send(std::string_view bytes,
            std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Unplugs the port: the slave side is hung up, its writes fail with EIO.
  void CloseMaster();

  // The slave's settings as a program left them.
  termios SlaveSettings() const;

  // Ends exclusive use (TIOCEXCL) of the slave. A real port forgets it when
  // its last user closes it; a pty keeps it while its master is open, so a
  // command killed before it could clear it would leave the port refused to
  // every later one. Done when a command ends and before the next starts.
  void ClearExclusive() const;

 private:
  void ReadLoop();
  bool ReadAvailable();  // false once the master can give no more
  bool Taking() const;   // with mutex_ held

  Sink sink_;
  int master_fd_ = -1;
  int slave_fd_ = -1;  // held open so the master never reads as hung up
  int wake_[2] = {-1, -1};
  std::string slave_path_;
  dev_t slave_device_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<TimedByte> received_;
  std::size_t read_limit_ = SIZE_MAX;
  bool stop_ = false;
  std::thread reader_;
};

struct PortBinding {
  const VirtualPort* port;
  std::string path;
};

// A standard descriptor of RunOptions that the command starts with closed.
inline constexpr int kClosedFd = -2;

struct RunOptions {
  // Where the port passed to SpawnWithVirtualPort appears; paths under /dev.
  std::vector<std::string> bind_paths = {"/dev/ttyS0"};
  std::vector<PortBinding> more_ports;  // further ports at further paths
  // Symbolic links made under /dev after the ports are bound: path, target
  // ("/dev/serial/by-id/usb-Test-if00" to "../../ttyUSB3").
  std::vector<std::pair<std::string, std::string>> links;
  std::vector<std::string> plain_files;  // empty regular files made under /dev
  // A folder of the caller's bound at the lock folders, so that the caller
  // sees and places lock files; empty: a fresh tmpfs.
  std::string lock_dir;
  std::string cwd;  // empty: the caller's
  // The command's standard descriptors: -1 inherited, kClosedFd closed,
  // otherwise a descriptor of the caller's.
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  std::vector<std::string> env;  // empty: the caller's environment
  // A session of its own, away from the caller's controlling terminal: a
  // program run with redirected output still blanks "the terminal" through
  // /dev/tty, which must not be the one the tests were started from.
  bool new_session = true;
};

// Starts `argv` (argv[0] looked up in PATH when it has no slash) in the
// namespace. The returned process has passed every step of the set-up;
// -1 with `error` filled when a step failed (the command never ran).
pid_t SpawnWithVirtualPort(const VirtualPort& port, const RunOptions& options,
                           const std::vector<std::string>& argv, std::string* error = nullptr);

// The exit code, 128 + the signal that ended it, or -1 when it had not
// ended within `timeout` (it is then killed and reaped).
int WaitForExit(pid_t pid, std::chrono::milliseconds timeout);

// A record written by `vport --record FILE`: the raw bytes in FILE, and in
// FILE.times one line per byte with its CLOCK_MONOTONIC time in ns.
std::vector<TimedByte> ReadRecord(const std::string& path);

}  // namespace varn

#endif  // VARN_TOOLS_VPORT_VIRTUAL_PORT_H_
