// A tmux pane used only as a terminal: its own command idles, and a test
// hands the pane's terminal to a program it starts itself, so that the test
// keeps the program's process and its virtual port in hand.
#ifndef VARN_TESTS_SUPPORT_PANE_TERMINAL_H_
#define VARN_TESTS_SUPPORT_PANE_TERMINAL_H_

#include <map>
#include <set>
#include <string>

#include "tmux.h"

namespace varn {

class PaneTerminal {
 public:
  PaneTerminal(int width, int height);
  ~PaneTerminal();
  PaneTerminal(const PaneTerminal&) = delete;
  PaneTerminal& operator=(const PaneTerminal&) = delete;

  TmuxSession& tmux() { return tmux_; }
  // The pane's terminal, open for reading and writing (not as the
  // controlling terminal); -1 when it could not be opened.
  int fd() const { return fd_; }

  // The terminal's line settings in the form of `stty -g`.
  std::string Modes() const;
  // Bytes typed into the pane that no program has read yet.
  int KeysWaiting() const;
  // What tmux holds of the terminal's state beyond its cells, by name:
  // "title", "alternate" (screen), "mouse", "keypad", "insert", "origin",
  // "wrap", "region" (the scroll region) and "cursor" (visible).
  std::map<std::string, std::string> State();
  // The parameters of every SGR sequence that the cells' attributes need
  // (capture-pane -e), split at ";".
  std::set<std::string> AttributeParameters();

 private:
  TmuxSession tmux_;
  int fd_ = -1;
};

}  // namespace varn

#endif  // VARN_TESTS_SUPPORT_PANE_TERMINAL_H_
