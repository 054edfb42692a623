#include "devices/network/network_port.h"

#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "devices/core/signal_state.h"
#include "devices/core/waiting.h"

namespace varn {
namespace {

// How often the resolver is asked whether it is done, so that a signal is
// seen soon while a name is looked up.
constexpr std::int64_t kResolveLookNs = 50'000'000;
// The longest the close waits for the server to end the connection.
constexpr std::int64_t kCloseWaitNs = 1'000'000'000;
// What one look at the server reads at most, so that a server that floods
// cannot hold the program up.
constexpr int kReadsPerService = 16;
// While the port takes bytes without a wait, the server is looked at once
// in so many hand-overs.
constexpr int kHandsPerService = 32;

struct Resolved {
  addrinfo* list = nullptr;
  int lookup = 0;  // 0, or the resolver's EAI_* (not an errno)
  int signal = 0;  // a termination signal cut the lookup short
  bool timed_out = false;
};

// Looks `url` up without blocking the program: the resolver runs on its own
// (getaddrinfo_a) while the program waits in slices for it, a signal or the
// deadline.
Resolved Resolve(const NetworkUrl& url, std::int64_t deadline_ns) {
  // Left alive if the lookup cannot be called off: the resolver may still
  // write to it, and the program is ending anyway.
  struct Request {
    std::string host, service;
    addrinfo hints{};
    gaicb request{};
  };
  auto* request = new Request{url.host, url.service};
  request->hints.ai_socktype = SOCK_STREAM;
  // No AI_ADDRCONFIG: it passes over ::1 on a machine without another IPv6
  // address; an address family that cannot be reached fails its connect
  // and the next address is tried.
  request->request.ar_name = request->host.c_str();
  request->request.ar_service = request->service.c_str();
  request->request.ar_request = &request->hints;
  gaicb* list[1] = {&request->request};
  Resolved resolved;
  if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
    resolved.lookup = EAI_SYSTEM;
    delete request;
    return resolved;
  }
  for (;;) {
    const int state = gai_error(&request->request);
    if (state != EAI_INPROGRESS) {
      resolved.lookup = state;
      resolved.list = request->request.ar_result;
      delete request;
      return resolved;
    }
    resolved.signal = TerminationSignal();
    const std::int64_t left = deadline_ns - MonotonicNowNs();
    if (resolved.signal != 0 || left <= 0) {
      resolved.timed_out = resolved.signal == 0;
      if (gai_cancel(&request->request) == EAI_CANCELED) {
        delete request;
      } else if (gai_error(&request->request) != EAI_INPROGRESS) {
        freeaddrinfo(request->request.ar_result);
        delete request;
      }
      return resolved;
    }
    const std::int64_t slice = std::min(left, kResolveLookNs);
    const timespec wait = TimespecOf(slice);
    gai_suspend(list, 1, &wait);
  }
}

void SetOption(int fd, int level, int name, int value) {
  setsockopt(fd, level, name, &value, sizeof value);
}

// Noticing a silent server: keepalive probes after 5 s without a word, one a
// second; and no more than kServerSilenceMs for bytes to be acknowledged.
void TuneSocket(int fd) {
  SetOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);  // each message byte leaves as it is handed over
  SetOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
  SetOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, 5);
  SetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, 1);
  SetOption(fd, IPPROTO_TCP, TCP_KEEPCNT, 5);
  SetOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, kServerSilenceMs);
}

std::string ErrorText(int error) { return std::strerror(-error); }

}  // namespace

NetworkPort::NetworkPort(int fd, NetworkUrl::Kind kind, const ComPortSettings& line) : fd_(fd) {
  if (kind == NetworkUrl::Kind::kRfc2217) session_.emplace(line);
}

NetworkPort::~NetworkPort() {
  if (fd_ >= 0) close(fd_);
}

NetworkPort::Connection NetworkPort::Connect(const NetworkUrl& url, const ComPortSettings& line,
                                             std::int64_t deadline_ns) {
  Connection connection;
  Resolved resolved = Resolve(url, deadline_ns);
  if (resolved.signal != 0) {
    connection.signal = resolved.signal;
    return connection;
  }
  if (resolved.timed_out) {
    connection.error_number = kDeviceTimeout;
    connection.reason = "the name " + url.host + " did not resolve within 5 s";
    return connection;
  }
  if (resolved.lookup != 0) {
    connection.reason = resolved.lookup == EAI_NONAME || resolved.lookup == EAI_NODATA
                            ? "the name " + url.host + " does not resolve"
                            : "the name " + url.host + " could not be looked up (" +
                                  gai_strerror(resolved.lookup) + ")";
    return connection;
  }
  int last_error = -ECONNREFUSED;
  int fd = -1;
  for (addrinfo* at = resolved.list; at != nullptr && fd < 0; at = at->ai_next) {
    fd = socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol);
    if (fd < 0) {
      last_error = -errno;
      if (last_error == -EMFILE || last_error == -ENFILE) break;
      continue;
    }
    TuneSocket(fd);
    int error = 0;
    if (connect(fd, at->ai_addr, at->ai_addrlen) != 0) {
      error = -errno;
      if (error == -EINPROGRESS) {
        const WaitOutcome outcome = WaitFor(fd, POLLOUT, deadline_ns);
        if (outcome == WaitOutcome::kReady) {
          int pending = 0;  // the connect's errno, as the socket keeps it
          socklen_t size = sizeof pending;
          error = getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) != 0 ? -errno : -pending;
        } else {
          close(fd);
          freeaddrinfo(resolved.list);
          if (outcome == WaitOutcome::kTerminated) {
            connection.signal = TerminationSignal();
          } else {
            connection.error_number = kDeviceTimeout;
            connection.reason = "no answer from the server within 5 s";
          }
          return connection;
        }
      }
    }
    if (error != 0) {
      last_error = error;
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(resolved.list);
  if (fd < 0) {
    connection.error_number = ErrorNumberFor(last_error, FailedStep::kConnect);
    connection.reason = last_error == -ECONNREFUSED ? std::string("connection refused")
                                                    : "cannot connect: " + ErrorText(last_error);
    return connection;
  }

  std::unique_ptr<NetworkPort> port(new NetworkPort(fd, url.kind, line));
  if (port->session_) {
    port->outbox_ = port->session_->TakeReplies();
    for (;;) {
      // A refusal is a loss too (Service): what the server said decides.
      if (port->Flush() < 0 || port->Service() < 0) {
        connection.lasting = port->session_->state() == TelnetSession::State::kRefused;
        connection.reason =
            connection.lasting ? port->session_->refusal() : "the server closed the connection";
        return connection;
      }
      if (port->session_->state() == TelnetSession::State::kReady) break;
      const WaitOutcome outcome = WaitFor(fd, POLLIN, deadline_ns);
      if (outcome == WaitOutcome::kTerminated) {
        connection.signal = TerminationSignal();
        return connection;
      }
      if (outcome == WaitOutcome::kTimedOut) {
        connection.error_number = kDeviceTimeout;
        connection.reason = "no answer within 5 s to " + port->session_->Awaited();
        return connection;
      }
    }
  }
  connection.port = std::move(port);
  return connection;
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
    } else if (replies_) {
      replies_->Take(bytes, MonotonicNowNs());
    }
  }
  if (session_) {
    outbox_ += session_->TakeReplies();
    if (session_->state() == TelnetSession::State::kRefused) {
      // Binary mode or port control withdrawn: the device would get other
      // bytes than those sent.
      Lose(-EPROTO);
      return lost_;
    }
  }
  return Flush();
}

void NetworkPort::Lose(int error) {
  if (lost_ == 0) lost_ = error;
}

int NetworkPort::Queued() {
  if (lost_ != 0) return lost_;
  int queued = 0;
  if (ioctl(fd_, SIOCOUTQ, &queued) != 0) return -errno;
  return queued + static_cast<int>(outbox_.size());
}

long NetworkPort::Hand(const std::uint8_t* bytes, std::size_t size) {
  if (lost_ != 0) return lost_;
  if (++hands_since_service_ >= kHandsPerService && Service() < 0) return lost_;
  if (session_ && session_->suspended()) return -EAGAIN;
  if (Flush() < 0) return lost_;
  if (!outbox_.empty()) return -EAGAIN;
  const std::string_view data(reinterpret_cast<const char*>(bytes), size);
  if (session_) {
    TelnetSession::AppendEscaped(data, outbox_);
  } else {
    outbox_.assign(data);
  }
  if (Flush() < 0) return lost_;
  handed_any_ = true;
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
  outbox_.clear();
}

void NetworkPort::Abandon() {
  Lose(-ECONNRESET);
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void NetworkPort::Close() {
  if (fd_ < 0) return;
  if (lost_ == 0) {
    if (session_) {
      outbox_ += TelnetSession::LinesDown();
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
  close(fd_);
  fd_ = -1;
}

}  // namespace varn
