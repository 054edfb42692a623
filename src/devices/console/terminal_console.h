// The console on a Linux terminal: keys decoded from standard input (raw
// mode from Start on), and the screen through one writer chosen at the
// start: the screen model drawn on standard output, or plain lines for a
// file, a pipe or a terminal that cannot address its cursor. Restore puts
// the terminal back; ProgramEnding::Run has it done once, as it returns.
#ifndef VARN_DEVICES_CONSOLE_TERMINAL_CONSOLE_H_
#define VARN_DEVICES_CONSOLE_TERMINAL_CONSOLE_H_

#include <termios.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "devices/console/key_decoder.h"
#include "devices/core/console.h"
#include "devices/core/program_end.h"

namespace varn {

class ScreenWriter;
struct TerminalFacts;

class TerminalConsole : public Console {
 public:
  // Makes the console test (isatty of standard input and output) and reads
  // the display's size; changes nothing on the terminal yet.
  explicit TerminalConsole(ProgramEnd& end);
  ~TerminalConsole() override;

  // Puts a terminal on standard input into raw mode; a failure ends the
  // program with a report.
  void Start();

  void ClearScreen() override;
  void WriteScreen(std::string_view bytes) override;
  void WriteScreenLine(std::string_view bytes) override;
  KeyResult PollKey() override;
  void AwaitKey() override;
  std::optional<std::int64_t> KeyArrivedNs() override;
  bool EscTypedAhead() override;
  bool InputIsConsole() const override { return input_is_console_; }
  bool OutputIsConsole() const override { return output_is_console_; }
  void WriteReport(std::string_view bytes) override;
  void DiscardWaitingKeys() override;
  void Restore() override;

  // With other sources of commands (an input device, the control socket),
  // a standard input that is not a terminal is not read at all: it may be
  // /dev/null, and its end must not end the program. PollKey then finds no
  // key, and AwaitKey blocks in the one wait until a source or a signal
  // ends it.
  void LeaveRedirectedInput() { leave_redirected_input_ = !input_is_console_; }

  // Sends what the display or standard output has pending.
  void Flush() override;

 private:
  TerminalConsole(ProgramEnd& end, const TerminalFacts& facts);
  void FlushIfStale();
  // Reads what the terminal has into the type-ahead queue (the decoder),
  // each read with the time it came, up to kTypeAheadKeys keys.
  void ReadAvailableKeys();
  // The keyboard as every wait sees it (devices/core/waiting.h).
  void TakeInput(short revents);
  void WatchKeyboard();
  void RedrawIfResized();
  KeyResult ReadRedirectedKey();

  ProgramEnd& end_;
  bool input_is_console_;
  bool output_is_console_;
  int display_fd_ = -1;  // the terminal ClearScreen blanks; fd 1 or /dev/tty
  bool own_display_fd_ = false;
  // The screen model drawn on standard output, or plain lines; chosen once.
  std::unique_ptr<ScreenWriter> screen_;
  KeyDecoder decoder_;
  std::string pending_;  // bytes for fd 1 not yet written
  std::int64_t last_flush_ms_ = 0;
  std::optional<termios> saved_input_modes_;
  bool watching_keyboard_ = false;  // off while the type-ahead queue is full
  bool keyboard_gone_ = false;      // the terminal hung up
  bool leave_redirected_input_ = false;
  bool restored_ = false;
};

}  // namespace varn

#endif  // VARN_DEVICES_CONSOLE_TERMINAL_CONSOLE_H_
