/*
 * Talks to a Unix stream socket in lines. The constructor connects or leaves fd_ at -1, Send
 * writes its bytes whole, and Line cuts answers out of buffer_, which keeps what was read past one
 * line for the next call. Ask joins the two, so an answer left unread from an earlier command
 * would be taken for the new one's.
 */
#include "control_client.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace varn {
namespace {

std::int64_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

}  // namespace

ControlClient::ControlClient(const std::string& path) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // The path must be shorter than sun_path, so that a null byte of the zeroed address still ends
  // it.
  if (path.size() >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, path.data(), path.size());
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

ControlClient::~ControlClient() {
  if (fd_ >= 0) close(fd_);
}

bool ControlClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::optional<std::string> ControlClient::Line(std::chrono::milliseconds timeout) {
  const std::int64_t deadline = NowMs() + timeout.count();
  for (;;) {
    if (const std::size_t end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    // Looked at only after the buffer, so whole lines that came before the end are still handed
    // out; a last piece without LF is not.
    if (ended_) return std::nullopt;
    const std::int64_t left = deadline - NowMs();
    if (left <= 0) return std::nullopt;
    pollfd look = {fd_, POLLIN, 0};
    // A timeout or a signal goes round again and the deadline decides: interrupted 3 s into 10 s,
    // the next wait is 7 s.
    if (poll(&look, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[4096];
    const ssize_t count = read(fd_, chunk, sizeof chunk);
    if (count > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
      ended_ = true;
    }
  }
}

std::optional<std::string> ControlClient::Ask(std::string_view command) {
  if (!Send(std::string(command) + "\n")) return std::nullopt;
  return Line();
}

void ControlClient::ShutDownSending() { shutdown(fd_, SHUT_WR); }

bool ControlSocketAnswers(const std::string& path) { return ControlClient(path).connected(); }

}  // namespace varn
