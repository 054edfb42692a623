// The pause of one timer tick: the clock's reading is held and the clock
// blocks until it changes, never spinning between readings.
#ifndef VARN_SENDER_WAIT_ONE_TICK_H_
#define VARN_SENDER_WAIT_ONE_TICK_H_

#include "devices/core/clock.h"

namespace varn {

// Waits until the clock reading changes: up to one timer tick.
void WaitOneTick(Clock& clock);

}  // namespace varn

#endif  // VARN_SENDER_WAIT_ONE_TICK_H_
