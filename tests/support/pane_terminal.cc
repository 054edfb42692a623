/*
 * Opens the terminal device of an idle tmux pane and reports its state from two sides. Modes and
 * KeysWaiting ask the kernel through the descriptor opened in the constructor, while State and
 * AttributeParameters run tmux commands and parse the text that comes back. The constructor also
 * polls until the pane's command runs, or gives up after a fixed number of tries.
 */
#include "pane_terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>

namespace varn {

PaneTerminal::PaneTerminal(int width, int height) : tmux_(width, height, "exec sleep 100000") {
  std::string tty = tmux_.Tmux("display-message -p '#{pane_tty}'");
  while (!tty.empty() && tty.back() == '\n') tty.pop_back();
  if (!tty.empty()) fd_ = open(tty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  // tmux sets the pane's line modes (IUTF8 among them) in the pane's child
  // before it runs the command: the modes are the pane's own once the
  // command runs, and a test that compares them before and after a program
  // must not read them earlier.
  const std::string comm = "/proc/" + std::to_string(tmux_.PanePid()) + "/comm";
  // The chain of execs keeps the pane's PID, so its comm turns to "sleep" once the last one is
  // done. With 1 ms between tries, 5000 of them last at least 5 s.
  for (int tries = 0; tries < 5000; ++tries) {
    std::FILE* file = std::fopen(comm.c_str(), "r");
    char name[32] = "";
    if (file) {
      if (!std::fgets(name, sizeof name, file)) name[0] = '\0';
      std::fclose(file);
    }
    if (std::string(name) == "sleep\n") break;
    usleep(1000);
  }
}

PaneTerminal::~PaneTerminal() {
  if (fd_ >= 0) close(fd_);
}

std::string PaneTerminal::Modes() const {
  termios modes;
  if (fd_ < 0 || tcgetattr(fd_, &modes) != 0) return "unreadable";
  char text[64];
  std::snprintf(text, sizeof text, "%x:%x:%x:%x", modes.c_iflag, modes.c_oflag, modes.c_cflag,
                modes.c_lflag);
  std::string form = text;
  // Control characters follow the four flag words, each as ":" and hex: a value of 28 adds ":1c".
  for (cc_t c : modes.c_cc) {
    std::snprintf(text, sizeof text, ":%x", c);
    form += text;
  }
  return form;
}

int PaneTerminal::KeysWaiting() const {
  int waiting = 0;
  return fd_ >= 0 && ioctl(fd_, FIONREAD, &waiting) == 0 ? waiting : -1;
}

std::map<std::string, std::string> PaneTerminal::State() {
  std::istringstream fields(tmux_.Tmux(
      "display-message -p 'title=#{pane_title}|alternate=#{alternate_on}|"
      "mouse=#{mouse_any_flag}#{mouse_standard_flag}#{mouse_button_flag}#{mouse_all_flag}"
      "#{mouse_sgr_flag}#{mouse_utf8_flag}|keypad=#{keypad_flag}#{keypad_cursor_flag}|"
      "insert=#{insert_flag}|origin=#{origin_flag}|wrap=#{wrap_flag}|"
      "region=#{scroll_region_upper}-#{scroll_region_lower}|cursor=#{cursor_flag}'"));
  std::map<std::string, std::string> state;
  std::string field;
  while (std::getline(fields, field, '|')) {
    // tmux ends its answer with a newline, which lands in the last field, "cursor".
    if (!field.empty() && field.back() == '\n') field.pop_back();
    const std::size_t equals = field.find('=');
    if (equals != std::string::npos) state[field.substr(0, equals)] = field.substr(equals + 1);
  }
  return state;
}

std::set<std::string> PaneTerminal::AttributeParameters() {
  const std::string cells = tmux_.Tmux("capture-pane -p -e");
  static const std::regex kSgr("\x1b\\[([0-9;:]*)m");
  std::set<std::string> parameters;
  for (auto it = std::sregex_iterator(cells.begin(), cells.end(), kSgr);
       it != std::sregex_iterator(); ++it) {
    std::istringstream list((*it)[1].str());
    std::string parameter;
    while (std::getline(list, parameter, ';')) parameters.insert(parameter);
    // "ESC[1;31m" gives "1" and "31"; for "ESC[m" getline yields nothing, so the empty parameter
    // is added here.
    if ((*it)[1].str().empty()) parameters.insert("");
  }
  return parameters;
}

}  // namespace varn
