/*
 * PollKey takes keys from `keys`; AwaitKey refills it from `later`, one key per wait, and then
 * turns to `on_idle`.
 */
#include "fake_console.h"

namespace varn {

KeyResult FakeConsole::PollKey() {
  ++polls;
  if (keys.empty()) return {};
  KeyResult key = keys.front();
  keys.pop_front();
  return key;
}

void FakeConsole::AwaitKey() {
  ++awaits;
  if (!keys.empty()) return;
  if (!later.empty()) {
    keys.push_back(later.front());
    later.pop_front();
    return;
  }
  // The limit ends a test whose on_idle never supplies a key.
  if (!on_idle || awaits > 100000) throw ScriptExhausted{};
  on_idle();
}

void FakeConsole::WriteReport(std::string_view bytes) {
  transcript += "{";
  transcript.append(bytes);
  transcript += "}";
}

void FakeConsole::DiscardWaitingKeys() {
  ++discards;
  keys.clear();
}

}  // namespace varn
