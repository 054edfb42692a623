// The program's end as it runs: reports, channel closing, the key pause.
#ifndef VARN_DEVICES_ENDING_PROGRAM_ENDING_H_
#define VARN_DEVICES_ENDING_PROGRAM_ENDING_H_

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/core/console.h"
#include "devices/core/program_end.h"

namespace varn {

// How a quiet end with `status` is told to the watcher: "end of input" for
// 0, the signal's name for 128 + its number.
std::string QuietEndText(int status);

class ProgramEnding : public ProgramEnd {
 public:
  // The console and the channels are made after this object (they report
  // their failures through it), so they are attached afterwards.
  // `channels` are closed in the order given.
  void Attach(Console* console, std::vector<Channel*> channels);

  // Told how the program ends; none by default.
  void set_watcher(EndWatcher* watcher) { watcher_ = watcher; }

  // The idle pause before the final key is awaited.
  void set_idle_pause(std::chrono::milliseconds pause) { idle_pause_ = pause; }

  [[noreturn]] void StopProgram(CallSite site) override;
  [[noreturn]] void RaiseFatalError(ErrorNumber error_number, CallSite site) override;
  [[noreturn]] void EndProgram(int status) override;

  void CloseAllChannels();

  // Runs the program's `body` and returns the exit status of its end. Any
  // exception but the program's own exit ends it as a failure does, through
  // the report "Out of memory" when memory ran out, else "Unprintable
  // error". The console is restored as it returns,
  // either way, and nowhere else.
  [[gnu::noinline]] int Run(const std::function<void()>& body);

 private:
  // Entered at most once. A second end asked for while the first runs (a
  // signal, or the terminal gone, during the drain or the key pause) leaves
  // at once with its own status; Run restores the terminal.
  void Enter(int status);
  // `how` is for the watcher; `report_written` asks for the key pause.
  [[noreturn]] void CommonEnd(std::string_view how, bool report_written);
  void AnyKeyPause();

  Console* console_ = nullptr;
  EndWatcher* watcher_ = nullptr;
  std::vector<Channel*> channels_;
  std::chrono::milliseconds idle_pause_{100};
  bool ending_ = false;
  bool channels_closed_ = false;
  int status_ = 0;
};

}  // namespace varn

#endif  // VARN_DEVICES_ENDING_PROGRAM_ENDING_H_
