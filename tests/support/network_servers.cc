/*
 * Gives tests the far end of a TCP connection on loopback: a ser2net child process in front of a
 * serial device, or a small server run on a thread of the test itself. Whether ser2net is ready or
 * idle is read from /proc, since connecting to it would disturb what is being looked at. The
 * recording proxy is a serve function handed to the general server, and shares its buffers with
 * the test under a mutex. Server threads poll in short slices, so that a stop is noticed soon.
 */
#include "network_servers.h"

#include <arpa/inet.h>
#include <asm/termbits.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "proc_probe.h"

namespace varn {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

int ConnectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = Loopback(port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  socklen_t size = sizeof address;
  // Port 0 makes the kernel choose; getsockname then tells which port it took, and closing the
  // socket frees it for the server to come.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

std::vector<TcpSocket> TcpSockets() {
  const auto port_of = [](const std::string& address) {
    // The part after the colon is hex: "0100007F:1F90" gives port 8080.
    return std::stoi(address.substr(address.find(':') + 1), nullptr, 16);
  };
  std::vector<TcpSocket> sockets;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    if (!(fields >> slot >> local >> remote >> state >> queues)) continue;
    sockets.push_back({port_of(local), port_of(remote), state,
                       std::stoul(queues.substr(0, queues.find(':')), nullptr, 16)});
  }
  return sockets;
}

// The states of the sockets whose local port is `port`.
std::vector<std::string> TcpStates(int port) {
  std::vector<std::string> states;
  for (const TcpSocket& entry : TcpSockets()) {
    if (entry.local_port == port) states.push_back(entry.state);
  }
  return states;
}

bool Listens(int port) { return std::ranges::count(TcpStates(port), "0A") > 0; }

// Whether a connection to `port` is open on the server's side: taken or
// waiting to be (SYN_RECV, ESTABLISHED, CLOSE_WAIT).
bool Connected(int port) {
  return std::ranges::any_of(TcpStates(port), [](const std::string& state) {
    return state == "01" || state == "03" || state == "08";
  });
}

// Keeps reading until the time is up, even when bytes have already come; only the end of the
// stream or a failed poll or read ends it sooner.
std::string ReadFor(int fd, milliseconds timeout) {
  std::string got;
  const auto end = Clock::now() + timeout;
  for (int looks = 0; looks < 100000; ++looks) {
    const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
    if (left <= 0) break;
    pollfd look = {fd, POLLIN, 0};
    if (poll(&look, 1, static_cast<int>(left)) <= 0) break;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes; the loop drops that part and goes on with the rest.
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a signal that would end the
    // test program.
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string Ser2net::Binary(std::string* why_not) {
  const std::string path = VARN_SER2NET_BINARY;
  if (access(path.c_str(), X_OK) != 0) {
    if (why_not)
      *why_not = path + " is missing: scripts/test fetches it (apt-get download ser2net)";
    return "";
  }
  return path;
}

// Only prepares the run: the device, two free ports and a configuration in a new temporary folder.
// Start launches the program, and can do so again after Stop with the same ports and device.
Ser2net::Ser2net(const std::string& device_path) : device_path_(device_path) {
  if (device_path_.empty()) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    grantpt(master_);
    unlockpt(master_);
    device_path_ = ptsname(master_);
    device_ = open(device_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  rfc2217_port_ = FreeLoopbackPort();
  raw_port_ = FreeLoopbackPort();
  std::ostringstream config;
  for (const auto& [name, accepter, port] :
       {std::tuple{"rfc2217", "telnet(rfc2217),tcp", rfc2217_port_},
        std::tuple{"raw", "tcp", raw_port_}}) {
    config << "connection: &" << name << "\n"
           << "  accepter: " << accepter << ",127.0.0.1," << port << "\n"
           << "  connector: serialdev," << device_path_ << ",9600n81,local\n";
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "varn-ser2net-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` holds the real folder name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  dir_ = pattern;
  std::ofstream(dir_ + "/ser2net.yaml") << config.str();
}

Ser2net::~Ser2net() {
  Stop();
  std::filesystem::remove_all(dir_);
  if (device_ >= 0) close(device_);
  if (master_ >= 0) close(master_);
}

bool Ser2net::Start() {
  const std::string binary = Binary(nullptr);
  if (binary.empty()) return false;
  pid_ = fork();
  if (pid_ == 0) {
    const int log = open((dir_ + "/ser2net.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(log, STDERR_FILENO);
    dup2(log, STDOUT_FILENO);
    // Foreground, debug output, no UUCP locks, only this configuration.
    execl(binary.c_str(), binary.c_str(), "-n", "-d", "-u", "-c", (dir_ + "/ser2net.yaml").c_str(),
          static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit skips the exit handlers and buffered output the child
    // copied from the test; the parent sees the child gone in the loop below.
    _exit(127);
  }
  // 50 looks 100 ms apart make the 5 s. When they run out, `pid_` stays set, so that Stop still
  // ends the process.
  for (int tries = 0; tries < 50; ++tries) {
    // Looked at, not connected to: a connection would open the device, and
    // hold it a while after it has gone.
    if (Listens(rfc2217_port_) && Listens(raw_port_)) return true;
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      // The child has been reaped and its PID may be reused, so Stop must not signal it.
      pid_ = -1;
      return false;
    }
    usleep(100'000);
  }
  return false;
}

// Asks with SIGTERM, gives the process about 5 s, then kills it. waitpid reaps it either way, and
// `pid_` back at -1 makes a second call, as from the destructor, do nothing.
void Ser2net::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  for (int tries = 0; tries < 50; ++tries) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    usleep(100'000);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool Ser2net::HoldsDevice() const {
  struct stat device;
  // stat follows links, so st_rdev is the number of the device itself even when `device_path_` is
  // a link to it.
  return pid_ > 0 && stat(device_path_.c_str(), &device) == 0 &&
         DescriptorOn(pid_, device.st_rdev) >= 0;
}

bool Ser2net::Idle() const {
  return pid_ > 0 && !HoldsDevice() && !Connected(rfc2217_port_) && !Connected(raw_port_);
}

std::string Ser2net::Rfc2217Url() const {
  return "rfc2217://127.0.0.1:" + std::to_string(rfc2217_port_);
}
std::string Ser2net::RawUrl() const { return "socket://127.0.0.1:" + std::to_string(raw_port_); }

std::string Ser2net::Log() const {
  std::ifstream log(dir_ + "/ser2net.log");
  return std::string(std::istreambuf_iterator<char>(log), {});
}

// `count` is a total since the object was made, not of new bytes, because `received_` is never
// cleared.
std::string Ser2net::Received(std::size_t count, milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  for (int looks = 0; looks < 100000 && received_.size() < count; ++looks) {
    const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
    if (left.count() <= 0) break;
    // ReadFor uses up all the time it is given, so slices of 100 ms let this return soon after
    // enough bytes are in.
    received_ += ReadFor(master_, std::min(left, milliseconds(100)));
  }
  return received_;
}

unsigned Ser2net::Speed() const {
  termios2 settings{};
  // TCGETS2 gives the speed as a plain number, not a B9600-style code. 0 means it could not be
  // read, as when the device was given by the caller and `device_` is -1.
  if (ioctl(device_, TCGETS2, &settings) != 0) return 0;
  return settings.c_ospeed;
}

LoopbackServer::LoopbackServer(Serve serve, int receive_buffer, int port) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (receive_buffer > 0) {
    // Set before listen, because accepted connections inherit the buffer size from the listening
    // socket.
    setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  const int reuse = 1;  // a port just given up by a server the test stopped
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address = Loopback(port);
  socklen_t size = sizeof address;
  bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listener_, 4);
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this, serve = std::move(serve)] {
    while (!stopping_) {
      pollfd look = {listener_, POLLIN, 0};
      // Wakes at least every 50 ms to look at `stopping_`. The listener does not block, so a
      // client that leaves between poll and accept4 cannot hang the thread; the accepted socket
      // itself is a blocking one.
      if (poll(&look, 1, 50) <= 0) continue;
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      serve(fd, stopping_);
      close(fd);
    }
  });
}

LoopbackServer::~LoopbackServer() {
  // The order matters: the flag lets the thread leave its loop, join waits for a running `serve`
  // to return, and only then is the listener it polls closed.
  stopping_ = true;
  thread_.join();
  close(listener_);
}

RecordingProxy::RecordingProxy(int target_port)
    : target_port_(target_port), server_([this](int client, const std::atomic<bool>& stopping) {
        const int server = ConnectLoopback(target_port_);
        if (server < 0) return;
        // Each turn first sends what the test queued for the client, then moves bytes in either
        // direction. The 50 ms limit on poll is also the longest that queued bytes wait on a quiet
        // connection.
        for (int turns = 0; turns < 1'000'000 && !stopping; ++turns) {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!to_client_.empty() && !SendAll(client, to_client_)) break;
            to_client_.clear();
          }
          pollfd looks[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
          if (poll(looks, 2, 50) <= 0) continue;
          char buffer[4096];
          // Any event counts, not only POLLIN: after a hangup or an error, read returns 0 or
          // fails, and that ends the connection.
          if (looks[0].revents) {
            const ssize_t n = read(client, buffer, sizeof buffer);
            if (n <= 0) break;
            {
              // Recorded before it is forwarded, so once the target has reacted to some bytes,
              // ClientSent already holds them.
              std::lock_guard<std::mutex> lock(mutex_);
              client_sent_.append(buffer, static_cast<std::size_t>(n));
            }
            if (!SendAll(server, std::string_view(buffer, static_cast<std::size_t>(n)))) break;
          }
          if (looks[1].revents) {
            const ssize_t n = read(server, buffer, sizeof buffer);
            if (n <= 0) break;
            if (!SendAll(client, std::string_view(buffer, static_cast<std::size_t>(n)))) break;
          }
        }
        close(server);
        // Stays set for later clients too, so the wait tells only of the first one served. A
        // client whose target could not be reached does not set it.
        client_gone_ = true;
      }) {}

bool RecordingProxy::WaitForClientGone(milliseconds timeout) const {
  return WaitUntil([this] { return client_gone_.load(); }, timeout);
}

void RecordingProxy::SendToClient(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  to_client_ += bytes;
}

std::string RecordingProxy::ClientSent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return client_sent_;
}

bool SetLoopback(bool up) {
  // The socket carries no data; it is only a handle for the ioctls, which act on the network
  // namespace it was made in.
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strcpy(request.ifr_name, "lo");
  // The current flags are read first, so that only IFF_UP changes and the others are written back
  // as they were.
  bool done = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (up) {
    request.ifr_flags |= IFF_UP;
  } else {
    request.ifr_flags &= ~IFF_UP;
  }
  done = done && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  close(fd);
  return done;
}

OwnNetwork::OwnNetwork() {
  old_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  // unshare moves only the calling thread, and needs the privilege to do so. A new namespace
  // starts with its loopback device down, hence SetLoopback. If any step fails, `entered_` stays
  // false.
  entered_ = old_ >= 0 && unshare(CLONE_NEWNET) == 0 && SetLoopback(true);
}

OwnNetwork::~OwnNetwork() {
  if (old_ >= 0) {
    // setns acts on the calling thread, so the object must be destroyed on the thread that made
    // it.
    setns(old_, CLONE_NEWNET);
    close(old_);
  }
}

}  // namespace varn
