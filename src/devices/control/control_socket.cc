#include "devices/control/control_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <utility>
#include <variant>

#include "devices/core/error_number.h"
#include "devices/core/waiting.h"

namespace varn {
namespace {

// Clients taken at one wake-up of the listening socket at most, so that a
// crowd connecting cannot hold up the sending.
constexpr int kAcceptsAtOnce = 16;
constexpr std::size_t kReadBytes = 4096;

// Answers a client that is not taken, and closes it.
void Refuse(int fd, std::string_view line) {
  [[maybe_unused]] ssize_t sent = send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  close(fd);
}

// The socket address of `path`; false when the path does not fit.
bool AddressOf(const std::string& path, sockaddr_un* address) {
  *address = {};
  address->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.data(), path.size());
  return true;
}

// Why the socket already at `path` cannot be replaced: someone answers on
// it, or it cannot be tried; nothing when nobody listens.
std::optional<std::string> InUse(const sockaddr_un& address) {
  const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (probe < 0) return "cannot try the socket there: " + SystemErrorText(-errno);
  const int result = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int error = result == 0 ? 0 : errno;
  close(probe);
  if (error == ECONNREFUSED) return std::nullopt;
  if (error == 0 || error == EAGAIN) {
    return std::string("a program listens on the socket there already (another varn?)");
  }
  return "cannot try the socket there: " + SystemErrorText(-error);
}

}  // namespace

ControlSocket::Opened ControlSocket::Open(const std::string& path) {
  sockaddr_un address;
  if (!AddressOf(path, &address)) {
    return {nullptr, "the path is too long for a socket (at most " +
                         std::to_string(sizeof address.sun_path - 1) + " bytes)"};
  }
  struct stat found;
  if (lstat(path.c_str(), &found) == 0) {
    if (!S_ISSOCK(found.st_mode)) return {nullptr, "exists and is not a socket; left as it is"};
    if (std::optional<std::string> why = InUse(address)) return {nullptr, *why};
    // Left by a program that ended without removing it: nobody listens.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      return {nullptr, "cannot remove the stale socket: " + SystemErrorText(-errno)};
    }
  } else if (errno != ENOENT) {
    return {nullptr, "cannot look at the path: " + SystemErrorText(-errno)};
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return {nullptr, "cannot make a socket: " + SystemErrorText(-errno)};
  // Made for the owner alone; the group may connect too when the umask
  // leaves it the write permission (connecting needs it).
  const mode_t umask_found = umask(0177);
  const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int bind_error = errno;
  umask(umask_found);
  if (bound != 0) {
    close(fd);
    return {nullptr, "cannot make the socket: " + SystemErrorText(-bind_error)};
  }
  struct stat made;
  if (((umask_found & S_IWGRP) == 0 && chmod(path.c_str(), 0660) != 0) ||
      stat(path.c_str(), &made) != 0 || listen(fd, SOMAXCONN) != 0) {
    const int error = errno;
    unlink(path.c_str());
    close(fd);
    return {nullptr, "cannot make the socket: " + SystemErrorText(-error)};
  }
  return {std::unique_ptr<ControlSocket>(new ControlSocket(fd, path, made.st_dev, made.st_ino)),
          ""};
}

ControlSocket::ControlSocket(int fd, std::string path, dev_t device, ino_t inode)
    : fd_(fd),
      spare_(open("/dev/null", O_RDONLY | O_CLOEXEC)),
      path_(std::move(path)),
      device_(device),
      inode_(inode) {}

ControlSocket::~ControlSocket() {
  while (!clients_.empty()) {
    const int id = clients_.begin()->first;
    // A command never done is answered, not left to the end of the socket.
    if (clients_.begin()->second.waiting && !Answer(id, "error not done: the program ended")) {
      continue;  // dropped already
    }
    Drop(id);
  }
  StopWatchingSource(watch_);
  close(fd_);
  if (spare_ >= 0) close(spare_);
  // Only the socket this program made: another may have replaced it.
  struct stat now;
  if (stat(path_.c_str(), &now) == 0 && now.st_dev == device_ && now.st_ino == inode_) {
    unlink(path_.c_str());
  }
}

void ControlSocket::Start(CommandQueue& queue, std::function<std::string()> status) {
  queue_ = &queue;
  status_ = std::move(status);
  Listen(true);
}

void ControlSocket::Accept() {
  for (int taken = 0; taken < kAcceptsAtOnce; ++taken) {
    const int fd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // None left (EAGAIN), or one that went away meanwhile.
      if (errno != EMFILE && errno != ENFILE) return;
      if (RefuseForWantOfDescriptors()) continue;
      // No spare to answer with: deaf until a client leaves, rather than
      // woken by the waiting client in every wait.
      if (spare_ < 0) Listen(false);
      return;
    }
    if (clients_.size() >= static_cast<std::size_t>(kMaxClients)) {
      Refuse(fd, "error too many clients: at most 8 at once\n");
      continue;
    }
    const int id = ++last_id_;
    clients_[id].fd = fd;
    Watch(id);
  }
}

bool ControlSocket::RefuseForWantOfDescriptors() {
  if (spare_ < 0) return false;
  close(spare_);
  const int fd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd >= 0) Refuse(fd, "error too many open files: no descriptor left for a client\n");
  spare_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
  return fd >= 0;
}

void ControlSocket::Listen(bool on) {
  StopWatchingSource(watch_);
  watch_ = on ? WatchSource(fd_, [this](short) { Accept(); }) : -1;
}

void ControlSocket::Watch(int id) {
  Client& client = clients_.at(id);
  client.watch = WatchSource(client.fd, [this, id](short) { Read(id); });
  if (client.watch < 0) Drop(id);  // no room in the wait
}

void ControlSocket::Read(int id) {
  const auto found = clients_.find(id);
  if (found == clients_.end()) return;
  Client& client = found->second;
  char buffer[kReadBytes];
  const ssize_t count = read(client.fd, buffer, sizeof buffer);
  if (count < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (count < 0) {
    Drop(id);
    return;
  }
  if (count == 0) {
    // It sends no more, but may still read the answers to what it sent.
    client.ended = true;
    StopWatchingSource(client.watch);
    client.watch = -1;
  } else {
    client.input.Append(std::string_view(buffer, static_cast<std::size_t>(count)));
    if (client.input.Overlong()) {
      if (Answer(id, kLineTooLongReply)) Drop(id);
      return;
    }
    if (client.input.HasWholeLine()) {
      // No more is read until these are answered.
      StopWatchingSource(client.watch);
      client.watch = -1;
    }
  }
  Serve(id);
}

void ControlSocket::Serve(int id) {
  for (;;) {
    const auto found = clients_.find(id);
    if (found == clients_.end()) return;
    Client& client = found->second;
    if (client.waiting) return;
    const std::optional<std::string> line = client.input.TakeLine();
    if (!line) {
      if (client.ended) {
        if (client.input.HasUnendedLine() && !Answer(id, kNoLineEndReply)) return;
        Drop(id);
      } else if (client.watch < 0) {
        Watch(id);
      }
      return;
    }
    if (line->size() > kMaxControlLine) {
      if (Answer(id, kLineTooLongReply)) Drop(id);
      return;
    }
    const std::variant<OperatorCommand, std::string> parsed = ParseControlLine(*line);
    std::string answer;
    if (const std::string* error = std::get_if<std::string>(&parsed)) {
      answer = *error;
    } else if (const OperatorCommand command = std::get<OperatorCommand>(parsed);
               command == OperatorCommand::kStatus) {
      answer = status_();
    } else {
      switch (
          queue_->Push(command, [this, id](std::string_view done) { AnswerQueued(id, done); })) {
        case CommandQueue::Pushed::kQueued:
          client.waiting = true;
          return;
        case CommandQueue::Pushed::kBusy:
          answer = kBusyReply;
          break;
        case CommandQueue::Pushed::kFull:
          answer =
              "error busy: " + std::to_string(CommandQueue::kCapacity) + " commands wait already";
          break;
      }
    }
    if (!Answer(id, answer)) return;
  }
}

void ControlSocket::AnswerQueued(int id, std::string_view line) {
  const auto found = clients_.find(id);
  if (found == clients_.end()) return;  // dropped meanwhile
  found->second.waiting = false;
  if (Answer(id, line)) Serve(id);
}

bool ControlSocket::Answer(int id, std::string_view line) {
  Client& client = clients_.at(id);
  std::string out(line);
  out += '\n';
  const ssize_t sent = send(client.fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent == static_cast<ssize_t>(out.size())) return true;
  // A socket that cannot take one line more: its client does not read.
  Drop(id);
  return false;
}

void ControlSocket::Drop(int id) {
  const auto found = clients_.find(id);
  if (found == clients_.end()) return;
  StopWatchingSource(found->second.watch);
  close(found->second.fd);
  clients_.erase(found);
  if (watch_ < 0 && queue_ != nullptr) Listen(true);  // a descriptor is free again
}

}  // namespace varn
