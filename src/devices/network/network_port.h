// A port on the network: a TCP connection to a serial device server,
// speaking telnet with RFC 2217 port control (rfc2217://) or the bytes as
// they are (socket://).
//
// The connection is made without blocking, within a deadline, through the
// program's one wait, so that keys and signals are seen meanwhile (the
// resolver's part is resolver.h). A name with several addresses has them
// tried side by side, each begun 250 ms after the one before it unless
// that one failed sooner, the first to answer taken: a dead first address
// does not hide a good second one. TCP
// keepalive makes a server that vanished without a word show up as a lost
// connection within the silence limit (NetworkLimits), and so does the
// port's own look at the socket while the server owes an answer; a server that answers, if only
// the zero-window probes of a device holding its flow control, is waited
// for.
//
// A TCP acknowledgement says nothing about the device's own wire, and a
// server throws away what it still holds when its client leaves; so the
// serial channel over this port goes by the line rate as well as by the
// socket's queue to judge when the bytes have reached the device.
#ifndef VARN_DEVICES_NETWORK_NETWORK_PORT_H_
#define VARN_DEVICES_NETWORK_NETWORK_PORT_H_

#include <netinet/tcp.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "devices/core/error_number.h"
#include "devices/core/reply_record.h"
#include "devices/core/serial_line.h"
#include "devices/network/network_url.h"
#include "devices/network/telnet_session.h"

namespace varn {

// The time limits of a connection, in one place; a test may give shorter
// ones. Whole seconds, as TCP keepalive counts.
struct NetworkLimits {
  // How long the connection, and the negotiation after it, may take.
  std::int64_t connect_ns = 5'000'000'000;
  // A server that answers nothing, with bytes unacknowledged or not, is
  // taken as gone after about this long: the port's own look while it
  // owes an answer, and TCP keepalive otherwise (probes after half of it
  // without a word, one a second for the other half).
  std::int64_t silence_ns = 10'000'000'000;
};

// In words for a report: "5 s".
std::string SecondsText(std::int64_t ns);

// Whether the server owes an answer, by the kernel's account of the
// connection (TCP_INFO).
bool OwesAnAnswer(const tcp_info& info);

// A channel port (devices/core/serial_line.h): the serial channel uses it
// as it uses a local one.
class NetworkPort : public ChannelPort {
 public:
  struct Connection;  // the outcome of Connect

  // Connects to `url` and, for rfc2217://, negotiates `line`, all within
  // `limits.connect_ns`. `on_keys`, when set, is called whenever keys came
  // meanwhile; it may end the program (ESC in the wait for a lost port).
  static Connection Connect(const NetworkUrl& url, const ComPortSettings& line,
                            const NetworkLimits& limits = {},
                            const std::function<void()>& on_keys = {});

  // Closes as Close does.
  ~NetworkPort() override;
  NetworkPort(const NetworkPort&) = delete;
  NetworkPort& operator=(const NetworkPort&) = delete;

  // As a serial line: what waits unsent in this machine (the socket's
  // queue, SIOCOUTQ, and what it has not taken yet), counted in message
  // bytes; the hand-over, the waits. A lost connection is -ECONNRESET, or
  // the error the socket gave, from then on.
  int Queued() override;
  long Hand(const std::uint8_t* bytes, std::size_t size) override;
  int Pause(std::int64_t ns) override;
  int AwaitRoom(std::int64_t ns) override;
  // Sleeps `ns` whatever came before, reading what the server says
  // meanwhile; -EINTR when a signal cut it short, -EIO once the connection
  // is lost.
  int Sleep(std::int64_t ns) override;
  std::int64_t Now() override;
  void Discard() override;
  // Reads what the server sent (its answers and flow requests; the
  // device's own bytes go to the reply record, else are thrown away). 0,
  // or -errno once the connection is lost.
  int Service();
  // From now on the device's own bytes go to `record` (null: thrown away).
  void RecordReplies(ReplyRecord* record) override { replies_ = record; }
  // At the end, after the drain: DTR and RTS dropped (rfc2217://), the
  // sending side shut, a short wait for the server to close, then the
  // close. Never fails, nor throws: it runs in destructors, out of memory
  // too.
  void Close() noexcept;
  // The connection is lost: closed at once.
  void Abandon() override;

  int socket_fd() const { return fd_; }
  // What the program's waits watch for the connection going away: the
  // socket, with a timer beside it while the server owes an answer, so
  // that its silence is noticed at a prompt too (an epoll descriptor).
  int fd() const override { return watch_fd_ >= 0 ? watch_fd_ : fd_; }
  // The waits read what the server says, and learn from it that it has
  // gone.
  short WatchedEvents() const override;
  // Takes what made the watch descriptor readable; whether the connection
  // is lost.
  bool TakeEvents(short revents) override;
  // A server takes the bytes long before its line has carried them.
  bool PacedByLineRate() const override { return true; }
  bool handed_any() const override { return handed_any_; }
  bool lost() const { return lost_ != 0; }
  // Why the connection was lost, in words for standard error or the screen
  // ("the server closed the connection: Port already in use").
  std::string LossReason() override;
  // The server withdrew what the line needs (binary mode, port control):
  // lost for good, as a server that refuses it at the start.
  bool LostForGood() const override;

 private:
  NetworkPort(int fd, NetworkUrl::Kind kind, const ComPortSettings& line,
              const NetworkLimits& limits);
  // The last step of Connect: what the server must say or agree to before
  // the port is taken, within `deadline_ns`; false, with `connection`
  // filled, when it failed.
  bool Negotiate(std::int64_t deadline_ns, const std::function<void()>& on_keys,
                 Connection& connection);
  // Queues `bytes` to go to the server.
  void Post(std::string_view bytes);
  int Flush();
  void Lose(int error);  // keeps the first loss, a -errno
  // The server owes an answer (bytes or a zero-window probe unacknowledged)
  // and has given none for limits_.silence_ns: lost, -ETIMEDOUT.
  void LookForSilence();
  void SetUpWatch();
  void ArmSilenceLook(bool armed);
  void CloseAll();

  int fd_;
  NetworkLimits limits_;
  int watch_fd_ = -1;  // epoll: the socket and timer_fd_
  int timer_fd_ = -1;  // the look for silence
  bool silence_look_armed_ = false;
  std::optional<TelnetSession> session_;  // rfc2217:// only
  std::string outbox_;                    // sent bytes the socket has not taken yet
  std::uint64_t posted_ = 0;              // bytes ever put in the outbox
  // Where each hand-over's bytes end in all that was posted, and how many
  // they are there and in the message, while the server may not have them.
  struct HandOver {
    std::uint64_t end;
    std::uint64_t sent;
    std::uint64_t message;
  };
  std::deque<HandOver> hand_overs_;
  std::string heard_;               // socket://: the first bytes the server sent
  std::int64_t connected_ns_;       // when the connection was made
  std::int64_t lost_ns_ = 0;        // when it was lost
  std::int64_t owed_since_ns_ = 0;  // an answer owed since, 0: none
  int hands_since_service_ = 0;
  bool handed_any_ = false;
  int lost_ = 0;  // -errno of the loss, 0 while connected
  ReplyRecord* replies_ = nullptr;
};

struct NetworkPort::Connection {
  std::unique_ptr<NetworkPort> port;              // null on failure
  ErrorNumber error_number = kDeviceUnavailable;  // the failure to report
  std::string reason;  // one line for standard error: "connection refused"
  // The server refused what the line needs: trying again will not help.
  bool lasting = false;
  int signal = 0;  // a termination signal ended the attempt
};

}  // namespace varn

#endif  // VARN_DEVICES_NETWORK_NETWORK_PORT_H_
