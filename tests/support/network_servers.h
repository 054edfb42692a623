// The far side of a port on the network, for the tests: the real ser2net
// on a pseudo-terminal, a proxy that records what a client sends, and a
// scripted telnet server that misbehaves on purpose. Every one listens on
// 127.0.0.1 only and is ended by the test that started it.
#ifndef VARN_TESTS_SUPPORT_NETWORK_SERVERS_H_
#define VARN_TESTS_SUPPORT_NETWORK_SERVERS_H_

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace varn {

// A free TCP port on 127.0.0.1 (as the kernel picks one).
int FreeLoopbackPort();

// A connection to `port` on 127.0.0.1 (a blocking socket), or -1.
int ConnectLoopback(int port);

// A TCP socket of this network namespace, as a line of /proc/net/tcp gives
// it ("sl local rem st tx_queue:rx_queue ...", the addresses "ADDR:PORT"
// and the rest in hex).
struct TcpSocket {
  int local_port = 0;
  int remote_port = 0;
  std::string state;             // "0A" LISTEN, "01" ESTABLISHED, ...
  unsigned long send_queue = 0;  // unsent and unacknowledged bytes
};
std::vector<TcpSocket> TcpSockets();

// ser2net, unpacked into the build folder by scripts/test, serving one
// pseudo-terminal through a telnet(rfc2217) accepter and a plain tcp one.
class Ser2net {
 public:
  // The program, or empty with `why_not` when it is not there.
  static std::string Binary(std::string* why_not);

  // Serves `device_path`, or a pseudo-terminal of its own when empty (then
  // Received and Speed read it).
  explicit Ser2net(const std::string& device_path = "");
  ~Ser2net();
  Ser2net(const Ser2net&) = delete;
  Ser2net& operator=(const Ser2net&) = delete;

  // Starts it and waits (at most 5 s) until both accepters listen.
  bool Start();
  // Ends it by its PID (SIGTERM), and waits for it.
  void Stop();

  int rfc2217_port() const { return rfc2217_port_; }
  int raw_port() const { return raw_port_; }
  std::string Rfc2217Url() const;
  std::string RawUrl() const;
  const std::string& device_path() const { return device_path_; }
  // Whether ser2net has the device open: a client's connection took it.
  bool HoldsDevice() const;
  // Whether ser2net has no client: no connection to either port open on
  // its side (taken or waiting to be), and the device closed. It refuses
  // a client while another connection has the device ("Port's device
  // already in use"), so the next one waits for this.
  bool Idle() const;
  // What ser2net wrote on standard error.
  std::string Log() const;

  // The device's side: the bytes that reached the pseudo-terminal so far,
  // waiting up to `timeout` until at least `count` are in.
  std::string Received(std::size_t count, std::chrono::milliseconds timeout);
  // The speed ser2net set on the pseudo-terminal (while a client is
  // connected; ser2net restores the old one when it leaves).
  unsigned Speed() const;

 private:
  std::string dir_;  // its configuration and log
  int master_ = -1;
  int device_ = -1;  // held open, so that the master reads even between clients
  std::string device_path_;
  int rfc2217_port_ = 0;
  int raw_port_ = 0;
  pid_t pid_ = -1;
  std::string received_;
};

// Accepts connections on a loopback port one at a time and runs `serve`
// on a thread with each (the descriptor is closed after it returns);
// `serve` should return once `stopping` is set.
class LoopbackServer {
 public:
  using Serve = std::function<void(int fd, const std::atomic<bool>& stopping)>;
  // `receive_buffer`, when not 0, is the SO_RCVBUF of its connections;
  // `port`, when not 0, the port it listens on (else one the kernel picks).
  explicit LoopbackServer(Serve serve, int receive_buffer = 0, int port = 0);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Forwards one loopback port to another and keeps what the client sent.
class RecordingProxy {
 public:
  explicit RecordingProxy(int target_port);
  int port() const { return server_.port(); }
  std::string ClientSent() const;
  // Sends `bytes` to the client as if the server had (at once, or as soon
  // as a client is there).
  void SendToClient(const std::string& bytes);
  // Waits (at most `timeout`) until a client has come and gone, so that
  // ClientSent holds all it sent; whether it did.
  bool WaitForClientGone(std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  std::string client_sent_;
  std::string to_client_;
  std::atomic<bool> client_gone_{false};
  int target_port_;
  LoopbackServer server_;  // last: its thread uses the members above
};

// Sets the loopback device of the calling thread's network namespace up or
// down (a server gone without a word); whether it could.
bool SetLoopback(bool up);

// This thread in a network namespace of its own with only a loopback
// device, and back in the old one at the end.
class OwnNetwork {
 public:
  OwnNetwork();
  ~OwnNetwork();
  OwnNetwork(const OwnNetwork&) = delete;
  OwnNetwork& operator=(const OwnNetwork&) = delete;
  bool entered() const { return entered_; }

 private:
  int old_ = -1;
  bool entered_ = false;
};

// Reads from `fd` for up to `timeout`; whatever came ("" at the end).
std::string ReadFor(int fd, std::chrono::milliseconds timeout);
// Sends all of `bytes` on the socket `fd` (no SIGPIPE); false if it fails.
bool SendAll(int fd, std::string_view bytes);

}  // namespace varn

#endif  // VARN_TESTS_SUPPORT_NETWORK_SERVERS_H_
