#include "devices/console/terminal_console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <vector>

#include "devices/console/key_sequences.h"
#include "devices/console/redirected_output.h"
#include "devices/console/screen_model.h"
#include "devices/console/terminal_facts.h"
#include "devices/console/terminal_renderer.h"
#include "devices/core/error_number.h"
#include "devices/core/signal_state.h"
#include "devices/core/waiting.h"

namespace varn {
namespace {

constexpr int kDefaultWidth = 80;
constexpr int kDefaultHeight = 25;
// Output is batched; while a long message is echoed without any wait, the
// screen still catches up this often.
constexpr std::int64_t kMaxFlushDelayMs = 30;
// The most keys the type-ahead queue holds; beyond them keys wait in the
// terminal's own buffer, as memory must not grow with what is pasted.
constexpr std::size_t kTypeAheadKeys = 4096;
constexpr std::int64_t kNsPerMs = 1'000'000;

std::int64_t NowMs() { return MonotonicNowNs() / kNsPerMs; }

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

std::vector<KeySequence> KnownKeySequences(const std::vector<KeySequence>& from_terminfo) {
  std::vector<KeySequence> sequences = BuiltinKeySequences();
  sequences.insert(sequences.end(), from_terminfo.begin(), from_terminfo.end());
  return sequences;
}

// Writes everything to the screen's output, each piece once poll says there
// is room and no larger than a pipe then takes whole, so that the write
// itself does not block on a terminal in blocking mode (core's WriteAll
// writes first): the wait is where keys and signals are seen. A failing
// write is dropped, as output errors never stop the program; so is what
// does not go at once after a termination signal, as a reader that stopped
// cannot hold up the end.
void WriteOutput(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const WaitOutcome outcome = WaitFor(fd, POLLOUT, kNoDeadline);
    if (outcome == WaitOutcome::kHungUp) continue;  // the port's, not this output's
    if (outcome != WaitOutcome::kReady) return;
    const ssize_t written = write(fd, bytes.data(), std::min<std::size_t>(bytes.size(), PIPE_BUF));
    if (written < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

// How the screen reaches standard output, chosen once: drawn from the
// screen model, or written as plain lines. Each call appends the bytes for
// standard output to `out`.
class ScreenWriter {
 public:
  virtual ~ScreenWriter() = default;
  virtual void Clear(std::string& out) = 0;
  virtual void Write(std::string_view bytes, std::string& out) = 0;
  virtual void LineEnd(std::string& out) = 0;
  virtual void Report(std::string_view bytes, std::string& out) = 0;
  // What changed since the last call.
  virtual void Update(std::string& out) = 0;
  // After a resize; false when there is nothing to draw again.
  virtual bool Redraw(std::string& out) = 0;
  // What puts the display back as it was found, leaving the contents.
  virtual std::string Restore() = 0;
};

namespace {

// The screen model drawn on a terminal that addresses its cursor. The
// display is taken over at the first screen write; reports before it go
// out as plain text at the terminal's own position.
class DrawnScreen : public ScreenWriter {
 public:
  DrawnScreen(winsize size, bool utf8) : model_(size.ws_col, size.ws_row), renderer_(utf8) {}

  void Clear(std::string& out) override {
    model_.Clear();
    // Drawn whole, not as a difference from what the renderer believes is
    // shown: what others wrote to the terminal meanwhile goes too.
    TakeOver(out);
  }
  void Write(std::string_view bytes, std::string& out) override {
    if (!taken_over_) TakeOver(out);
    model_.Write(bytes);
    dirty_ = true;
  }
  void LineEnd(std::string&) override {
    model_.LineEnd();
    dirty_ = true;
  }
  void Report(std::string_view bytes, std::string& out) override {
    if (taken_over_) {
      model_.Teletype(bytes);
      dirty_ = true;
    } else {
      out.append(bytes);
    }
  }
  void Update(std::string& out) override {
    if (!dirty_) return;
    out += renderer_.Update(model_);
    dirty_ = false;
  }
  bool Redraw(std::string& out) override {
    if (!taken_over_) return false;
    out += renderer_.Redraw(model_);
    dirty_ = false;
    return true;
  }
  std::string Restore() override { return taken_over_ ? renderer_.Restore(model_) : ""; }

 private:
  void TakeOver(std::string& out) {
    taken_over_ = true;
    out += renderer_.TakeOver(model_);
    dirty_ = false;
  }

  ScreenModel model_;
  TerminalRenderer renderer_;
  bool taken_over_ = false;
  bool dirty_ = false;
};

// Plain lines, for a file, a pipe or a terminal that cannot address its
// cursor (TERM=dumb, a printing terminal). A clear blanks `blank_fd`, the
// terminal the program runs on while its output goes elsewhere, or nothing
// when it is -1.
class PlainLines : public ScreenWriter {
 public:
  explicit PlainLines(int blank_fd) : blank_fd_(blank_fd) {}

  void Clear(std::string&) override {
    if (blank_fd_ >= 0) WriteOutput(blank_fd_, "\x1b[H\x1b[2J");
  }
  void Write(std::string_view bytes, std::string& out) override { out += lines_.Write(bytes); }
  void LineEnd(std::string& out) override { out += lines_.LineEnd(); }
  void Report(std::string_view bytes, std::string& out) override { out += lines_.Teletype(bytes); }
  void Update(std::string&) override {}
  bool Redraw(std::string&) override { return false; }
  std::string Restore() override { return ""; }

 private:
  int blank_fd_;
  RedirectedOutput lines_;
};

std::unique_ptr<ScreenWriter> ChooseScreenWriter(bool output_is_console, int display_fd,
                                                 const TerminalFacts& facts) {
  if (output_is_console && facts.addresses_cursor) {
    return std::make_unique<DrawnScreen>(DisplaySize(display_fd), facts.utf8);
  }
  return std::make_unique<PlainLines>(!output_is_console && facts.addresses_cursor ? display_fd
                                                                                   : -1);
}

}  // namespace

TerminalConsole::TerminalConsole(ProgramEnd& end)
    : TerminalConsole(end, AskTerminalFacts(std::getenv("TERM"))) {}

TerminalConsole::TerminalConsole(ProgramEnd& end, const TerminalFacts& facts)
    : end_(end),
      input_is_console_(isatty(STDIN_FILENO) == 1),
      output_is_console_(isatty(STDOUT_FILENO) == 1),
      display_fd_(OpenDisplay(output_is_console_, &own_display_fd_)),
      screen_(ChooseScreenWriter(output_is_console_, display_fd_, facts)),
      decoder_(input_is_console_ ? KnownKeySequences(facts.terminfo) : std::vector<KeySequence>{},
               facts.utf8) {}

TerminalConsole::~TerminalConsole() {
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
  WatchKeyboard();
}

void TerminalConsole::WatchKeyboard() {
  watching_keyboard_ = true;
  WatchInput(STDIN_FILENO, [this](short revents) { TakeInput(revents); });
}

void TerminalConsole::TakeInput(short revents) {
  if ((revents & POLLIN) == 0) {
    // The terminal went away (its window closed): nothing can press a key.
    keyboard_gone_ = true;
  } else if (decoder_.KeysReady() < kTypeAheadKeys) {
    ReadAvailableKeys();
    return;
  }
  StopWatchingInput();
  watching_keyboard_ = false;
}

void TerminalConsole::ClearScreen() { screen_->Clear(pending_); }

void TerminalConsole::WriteScreen(std::string_view bytes) {
  screen_->Write(bytes, pending_);
  FlushIfStale();
}

void TerminalConsole::WriteScreenLine(std::string_view bytes) {
  WriteScreen(bytes);
  screen_->LineEnd(pending_);
}

void TerminalConsole::WriteReport(std::string_view bytes) {
  screen_->Report(bytes, pending_);
  Flush();
}

void TerminalConsole::Flush() {
  screen_->Update(pending_);
  if (!pending_.empty()) {
    WriteOutput(STDOUT_FILENO, pending_);
    pending_.clear();
  }
  last_flush_ms_ = NowMs();
}

void TerminalConsole::FlushIfStale() {
  if (NowMs() - last_flush_ms_ >= kMaxFlushDelayMs) Flush();
}

void TerminalConsole::ReadAvailableKeys() {
  char buffer[256];
  while (decoder_.KeysReady() < kTypeAheadKeys) {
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
  for (;;) {
    // A hangup answered in the wait below may have written to the screen.
    Flush();
    // Waits in poll, not in the read, so that a signal cannot slip in
    // between its check and a read that blocks.
    const WaitOutcome outcome = WaitForKeys(STDIN_FILENO);
    if (outcome == WaitOutcome::kTerminated || outcome == WaitOutcome::kHungUp) {
      AnswerSignalOrLoss(end_);
      if (outcome == WaitOutcome::kHungUp) continue;
    }
    if (outcome == WaitOutcome::kWoken) return KeyResult();  // no key: the waker looks again
    char byte;
    ssize_t count = read(STDIN_FILENO, &byte, 1);
    if (count == 1) return KeyResult(1, byte);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // The end of the input (or an input that can no longer be read).
    end_.EndProgram(0);
  }
}

KeyResult TerminalConsole::PollKey() {
  AnswerSignalOrLoss(end_);  // no key is taken after a termination signal
  if (leave_redirected_input_) return KeyResult();
  if (!input_is_console_) return ReadRedirectedKey();
  ReadAvailableKeys();
  KeyResult key = decoder_.Next(NowMs());
  if (!watching_keyboard_ && !keyboard_gone_ && decoder_.KeysReady() < kTypeAheadKeys) {
    WatchKeyboard();
  }
  return key;
}

void TerminalConsole::AwaitKey() {
  // A resize seen by an earlier wait (a tick pause) left no wake-up for this one.
  RedrawIfResized();
  Flush();
  if (leave_redirected_input_) {
    WaitForInput(kNoDeadline);
    AnswerSignalOrLoss(end_);
    return;
  }
  if (!input_is_console_) return;
  std::int64_t deadline_ns = kNoDeadline;
  if (std::optional<std::int64_t> deadline = decoder_.Deadline()) {
    deadline_ns = (*deadline + 1) * kNsPerMs;
  }
  if (!keyboard_gone_) WaitForInput(deadline_ns);
  AnswerSignalOrLoss(end_);
  RedrawIfResized();
  if (keyboard_gone_) end_.EndProgram(128 + SIGHUP);
}

std::optional<std::int64_t> TerminalConsole::KeyArrivedNs() {
  if (!input_is_console_) return std::nullopt;
  ReadAvailableKeys();
  const std::optional<std::int64_t> ms = decoder_.OldestReadyMs();
  if (!ms) return std::nullopt;
  return *ms * kNsPerMs;
}

bool TerminalConsole::EscTypedAhead() {
  if (!input_is_console_) return false;
  ReadAvailableKeys();
  return decoder_.EscReady(NowMs());
}

void TerminalConsole::RedrawIfResized() {
  if (TakeResizeRequest() && screen_->Redraw(pending_)) Flush();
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
  // Keys typed from now on are for whatever runs next.
  StopWatchingInput();
  watching_keyboard_ = false;
  Flush();
  WriteOutput(STDOUT_FILENO, screen_->Restore());
  if (saved_input_modes_) {
    // Once a termination signal has come, a terminal that takes no output
    // must not hold up the end.
    tcsetattr(STDIN_FILENO, TerminationSignal() != 0 ? TCSANOW : TCSADRAIN, &*saved_input_modes_);
    saved_input_modes_.reset();
  }
}

}  // namespace varn
