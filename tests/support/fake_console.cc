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
  if (on_idle) on_idle();
  if (keys.empty()) throw ScriptExhausted{};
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
