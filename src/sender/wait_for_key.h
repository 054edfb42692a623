// The wait between messages: one tick first (a key held down does not
// race through the file), then keys are polled, and between polls the
// console blocks in the program's one wait (devices/core/waiting.h).
#ifndef VARN_SENDER_WAIT_FOR_KEY_H_
#define VARN_SENDER_WAIT_FOR_KEY_H_

#include "sender/program.h"

namespace varn {

// Returns at the next key; ESC ends the program with the stop report.
void WaitForKey(Program& program);

}  // namespace varn

#endif  // VARN_SENDER_WAIT_FOR_KEY_H_
