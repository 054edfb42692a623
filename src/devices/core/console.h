// The console: text screen and keyboard, as the message sender and the
// program's end see them.
#ifndef VARN_DEVICES_CORE_CONSOLE_H_
#define VARN_DEVICES_CORE_CONSOLE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varn {

// One keyboard poll: empty (no key), one byte (a key with a character code,
// ESC is 27), or two bytes (0, then the key's PC scan code).
using KeyResult = std::string;

// The ESC key's code, also the byte that opens a terminal's sequences.
inline constexpr char kEsc = '\x1b';
inline bool IsEscKey(const KeyResult& key) { return key.size() == 1 && key[0] == kEsc; }
// A wait that ESC ends though it takes no key looks again this long after
// keys came: longer than a terminal's pause after a lone ESC (the key
// decoder's 100 ms), after which the last key may be ESC.
inline constexpr std::int64_t kLoneEscLookNs = 150'000'000;

// The end of a line on the screen and in a report: CR LF.
inline constexpr std::string_view kLineEnd = "\r\n";

class Console {
 public:
  virtual ~Console() = default;

  // Screen.
  virtual void ClearScreen() = 0;
  virtual void WriteScreen(std::string_view bytes) = 0;
  virtual void WriteScreenLine(std::string_view bytes) = 0;
  // Sends what the screen has pending, before a wait that takes no key (the
  // sign's answer), as AwaitKey does before its own.
  virtual void Flush() {}

  // Keyboard. PollKey never waits for a key; with redirected input it reads
  // one byte, and at the end of the input it ends the program quietly.
  virtual KeyResult PollKey() = 0;
  // Sends what the screen has pending, then blocks until a key may be
  // waiting (or a lone ESC has waited long enough to count as one). Returns
  // at once with redirected input. Ends the program on SIGTERM or SIGHUP.
  virtual void AwaitKey() = 0;
  // When the key PollKey would give now came (CLOCK_MONOTONIC ns), for the
  // order of keys among the other sources' commands; nothing when no key
  // is complete, or the console cannot tell.
  virtual std::optional<std::int64_t> KeyArrivedNs() { return std::nullopt; }
  // Whether ESC was typed and not yet taken, behind other keys or not (a
  // lone ESC once its pause is over): for a wait that ESC ends though it
  // takes no key, a log line waiting for room. Takes no key.
  virtual bool EscTypedAhead() { return false; }

  // For the program's end.
  virtual bool InputIsConsole() const = 0;
  virtual bool OutputIsConsole() const = 0;
  // Report bytes as teletype output at the output position: CR to column 1,
  // LF one row down. Before the display is taken over they go out as plain
  // text; with redirected output, to standard output unchanged.
  virtual void WriteReport(std::string_view bytes) = 0;
  // Drops every key already waiting, without waiting for more.
  virtual void DiscardWaitingKeys() = 0;
  // Puts the terminal back as it was found, leaving the contents.
  virtual void Restore() = 0;
};

}  // namespace varn

#endif  // VARN_DEVICES_CORE_CONSOLE_H_
