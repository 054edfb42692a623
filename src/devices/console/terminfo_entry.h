// What a terminal's terminfo entry says, read without disturbing the
// terminal that terminfo currently holds: the entry is loaded, asked and
// freed again, and an unknown terminal is reported, never printed. An
// entry that is not a regular file (a FIFO, whose open would wait for a
// writer; a device) is not read: the terminal counts as unknown.
#ifndef VARN_DEVICES_CONSOLE_TERMINFO_ENTRY_H_
#define VARN_DEVICES_CONSOLE_TERMINFO_ENTRY_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace varn {

// Calls `read` while the entry for `term` is loaded and returns true; false,
// without calling it, when `term` is null, empty or has no entry.
bool ReadTerminfoEntry(const char* term, const std::function<void()>& read);

// Where terminfo looks for the entry of `term`, in its order: under
// $TERMINFO, $HOME/.terminfo, each folder of $TERMINFO_DIRS (an empty one
// stands for the system's), then the system's folders; in each, under the
// name's first letter and under its code in hex (for file systems that
// ignore case). `environment` gives a variable's value, or null. None for
// a name terminfo refuses (empty, or with a slash).
std::vector<std::string> TerminfoEntryPaths(
    std::string_view term, const std::function<const char*(const char*)>& environment);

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
