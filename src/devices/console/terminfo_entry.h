// What a terminal's terminfo entry says, read without disturbing the
// terminal that terminfo currently holds: the entry is loaded, asked and
// freed again, and an unknown terminal is reported, never printed.
#ifndef VARN_DEVICES_CONSOLE_TERMINFO_ENTRY_H_
#define VARN_DEVICES_CONSOLE_TERMINFO_ENTRY_H_

#include <functional>

namespace varn {

// Calls `read` while the entry for `term` is loaded and returns true; false,
// without calling it, when `term` is null, empty or has no entry.
bool ReadTerminfoEntry(const char* term, const std::function<void()>& read);

// Inside `read`: a string capability, or null when the entry lacks it.
const char* TerminfoString(const char* name);
// Inside `read`: whether the entry has the boolean capability.
bool TerminfoFlag(const char* name);

// Whether the terminal can put its cursor at any cell: it has cursor
// addressing (cup) and is no hard-copy terminal (hc). True when `term` has
// no entry, as the common terminals all can.
bool TerminalAddressesCursor(const char* term);

}  // namespace varn

#endif  // VARN_DEVICES_CONSOLE_TERMINFO_ENTRY_H_
