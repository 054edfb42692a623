// --reconnect: a port that goes away is waited for in place of the failure
// end. The wait shows one line on the screen and sleeps in the program's
// one wait, woken by keys, signals and the channel's watch of the port's
// path (a growing pause for a URL, or a path another program holds); ESC
// ends it with the stop report, other keys are dropped. When the port is
// back and taken again, every message it had cut short (bytes not all
// handed over, or still queued) goes out again whole, oldest first: those
// cut after their hand-over (the messages sent whole are kept until the
// line has surely carried them) are sent again here, then one cut in the
// middle is restarted by SendWhole (send_message.h). Nothing of it knows that
// the port is a tty: it asks the channel only to watch, look and reopen.
#ifndef VARN_SENDER_RECONNECT_H_
#define VARN_SENDER_RECONNECT_H_

#include <string>

#include "devices/serial/serial_channel.h"
#include "sender/program.h"

namespace varn {

// The screen line of the wait, and the one that follows it once the port
// is back.
std::string WaitingText(const std::string& path);
std::string BackText(const std::string& path);

// Makes the serial channel wait for its port, as above, when it goes away.
void InstallReconnect(Program& program);

}  // namespace varn

#endif  // VARN_SENDER_RECONNECT_H_
