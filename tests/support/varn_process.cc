/*
 * Starts the program on a virtual port and feeds it keys through a pipe. KeyPipe owns both ends
 * until they are closed; the test must drop its read end after the start, or a write would not
 * fail once the program has gone. VarnProcess owns the child and waits for it at most once, in
 * Exit() or else in the destructor.
 */
#include "varn_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace varn {

std::vector<std::string> TerminalEnvironment() {
  return {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "TERM=screen"};
}

std::vector<std::string> RedirectedEnvironment() {
  return {"PATH=/usr/bin:/bin", "LANG=C", "TERM=dumb"};
}

std::string OnTheLine(const std::string& message) { return " " + message + "\r"; }

std::string KeysFor(int messages) { return std::string(2 * messages, ' '); }

KeyPipe::KeyPipe() {
  int ends[2];
  // Close-on-exec keeps the write end out of started programs; a copy held there would keep the
  // input from ever ending.
  if (pipe2(ends, O_CLOEXEC) == 0) {
    read_ = ends[0];
    write_ = ends[1];
  }
}

KeyPipe::~KeyPipe() {
  CloseReadEnd();
  End();
}

void KeyPipe::CloseReadEnd() {
  if (read_ >= 0) close(read_);
  read_ = -1;
}

bool KeyPipe::Type(std::string_view keys) {
  // SIGPIPE, raised in the writing thread, is held back and taken here.
  sigset_t pipe_signal, before;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  while (!keys.empty()) {
    const ssize_t written = write(write_, keys.data(), keys.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    keys.remove_prefix(static_cast<std::size_t>(written));
  }
  const timespec none = {};
  // A failed write leaves SIGPIPE pending, and it would strike when the mask is restored below, so
  // it is consumed first, without waiting.
  if (!keys.empty() && errno == EPIPE) sigtimedwait(&pipe_signal, nullptr, &none);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return keys.empty();
}

void KeyPipe::End() {
  if (write_ >= 0) close(write_);
  write_ = -1;
}

int KeyPipe::Unread() const {
  int unread = 0;
  return write_ >= 0 && ioctl(write_, FIONREAD, &unread) == 0 ? unread : 0;
}

VarnProcess::VarnProcess(const VirtualPort& port, RunOptions options,
                         const std::vector<std::string>& run_as,
                         const std::vector<std::string>& args) {
  if (options.env.empty()) options.env = RedirectedEnvironment();
  std::vector<std::string> argv = run_as;
  argv.push_back(VARN_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = SpawnWithVirtualPort(port, options, argv, &error_);
}

VarnProcess::~VarnProcess() {
  if (started() && !reaped_) WaitForExit(pid_, std::chrono::milliseconds(0));
}

int VarnProcess::Exit(std::chrono::milliseconds timeout) {
  if (!started() || reaped_) return -1;
  // Set before the wait, so that the destructor never waits on a pid the system may have given to
  // another process.
  reaped_ = true;
  return WaitForExit(pid_, timeout);
}

}  // namespace varn
