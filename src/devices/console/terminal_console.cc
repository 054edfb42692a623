#include "devices/console/terminal_console.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devices/console/key_sequences.h"
#include "devices/console/terminfo_entry.h"
#include "devices/core/error_number.h"
#include "devices/core/signal_state.h"

namespace varn {
namespace {

constexpr int kDefaultWidth = 80;
constexpr int kDefaultHeight = 25;
// Output is batched; while a long message is echoed without any wait, the
// screen still catches up this often.
constexpr std::int64_t kMaxFlushDelayMs = 30;

std::int64_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// The display's size, or 80 x 25 when it cannot be read.
winsize DisplaySize(int fd) {
  winsize size = {};
  if (fd < 0 || ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
    size.ws_col = kDefaultWidth;
    size.ws_row = kDefaultHeight;
  }
  // A text area needs at least one row above the bottom row.
  if (size.ws_row < 2) size.ws_row = 2;
  return size;
}

int OpenDisplay(bool output_is_console, bool* owned) {
  *owned = false;
  if (output_is_console) return STDOUT_FILENO;
  int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) *owned = true;
  return fd;
}

bool LocaleIsUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

std::vector<KeySequence> KnownKeySequences() {
  std::vector<KeySequence> sequences = BuiltinKeySequences();
  std::vector<KeySequence> from_terminfo = TerminfoKeySequences(std::getenv("TERM"));
  sequences.insert(sequences.end(), from_terminfo.begin(), from_terminfo.end());
  return sequences;
}

// Writes everything, passing over interruptions; a failing write is
// dropped, as output errors never stop the program.
void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd wait = {fd, POLLOUT, 0};
        poll(&wait, 1, 100);
        continue;
      }
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

TerminalConsole::TerminalConsole(ProgramEnd& end)
    : end_(end),
      input_is_console_(isatty(STDIN_FILENO) == 1),
      output_is_console_(isatty(STDOUT_FILENO) == 1),
      display_addresses_cursor_(TerminalAddressesCursor(std::getenv("TERM"))),
      draws_screen_(output_is_console_ && display_addresses_cursor_),
      display_fd_(OpenDisplay(output_is_console_, &own_display_fd_)),
      model_(DisplaySize(display_fd_).ws_col, DisplaySize(display_fd_).ws_row),
      renderer_(LocaleIsUtf8()),
      decoder_(input_is_console_ ? KnownKeySequences() : std::vector<KeySequence>{},
               LocaleIsUtf8()) {}

TerminalConsole::~TerminalConsole() {
  Restore();
  if (own_display_fd_) close(display_fd_);
}

void TerminalConsole::Start() {
  if (!input_is_console_) return;
  termios modes;
  if (tcgetattr(STDIN_FILENO, &modes) != 0) end_.RaiseFatalError(kDeviceIoError, VARN_CALLER());
  saved_input_modes_ = modes;
  // Every key reaches the poll: no echo, no line editing, Ctrl-C, Ctrl-Z,
  // Ctrl-S and Ctrl-Q as plain bytes. Output processing stays as found.
  modes.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  modes.c_iflag &= ~(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK);
  modes.c_cc[VMIN] = 0;
  modes.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &modes) != 0) {
    saved_input_modes_.reset();
    end_.RaiseFatalError(kDeviceIoError, VARN_CALLER());
  }
  termios applied;
  if (tcgetattr(STDIN_FILENO, &applied) != 0 || (applied.c_lflag & (ICANON | ECHO | ISIG)) != 0) {
    tcsetattr(STDIN_FILENO, TCSANOW, &*saved_input_modes_);
    saved_input_modes_.reset();
    end_.RaiseFatalError(kDeviceIoError, VARN_CALLER());
  }
}

void TerminalConsole::TakeOver() {
  taken_over_ = true;
  pending_ += renderer_.TakeOver(model_);
  dirty_ = false;
}

void TerminalConsole::ClearScreen() {
  if (!draws_screen_) {
    // The display is blanked even when the output goes elsewhere, where it
    // can be.
    if (!output_is_console_ && display_fd_ >= 0 && display_addresses_cursor_) {
      WriteAll(display_fd_, "\x1b[H\x1b[2J");
    }
    return;
  }
  model_.Clear();
  // Drawn whole, not as a difference from what the renderer believes is
  // shown: what others wrote to the terminal meanwhile goes too.
  TakeOver();
}

void TerminalConsole::WriteScreen(std::string_view bytes) {
  if (!draws_screen_) {
    pending_ += redirected_.Write(bytes);
    FlushIfStale();
    return;
  }
  if (!taken_over_) TakeOver();
  model_.Write(bytes);
  dirty_ = true;
  FlushIfStale();
}

void TerminalConsole::WriteScreenLine(std::string_view bytes) {
  WriteScreen(bytes);
  if (!draws_screen_) {
    pending_ += redirected_.LineEnd();
  } else {
    model_.LineEnd();
    dirty_ = true;
  }
}

void TerminalConsole::WriteReport(std::string_view bytes) {
  if (!draws_screen_) {
    pending_ += redirected_.Teletype(bytes);
  } else if (taken_over_) {
    model_.Teletype(bytes);
    dirty_ = true;
  } else {
    // Plain teletype text at the terminal's own position, below whatever it
    // showed when the program started.
    pending_.append(bytes);
  }
  Flush();
}

void TerminalConsole::Flush() {
  if (dirty_) {
    pending_ += renderer_.Update(model_);
    dirty_ = false;
  }
  if (!pending_.empty()) {
    WriteAll(STDOUT_FILENO, pending_);
    pending_.clear();
  }
  last_flush_ms_ = NowMs();
}

void TerminalConsole::FlushIfStale() {
  if (NowMs() - last_flush_ms_ >= kMaxFlushDelayMs) Flush();
}

void TerminalConsole::EndIfTerminated() {
  if (int signal_number = TerminationSignal()) end_.EndProgram(128 + signal_number);
}

void TerminalConsole::ReadAvailableKeys() {
  char buffer[256];
  for (;;) {
    // Raw mode with VMIN = VTIME = 0: read returns at once.
    ssize_t count = read(STDIN_FILENO, buffer, sizeof buffer);
    if (count > 0) {
      decoder_.Feed(std::string_view(buffer, static_cast<std::size_t>(count)), NowMs());
      if (static_cast<std::size_t>(count) < sizeof buffer) return;
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    return;
  }
}

KeyResult TerminalConsole::ReadRedirectedKey() {
  Flush();
  for (;;) {
    char byte;
    ssize_t count = read(STDIN_FILENO, &byte, 1);
    if (count == 1) return KeyResult(1, byte);
    if (count < 0 && errno == EINTR) {
      EndIfTerminated();
      continue;
    }
    if (count < 0 && errno == EAGAIN) {
      pollfd wait[2] = {{STDIN_FILENO, POLLIN, 0}, {SignalWakeFd(), POLLIN, 0}};
      poll(wait, SignalWakeFd() >= 0 ? 2 : 1, -1);
      DrainWakeFd();
      EndIfTerminated();
      continue;
    }
    // The end of the input (or an input that can no longer be read).
    end_.EndProgram(0);
  }
}

KeyResult TerminalConsole::PollKey() {
  if (!input_is_console_) return ReadRedirectedKey();
  ReadAvailableKeys();
  return decoder_.Next(NowMs());
}

void TerminalConsole::AwaitKey() {
  Flush();
  if (!input_is_console_) return;
  int timeout_ms = -1;
  if (std::optional<std::int64_t> deadline = decoder_.Deadline()) {
    std::int64_t left = *deadline - NowMs();
    timeout_ms = left < 0 ? 0 : static_cast<int>(left) + 1;
  }
  pollfd wait[2] = {{STDIN_FILENO, POLLIN, 0}, {SignalWakeFd(), POLLIN, 0}};
  int ready = poll(wait, SignalWakeFd() >= 0 ? 2 : 1, timeout_ms);
  if (ready > 0 && (wait[1].revents & POLLIN)) DrainWakeFd();
  EndIfTerminated();
  if (TakeResizeRequest() && taken_over_) {
    pending_ += renderer_.Redraw(model_);
    dirty_ = false;
    Flush();
  }
  if (ready > 0 && (wait[0].revents & (POLLHUP | POLLERR | POLLNVAL)) &&
      !(wait[0].revents & POLLIN)) {
    // The terminal went away (its window closed): nothing can press a key.
    end_.EndProgram(128 + SIGHUP);
  }
}

void TerminalConsole::DiscardWaitingKeys() {
  if (!input_is_console_) return;
  ReadAvailableKeys();
  tcflush(STDIN_FILENO, TCIFLUSH);
  decoder_.Clear();
}

void TerminalConsole::Restore() {
  if (restored_) return;
  restored_ = true;
  if (taken_over_) {
    Flush();
    WriteAll(STDOUT_FILENO, renderer_.Restore(model_));
  } else {
    Flush();
  }
  if (saved_input_modes_) {
    tcsetattr(STDIN_FILENO, TCSADRAIN, &*saved_input_modes_);
    saved_input_modes_.reset();
  }
}

}  // namespace varn
