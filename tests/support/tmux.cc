/*
 * Drives tmux by running its command line through a shell and parsing what it prints. The
 * constructor starts a server on a socket name of its own, the other methods reach it by that name
 * through Tmux(), and the destructor kills it. Nothing about the pane is cached: each query runs
 * tmux again, and the waits repeat a query until it holds or time runs out.
 */
#include "tmux.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <sstream>
#include <thread>

namespace varn {
namespace {

std::string Run(const std::string& command, int* status = nullptr) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  std::array<char, 4096> buffer;
  std::size_t count;
  while ((count = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    output.append(buffer.data(), count);
  // pclose waits for the command and returns a wait status, not a bare exit code; zero still means
  // success.
  int result = pclose(pipe);
  if (status) *status = result;
  return output;
}

}  // namespace

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new one opened: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

bool TmuxAvailable(std::string* why_not) {
  int status = 0;
  Run("tmux -V >/dev/null 2>&1", &status);
  if (status != 0) {
    if (why_not) *why_not = "tmux is not installed";
    return false;
  }
  return true;
}

TmuxSession::TmuxSession(int width, int height, const std::string& shell_command) {
  static int sessions = 0;
  // The pid separates test processes running at the same time, the counter the sessions within one
  // of them.
  socket_ = "varn-test-" + std::to_string(getpid()) + "-" + std::to_string(++sessions);
  // The command is quoted twice: the shell run by popen strips the outer layer, the shell tmux
  // starts strips the inner one. The `exec` lets sh take that shell's place and keep its pid. The
  // escaped semicolons reach tmux as separators, so the options are set in the same invocation
  // that creates the session.
  std::ostringstream command;
  // -u: the pane is UTF-8 whatever this process's locale; -f /dev/null: no
  // user configuration.
  command << "tmux -u -L " << socket_ << " -f /dev/null new-session -d -x " << width << " -y "
          << height << " " << ShellQuote("exec sh -c " + ShellQuote(shell_command))
          << " \\; set-option -g remain-on-exit on \\; set-option -g status off"
          << " \\; set-option -g default-terminal screen \\; resize-window -x " << width << " -y "
          << height << " 2>&1";
  Run(command.str());
}

TmuxSession::~TmuxSession() { Tmux("kill-server"); }

// Errors are discarded, so a failed command gives empty output and the callers fall back on their
// defaults: no rows, a hidden cursor at 0,0, not dead, pid 0.
std::string TmuxSession::Tmux(const std::string& arguments) {
  return Run("tmux -u -L " + socket_ + " " + arguments + " 2>/dev/null");
}

std::vector<std::string> TmuxSession::Rows() {
  std::vector<std::string> rows;
  std::istringstream lines(Tmux("capture-pane -p"));
  std::string line;
  while (std::getline(lines, line)) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    rows.push_back(line);
  }
  return rows;
}

PaneCursor TmuxSession::Cursor() {
  PaneCursor cursor;
  std::istringstream fields(Tmux("display-message -p '#{cursor_x} #{cursor_y} #{cursor_flag}'"));
  int visible = 0;
  fields >> cursor.column >> cursor.row >> visible;
  cursor.visible = visible != 0;
  return cursor;
}

void TmuxSession::SendKeys(const std::string& keys, bool literal) {
  Tmux(std::string("send-keys ") + (literal ? "-l " : "") + ShellQuote(keys));
}

bool TmuxSession::WaitFor(const std::function<bool(const std::vector<std::string>&)>& done,
                          std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (done(Rows())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done(Rows());
}

bool TmuxSession::WaitForText(std::string_view text, std::chrono::milliseconds timeout) {
  return WaitFor(
      [&](const std::vector<std::string>& rows) {
        for (const std::string& row : rows)
          if (row.find(text) != std::string::npos) return true;
        return false;
      },
      timeout);
}

bool TmuxSession::Dead(int* status) {
  std::istringstream fields(Tmux("display-message -p '#{pane_dead} #{pane_dead_status}'"));
  int dead = 0, code = -1;
  // With no status printed, `code` stays -1. `*status` is written only once the pane is dead.
  fields >> dead >> code;
  if (dead && status) *status = code;
  return dead != 0;
}

bool TmuxSession::WaitUntilDead(int* status, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (Dead(status)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return Dead(status);
}

int TmuxSession::PanePid() {
  std::istringstream fields(Tmux("display-message -p '#{pane_pid}'"));
  int pid = 0;
  fields >> pid;
  return pid;
}

}  // namespace varn
