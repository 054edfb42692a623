#include "sender/wait_one_tick.h"

namespace varn {

void WaitOneTick(Clock& clock) {
  const float held = clock.ReadClock();
  // Any change ends the wait, midnight's fall to 0 included. Between
  // readings the clock blocks until the next tick can have come, rather
  // than reading in a tight loop.
  while (clock.ReadClock() == held) clock.AwaitNextTick();
}

}  // namespace varn
