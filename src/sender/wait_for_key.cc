#include "sender/wait_for_key.h"

#include <cstdlib>

#include "sender/wait_one_tick.h"

namespace varn {
namespace {

// Kept out of line so that the stop report names the place of this call in
// WaitForKey.
[[gnu::noinline]] [[noreturn]] void StopProgram(ProgramEnd& end) {
  end.StopProgram(VARN_CALLER());
  std::abort();  // StopProgram never returns
}

}  // namespace

void WaitForKey(Program& program) {
  WaitOneTick(program.clock);
  KeyResult key;
  while (key.empty()) {
    key = program.console.PollKey();
    if (IsEscKey(key)) StopProgram(program.end);
    if (key.empty()) {
      // What the device answered, once it has gone quiet: the wait for a
      // key ends for it.
      if (program.log) program.log->WriteEndedReplies();
      program.console.AwaitKey();
    }
  }
}

}  // namespace varn
