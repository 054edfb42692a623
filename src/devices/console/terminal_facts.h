// What the console needs of the user's locale and of the terminal's
// terminfo entry, asked once at the start in a child process that answers
// through a pipe: terminfo and the locale are loaded there, so that
// neither their code nor their tables and buffers become resident here.
// If no child can be made, or its answer does not come whole, the same
// questions are asked in this process. A termination signal ends the wait
// for the child at once (the child is killed), and nothing is asked then.
#ifndef VARN_DEVICES_CONSOLE_TERMINAL_FACTS_H_
#define VARN_DEVICES_CONSOLE_TERMINAL_FACTS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/console/key_sequences.h"

namespace varn {

struct TerminalFacts {
  bool utf8 = false;                  // the locale (LC_ALL, LC_CTYPE, LANG) encodes in UTF-8
  bool addresses_cursor = true;       // TerminalAddressesCursor
  std::vector<KeySequence> terminfo;  // TerminfoKeySequences

  bool operator==(const TerminalFacts&) const = default;
};

// The facts for terminal `term` (the TERM variable; null when unset),
// asked in a child process.
TerminalFacts AskTerminalFacts(const char* term);

// The same, asked in this process: terminfo first, then the locale (which
// is then set here).
TerminalFacts ReadTerminalFacts(const char* term);

// The child's answer on the pipe, and back; nullopt for bytes that are
// not one whole answer.
std::string EncodeTerminalFacts(const TerminalFacts& facts);
std::optional<TerminalFacts> DecodeTerminalFacts(std::string_view bytes);

}  // namespace varn

#endif  // VARN_DEVICES_CONSOLE_TERMINAL_FACTS_H_
