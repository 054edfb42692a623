// A console for in-process tests: keys come from a script, screen output is
// kept as a transcript.
#ifndef VARN_TESTS_SUPPORT_FAKE_CONSOLE_H_
#define VARN_TESTS_SUPPORT_FAKE_CONSOLE_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "devices/core/console.h"

namespace varn {

class FakeConsole : public Console {
 public:
  // The transcript marks the operations: "[clear]", text for writes, "\n"
  // for the line end of WriteScreenLine, "{...}" around report bytes.
  std::string transcript;
  std::deque<KeyResult> keys;   // typed ahead: waiting now, oldest first
  std::deque<KeyResult> later;  // typed one at a time, each when AwaitKey waits
  int polls = 0;
  int awaits = 0;
  int discards = 0;
  int restores = 0;
  bool input_is_console = true;
  bool output_is_console = true;
  // Called when AwaitKey finds no key left in the script; it may add keys.
  // Without one, an exhausted script ends the test (ScriptExhausted thrown).
  std::function<void()> on_idle;
  // What KeyArrivedNs says while a key waits.
  std::optional<std::int64_t> key_arrived_ns;

  void ClearScreen() override { transcript += "[clear]"; }
  void WriteScreen(std::string_view bytes) override { transcript.append(bytes); }
  void WriteScreenLine(std::string_view bytes) override {
    transcript.append(bytes);
    transcript += "\n";
  }
  KeyResult PollKey() override;
  void AwaitKey() override;
  std::optional<std::int64_t> KeyArrivedNs() override {
    return keys.empty() ? std::nullopt : key_arrived_ns;
  }
  bool InputIsConsole() const override { return input_is_console; }
  bool OutputIsConsole() const override { return output_is_console; }
  void WriteReport(std::string_view bytes) override;
  void DiscardWaitingKeys() override;
  void Restore() override { ++restores; }
};

struct ScriptExhausted {};

}  // namespace varn

#endif  // VARN_TESTS_SUPPORT_FAKE_CONSOLE_H_
