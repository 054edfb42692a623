// Drives a program inside tmux, a real terminal emulator, and reads back
// what its pane shows. Each session has a server of its own.
#ifndef VARN_TESTS_SUPPORT_TMUX_H_
#define VARN_TESTS_SUPPORT_TMUX_H_

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace varn {

bool TmuxAvailable(std::string* why_not);

struct PaneCursor {
  int column = 0;  // 0-based, as tmux counts
  int row = 0;
  bool visible = false;
};

class TmuxSession {
 public:
  // Starts `shell_command` (run by sh) in a detached width x height pane,
  // with the pane kept after the command ends.
  TmuxSession(int width, int height, const std::string& shell_command);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  std::vector<std::string> Rows();  // the visible rows, trailing blanks trimmed
  PaneCursor Cursor();
  // tmux key names ("Escape", "F1", "Up", "C-c") or, with literal, text.
  void SendKeys(const std::string& keys, bool literal = false);
  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool WaitForText(std::string_view text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Whether the pane's command has ended, and with what status.
  bool Dead(int* status = nullptr);
  bool WaitUntilDead(int* status, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The pane's process id (the shell running the command).
  int PanePid();
  std::string Tmux(const std::string& arguments);  // runs tmux on this server, returns stdout

 private:
  std::string socket_;
};

// Quotes `text` for sh.
std::string ShellQuote(const std::string& text);

}  // namespace varn

#endif  // VARN_TESTS_SUPPORT_TMUX_H_
