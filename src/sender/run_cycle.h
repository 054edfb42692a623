// The program's cycle, top-down as it runs: open the serial port with the
// program's device string, then pass after pass clear the screen, open
// msg.txt, and for each message line wait for a key and send it whole.
#ifndef VARN_SENDER_RUN_CYCLE_H_
#define VARN_SENDER_RUN_CYCLE_H_

#include "sender/program.h"

namespace varn {

inline constexpr char kDeviceString[] = "com1:9600,n,8,1,cs,ds";

// Opens the serial port, then offers the message file's lines pass after
// pass. Never returns: the program ends at ESC or at a failure.
[[noreturn]] void RunCycle(Program& program);

}  // namespace varn

#endif  // VARN_SENDER_RUN_CYCLE_H_
