// The answer to the control socket's status: where the program is, in
// one line of words a script can split:
//   ok pass 2 line 5 port open /dev/ttyUSB0 last Hello world
// pass and line of the message last sent whole (0 0: none yet; line 0
// after a blank), the port's state (open, waiting: gone and waited for
// under --reconnect, closed: not taken yet) and path, then the text of
// that message as the rest of the line, its bytes escaped.
#ifndef VARN_SENDER_STATUS_LINE_H_
#define VARN_SENDER_STATUS_LINE_H_

#include <string>

#include "sender/program.h"

namespace varn {

std::string StatusLine(const Program& program);

}  // namespace varn

#endif  // VARN_SENDER_STATUS_LINE_H_
