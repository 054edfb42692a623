#include "devices/console/terminfo_entry.h"

#include <unistd.h>

// term.h defines macros with short common names; it goes last.
#include <term.h>

namespace varn {

bool ReadTerminfoEntry(const char* term, const std::function<void()>& read) {
  if (term == nullptr || *term == '\0') return false;
  TERMINAL* const previous = cur_term;
  // With a place for its status, setupterm reports an unknown terminal
  // there (1 means found) instead of printing and exiting.
  int status = 0;
  setupterm(term, STDOUT_FILENO, &status);
  if (status != 1) {
    if (cur_term != previous) set_curterm(previous);
    return false;
  }
  read();
  del_curterm(set_curterm(previous));
  return true;
}

const char* TerminfoString(const char* name) {
  const char* value = tigetstr(name);
  // -1: not a string capability.
  if (value == reinterpret_cast<const char*>(-1)) return nullptr;
  return value;
}

bool TerminfoFlag(const char* name) { return tigetflag(name) > 0; }

bool TerminalAddressesCursor(const char* term) {
  bool addresses = true;
  ReadTerminfoEntry(term, [&addresses] {
    const char* cup = TerminfoString("cup");
    addresses = cup != nullptr && *cup != '\0' && !TerminfoFlag("hc");
  });
  return addresses;
}

}  // namespace varn
