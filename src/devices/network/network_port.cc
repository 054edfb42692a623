#include "devices/network/network_port.h"

#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "devices/core/signal_state.h"
#include "devices/core/waiting.h"
#include "devices/network/keyed_wait.h"
#include "devices/network/resolver.h"

namespace varn {
namespace {

// The longest the close waits for the server to end the connection.
constexpr std::int64_t kCloseWaitNs = 1'000'000'000;
// What one look at the server reads at most, so that a server that floods
// cannot hold the program up.
constexpr int kReadsPerService = 16;
// While the port takes bytes without a wait, the server is looked at once
// in so many hand-overs.
constexpr int kHandsPerService = 32;
// What may wait to go to the server beyond the socket's own buffer (its
// replies to a server that asks and asks); a server that lets more wait
// takes nothing of what it is sent, and the connection counts as lost.
constexpr std::size_t kOutboxLimit = 65'536;
// A name with several addresses: the next is tried when the ones before
// it have not answered within this (the usual delay between attempts),
// while they go on; the first to answer is taken.
constexpr std::int64_t kNextAddressNs = 250'000'000;
// How long a connection on socket:// must stay before it counts as taken:
// a server that takes it only to close it at once (ser2net's "Port already
// in use" for a second client) has not taken it.
constexpr std::int64_t kSettleNs = 200'000'000;
// What a server sends before it closes a connection this young is taken
// as its reason; later, it is more likely the device's own bytes.
constexpr std::int64_t kWordsNs = 1'000'000'000;
// While the server owes an answer, it is looked for this often, at a
// prompt too.
constexpr std::int64_t kSilenceLookNs = 1'000'000'000;

void SetOption(int fd, int level, int name, int value) {
  setsockopt(fd, level, name, &value, sizeof value);
}

// Noticing a silent server at a prompt: keepalive probes after half the
// silence limit without a word, one a second for the other half. No
// TCP_USER_TIMEOUT: it would also drop a server that answers the
// zero-window probes, one that is up but whose device holds its flow
// control; the silence of a server that owes an answer is looked for by
// the port itself (LookForSilence).
void TuneSocket(int fd, const NetworkLimits& limits) {
  const int silence_s =
      static_cast<int>(std::max<std::int64_t>(limits.silence_ns / 1'000'000'000, 2));
  SetOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);  // each message byte leaves as it is handed over
  SetOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
  SetOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, silence_s / 2);
  SetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, 1);
  SetOption(fd, IPPROTO_TCP, TCP_KEEPCNT, silence_s - silence_s / 2);
}

// The first line of what a server said, printable characters only.
std::string WordsOf(std::string_view heard) {
  std::string words;
  for (char c : heard.substr(0, heard.find_first_of("\r\n"))) {
    if (c >= ' ' && c <= '~') words += c;
  }
  const std::size_t first = words.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return words.substr(first, words.find_last_not_of(' ') - first + 1);
}

// The addresses in the order they are tried: the families in turns (IPv6,
// IPv4, IPv6, ...), starting with the resolver's first, each family in the
// resolver's order; so that a family that cannot be reached costs one
// delay between attempts, not one for each of its addresses.
std::vector<const addrinfo*> InTurns(const addrinfo* list) {
  std::vector<const addrinfo*> first, other;
  for (const addrinfo* at = list; at != nullptr; at = at->ai_next) {
    (at->ai_family == list->ai_family ? first : other).push_back(at);
  }
  std::vector<const addrinfo*> turns;
  for (std::size_t i = 0; i < std::max(first.size(), other.size()); ++i) {
    if (i < first.size()) turns.push_back(first[i]);
    if (i < other.size()) turns.push_back(other[i]);
  }
  return turns;
}

// The connects to a server's addresses, begun one after another and run
// side by side, watched through one epoll descriptor in the program's
// wait; the first to answer wins, the others are closed.
class Attempts {
 public:
  explicit Attempts(std::vector<const addrinfo*> addresses) : addresses_(std::move(addresses)) {}
  ~Attempts() {
    for (int fd : running_) close(fd);
    if (epoll_fd_ >= 0) close(epoll_fd_);
  }
  Attempts(const Attempts&) = delete;
  Attempts& operator=(const Attempts&) = delete;

  // The connected socket, or -1: then timed_out, signal or last_error say
  // why.
  int Run(std::int64_t deadline_ns, const std::function<void()>& on_keys) {
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd_ < 0) {
      last_error_ = -errno;
      return -1;
    }
    KeyedWait wait(on_keys);
    std::int64_t next_start_ns = 0;  // at once
    for (;;) {
      while (next_ < addresses_.size() && MonotonicNowNs() >= next_start_ns) {
        const int fd = Begin(*addresses_[next_++]);
        if (fd >= 0) return Won(fd);
        if (fd == kGoingOn) {
          next_start_ns = MonotonicNowNs() + kNextAddressNs;
        } else if (last_error_ == -EMFILE || last_error_ == -ENFILE) {
          next_ = addresses_.size();  // nor would the next have a descriptor
        }
      }
      if (running_.empty() && next_ == addresses_.size()) return -1;
      const std::int64_t wait_until =
          next_ < addresses_.size() ? std::min(deadline_ns, next_start_ns) : deadline_ns;
      const WaitOutcome outcome = wait.For(epoll_fd_, POLLIN, wait_until);
      if (outcome == WaitOutcome::kTerminated) {
        signal_ = TerminationSignal();
        return -1;
      }
      if (outcome == WaitOutcome::kReady) {
        const int fd = TakeAnswers();
        if (fd >= 0) return Won(fd);
        // The last one running failed: the next at once.
        if (running_.empty()) next_start_ns = 0;
      }
      if (MonotonicNowNs() >= deadline_ns) {
        timed_out_ = true;
        return -1;
      }
    }
  }

  bool timed_out() const { return timed_out_; }
  int signal() const { return signal_; }
  int last_error() const { return last_error_; }

 private:
  static constexpr int kGoingOn = -2;

  // Begins the connect to `address`: the socket when it connected at once,
  // kGoingOn while it goes on, -1 when it failed (last_error_).
  int Begin(const addrinfo& address) {
    const int fd = socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          address.ai_protocol);
    if (fd < 0) {
      last_error_ = -errno;
      return -1;
    }
    if (connect(fd, address.ai_addr, address.ai_addrlen) == 0) return fd;
    int error = -errno;
    if (error == -EINPROGRESS) {
      epoll_event watch{};
      watch.events = EPOLLOUT;
      watch.data.fd = fd;
      if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &watch) == 0) {
        running_.push_back(fd);
        return kGoingOn;
      }
      error = -errno;
    }
    last_error_ = error;
    close(fd);
    return -1;
  }

  // The attempts that answered: the first connected one's socket, or -1
  // (those that failed are closed, their error kept).
  int TakeAnswers() {
    epoll_event events[4];
    const int count = epoll_wait(epoll_fd_, events, 4, 0);
    for (int i = 0; i < count; ++i) {
      const int fd = events[i].data.fd;
      int pending = 0;  // the connect's errno, as the socket keeps it
      socklen_t size = sizeof pending;
      const int error =
          getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) != 0 ? -errno : -pending;
      if (error == 0) return Won(fd);
      last_error_ = error;
      running_.erase(std::find(running_.begin(), running_.end(), fd));
      close(fd);
    }
    return -1;
  }

  // `fd` is the caller's; the others are closed with the attempts.
  int Won(int fd) {
    const auto at = std::find(running_.begin(), running_.end(), fd);
    if (at != running_.end()) running_.erase(at);
    return fd;
  }

  std::vector<const addrinfo*> addresses_;
  std::size_t next_ = 0;
  std::vector<int> running_;  // connects in progress
  int epoll_fd_ = -1;
  int last_error_ = -ECONNREFUSED;
  int signal_ = 0;
  bool timed_out_ = false;
};

using AddressList = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;

// The first step of a connect: the server's addresses, or null with
// `connection` filled.
AddressList ResolveStep(const NetworkUrl& url, std::int64_t deadline_ns,
                        const NetworkLimits& limits, const std::function<void()>& on_keys,
                        NetworkPort::Connection& connection) {
  const Resolved resolved = Resolve(url.host, url.service, deadline_ns, on_keys);
  AddressList addresses(resolved.list, freeaddrinfo);
  if (resolved.signal != 0) {
    connection.signal = resolved.signal;
  } else if (resolved.timed_out) {
    connection.error_number = kDeviceTimeout;
    connection.reason =
        "the name " + url.host + " did not resolve within " + SecondsText(limits.connect_ns);
  } else if (resolved.lookup == EAI_NONAME || resolved.lookup == EAI_NODATA) {
    connection.reason = "the name " + url.host + " does not resolve";
  } else if (resolved.lookup != 0) {
    connection.reason =
        "the name " + url.host + " could not be looked up (" +
        (resolved.error != 0 ? SystemErrorText(resolved.error) : gai_strerror(resolved.lookup)) +
        ")";
  } else {
    return addresses;
  }
  return AddressList(nullptr, freeaddrinfo);
}

// The second: the connected socket, or -1 with `connection` filled.
int ConnectStep(const addrinfo* addresses, std::int64_t deadline_ns, const NetworkLimits& limits,
                const std::function<void()>& on_keys, NetworkPort::Connection& connection) {
  Attempts attempts(InTurns(addresses));
  const int fd = attempts.Run(deadline_ns, on_keys);
  if (fd >= 0) {
    TuneSocket(fd, limits);
  } else if (attempts.signal() != 0) {
    connection.signal = attempts.signal();
  } else if (attempts.timed_out()) {
    connection.error_number = kDeviceTimeout;
    connection.reason = "no answer from the server within " + SecondsText(limits.connect_ns);
  } else {
    const int error = attempts.last_error();
    connection.error_number = ErrorNumberFor(error, FailedStep::kConnect);
    connection.reason = error == -ECONNREFUSED ? std::string("connection refused")
                                               : "cannot connect: " + SystemErrorText(error);
  }
  return fd;
}

}  // namespace

std::string SecondsText(std::int64_t ns) {
  const std::int64_t ms = ns / 1'000'000;
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    text += '.' + std::to_string(1000 + ms % 1000).substr(1);
    text.erase(text.find_last_not_of('0') + 1);
  }
  return text + " s";
}

bool OwesAnAnswer(const tcp_info& info) {
  // Bytes sent since its last answer and not acknowledged, or a zero-window
  // probe not answered (the count starts again at every answer). Bytes it
  // has answered and not been sent again are not owed: after a long hold of
  // the window the kernel's retransmission timer may wait longer than the
  // silence that counts as gone.
  const bool asked_since_answer = info.tcpi_last_data_sent < info.tcpi_last_ack_recv;
  return (info.tcpi_unacked != 0 && asked_since_answer) || info.tcpi_probes != 0;
}

NetworkPort::NetworkPort(int fd, NetworkUrl::Kind kind, const ComPortSettings& line,
                         const NetworkLimits& limits)
    : fd_(fd), limits_(limits), connected_ns_(MonotonicNowNs()) {
  SetUpWatch();
  if (kind == NetworkUrl::Kind::kRfc2217) session_.emplace(line);
}

NetworkPort::~NetworkPort() { Close(); }

void NetworkPort::CloseAll() {
  for (int* fd : {&fd_, &watch_fd_, &timer_fd_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void NetworkPort::SetUpWatch() {
  // Without them the socket itself is watched, with no look for silence
  // at a prompt.
  watch_fd_ = epoll_create1(EPOLL_CLOEXEC);
  timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  epoll_event socket_events{};
  socket_events.events = EPOLLIN | EPOLLRDHUP;
  socket_events.data.fd = fd_;
  epoll_event timer_events{};
  timer_events.events = EPOLLIN;
  timer_events.data.fd = timer_fd_;
  if (watch_fd_ < 0 || timer_fd_ < 0 ||
      epoll_ctl(watch_fd_, EPOLL_CTL_ADD, fd_, &socket_events) != 0 ||
      epoll_ctl(watch_fd_, EPOLL_CTL_ADD, timer_fd_, &timer_events) != 0) {
    for (int* fd : {&watch_fd_, &timer_fd_}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
  }
}

void NetworkPort::ArmSilenceLook(bool armed) {
  if (timer_fd_ < 0 || armed == silence_look_armed_) return;
  itimerspec timer{};
  if (armed) timer.it_value = timer.it_interval = TimespecOf(kSilenceLookNs);
  timerfd_settime(timer_fd_, 0, &timer, nullptr);
  silence_look_armed_ = armed;
}

std::int64_t NetworkPort::Now() { return MonotonicNowNs(); }

short NetworkPort::WatchedEvents() const { return POLLIN | POLLRDHUP; }

bool NetworkPort::TakeEvents(short revents) {
  // Read even on a hangup: the connection learns of its loss (a reset
  // leaves nothing in the socket's queue to tell by).
  std::uint64_t expirations = 0;
  const bool looked = timer_fd_ >= 0 && read(timer_fd_, &expirations, sizeof expirations) > 0;
  if (Service() == 0 && looked) {
    LookForSilence();
    // Nothing owed and nothing waiting: no more looks until the next hand-over.
    if (lost_ == 0 && owed_since_ns_ == 0 && Queued() == 0) ArmSilenceLook(false);
  }
  return (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 || lost_ != 0;
}

NetworkPort::Connection NetworkPort::Connect(const NetworkUrl& url, const ComPortSettings& line,
                                             const NetworkLimits& limits,
                                             const std::function<void()>& on_keys) {
  Connection connection;
  const std::int64_t deadline_ns = MonotonicNowNs() + limits.connect_ns;
  const AddressList addresses = ResolveStep(url, deadline_ns, limits, on_keys, connection);
  if (!addresses) return connection;
  const int fd = ConnectStep(addresses.get(), deadline_ns, limits, on_keys, connection);
  if (fd < 0) return connection;
  std::unique_ptr<NetworkPort> port(new NetworkPort(fd, url.kind, line, limits));
  if (port->Negotiate(deadline_ns, on_keys, connection)) connection.port = std::move(port);
  return connection;
}

bool NetworkPort::Negotiate(std::int64_t deadline_ns, const std::function<void()>& on_keys,
                            Connection& connection) {
  // rfc2217:// is taken once the session is ready; socket:// once the
  // connection stays a while (kSettleNs).
  const std::int64_t until_ns =
      session_ ? deadline_ns : std::min(deadline_ns, MonotonicNowNs() + kSettleNs);
  if (session_) Post(session_->TakeReplies());
  KeyedWait wait(on_keys);
  for (;;) {
    // A refusal is a loss too (Service): what the server said decides.
    if (Flush() < 0 || Service() < 0) {
      connection.lasting = LostForGood();
      connection.reason = LossReason();
      return false;
    }
    if (session_ && session_->state() == TelnetSession::State::kReady) return true;
    const WaitOutcome outcome = wait.For(fd_, session_ ? POLLIN : POLLIN | POLLRDHUP, until_ns);
    if (outcome == WaitOutcome::kTerminated) {
      connection.signal = TerminationSignal();
      return false;
    }
    if (!session_ && outcome != WaitOutcome::kReady) return true;
    if (outcome == WaitOutcome::kTimedOut) {
      connection.error_number = kDeviceTimeout;
      connection.reason =
          "no answer within " + SecondsText(limits_.connect_ns) + " to " + session_->Awaited();
      return false;
    }
  }
}

void NetworkPort::Post(std::string_view bytes) {
  outbox_ += bytes;
  posted_ += bytes.size();
}

int NetworkPort::Flush() {
  while (!outbox_.empty()) {
    const ssize_t sent = send(fd_, outbox_.data(), outbox_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return 0;
      Lose(-errno);
      return lost_;
    }
    outbox_.erase(0, static_cast<std::size_t>(sent));
  }
  return 0;
}

int NetworkPort::Service() {
  if (lost_ != 0) return lost_;
  hands_since_service_ = 0;
  char buffer[4096];
  for (int reads = 0; reads < kReadsPerService; ++reads) {
    const ssize_t got = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got == 0) {
      Lose(-ECONNRESET);
      return lost_;
    }
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) break;
      Lose(-errno);
      return lost_;
    }
    const std::string_view bytes(buffer, static_cast<std::size_t>(got));
    if (session_) {
      if (replies_) {
        std::string data;
        session_->Take(bytes, &data);
        replies_->Take(data, MonotonicNowNs());
      } else {
        session_->Take(bytes);
      }
    } else {
      if (heard_.size() < TelnetSession::kDataKept) {
        heard_ += bytes.substr(0, TelnetSession::kDataKept - heard_.size());
      }
      if (replies_) replies_->Take(bytes, MonotonicNowNs());
    }
  }
  if (session_) {
    Post(session_->TakeReplies());
    if (outbox_.size() > kOutboxLimit) {
      Lose(-ENOBUFS);
      return lost_;
    }
    if (session_->state() == TelnetSession::State::kRefused) {
      // Binary mode or port control withdrawn: the device would get other
      // bytes than those sent.
      Lose(-EPROTO);
      return lost_;
    }
  }
  return Flush();
}

bool NetworkPort::LostForGood() const {
  return session_ && session_->state() == TelnetSession::State::kRefused;
}

std::string NetworkPort::LossReason() {
  if (LostForGood()) return session_->refusal();
  int error = lost_;
  if (error == 0 && fd_ >= 0) {
    // Seen by the wait as an error on the socket, not yet read.
    socklen_t size = sizeof error;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    error = -error;
  }
  if (error == -ETIMEDOUT) {
    return "the server has not answered for " + SecondsText(limits_.silence_ns) +
           " (connection timed out)";
  }
  if (error == -ECONNRESET || error == 0) {
    const std::string words = lost_ns_ - connected_ns_ < kWordsNs
                                  ? WordsOf(session_ ? session_->first_data() : heard_)
                                  : std::string();
    return words.empty() ? "the server closed the connection"
                         : "the server closed the connection: " + words;
  }
  if (error == -ENOBUFS) return "the server takes nothing of what it is sent";
  return "the connection was lost: " + SystemErrorText(error);
}

void NetworkPort::Lose(int error) {
  if (lost_ != 0) return;
  lost_ = error;
  lost_ns_ = MonotonicNowNs();
}

void NetworkPort::LookForSilence() {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (lost_ != 0 || getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return;
  if (!OwesAnAnswer(info)) {
    owed_since_ns_ = 0;
    return;
  }
  const std::int64_t now = MonotonicNowNs();
  if (owed_since_ns_ == 0) owed_since_ns_ = now;
  const std::int64_t silent_ns =
      std::min(now - owed_since_ns_, std::int64_t{info.tcpi_last_ack_recv} * 1'000'000);
  if (silent_ns >= limits_.silence_ns) Lose(-ETIMEDOUT);
}

int NetworkPort::Queued() {
  LookForSilence();
  if (lost_ != 0) return lost_;
  int queued = 0;
  if (ioctl(fd_, SIOCOUTQ, &queued) != 0) return -errno;
  // Counted in message bytes, as the line rate counts: the sent bytes the
  // server has not taken lie past `taken`, and telnet's doubled 255s and
  // its replies are not the device's.
  const std::uint64_t unsent = static_cast<std::uint64_t>(queued) + outbox_.size();
  const std::uint64_t taken = posted_ > unsent ? posted_ - unsent : 0;
  while (!hand_overs_.empty() && hand_overs_.front().end <= taken) hand_overs_.pop_front();
  std::uint64_t waiting = 0;
  for (const HandOver& hand_over : hand_overs_) {
    const std::uint64_t begin = hand_over.end - hand_over.sent;
    if (begin >= taken) {
      waiting += hand_over.message;
    } else {  // taken in part: its share, rounded up
      waiting +=
          ((hand_over.end - taken) * hand_over.message + hand_over.sent - 1) / hand_over.sent;
    }
  }
  return static_cast<int>(std::min<std::uint64_t>(waiting, INT_MAX));
}

long NetworkPort::Hand(const std::uint8_t* bytes, std::size_t size) {
  if (lost_ != 0) return lost_;
  if (++hands_since_service_ >= kHandsPerService && Service() < 0) return lost_;
  if (session_ && session_->suspended()) return -EAGAIN;
  if (Flush() < 0) return lost_;
  if (!outbox_.empty()) return -EAGAIN;
  const std::string_view data(reinterpret_cast<const char*>(bytes), size);
  const std::uint64_t begin = posted_;
  if (session_) {
    std::string escaped;
    TelnetSession::AppendEscaped(data, escaped);
    Post(escaped);
  } else {
    Post(data);
  }
  hand_overs_.push_back({posted_, posted_ - begin, size});
  if (Flush() < 0) return lost_;
  handed_any_ = true;
  ArmSilenceLook(true);
  return static_cast<long>(size);
}

int NetworkPort::Pause(std::int64_t ns) {
  const std::int64_t deadline = MonotonicNowNs() + ns;
  for (;;) {
    const WaitOutcome outcome = WaitFor(lost_ == 0 ? fd_ : -1, POLLIN, deadline);
    if (outcome == WaitOutcome::kTerminated) return -EINTR;
    if (outcome == WaitOutcome::kTimedOut) return 0;
    if (Service() < 0) return 0;  // the next look at the queue tells
  }
}

int NetworkPort::AwaitRoom(std::int64_t ns) {
  if (lost_ != 0) return 0;
  const bool suspended = session_ && session_->suspended();
  const WaitOutcome outcome =
      WaitFor(fd_, suspended ? POLLIN : POLLIN | POLLOUT, MonotonicNowNs() + ns);
  if (outcome == WaitOutcome::kTerminated) return -EINTR;
  if (outcome == WaitOutcome::kReady) Service();
  return 0;
}

int NetworkPort::Sleep(std::int64_t ns) {
  // Not the program's wait: after a termination signal that only looks,
  // and the drain at the end must still sleep.
  const std::int64_t deadline = MonotonicNowNs() + ns;
  for (int looks = 0; looks < 10'000; ++looks) {
    if (lost_ != 0) return -EIO;
    const std::int64_t left = deadline - MonotonicNowNs();
    if (left <= 0) return 0;
    pollfd look = {fd_, POLLIN, 0};
    const timespec wait = TimespecOf(left);
    const int ready = ppoll(&look, 1, &wait, nullptr);
    if (ready < 0) return errno == EINTR ? -EINTR : 0;
    if (ready > 0) Service();
  }
  return 0;
}

void NetworkPort::Discard() {
  // What the socket holds cannot be taken back; what it has not taken is.
  posted_ -= outbox_.size();
  outbox_.clear();
  while (!hand_overs_.empty() && hand_overs_.back().end > posted_) hand_overs_.pop_back();
}

void NetworkPort::Abandon() {
  Lose(-ECONNRESET);
  CloseAll();
}

void NetworkPort::Close() noexcept {
  if (fd_ < 0) return;
  try {
    if (lost_ == 0) {
      if (session_) {
        Post(TelnetSession::LinesDown());
        Flush();
      }
      // Read what the server sent before the close, or the close resets the
      // connection and the server may drop what it was given last.
      Service();
      shutdown(fd_, SHUT_WR);
      const std::int64_t deadline = MonotonicNowNs() + kCloseWaitNs;
      while (lost_ == 0 && MonotonicNowNs() < deadline &&
             WaitFor(fd_, POLLIN, deadline) == WaitOutcome::kReady) {
        Service();
      }
    }
  } catch (...) {
    // Out of memory for the server's last words: closed all the same.
  }
  CloseAll();
}

}  // namespace varn
