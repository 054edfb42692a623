// --reconnect: a port that goes away is waited for in place of the failure
// end. The wait shows one line on the screen and sleeps in the program's
// one wait, woken by keys, signals and the channel's watch of the port's
// path (a growing pause for a URL, or a path another program holds); ESC
// ends it with the stop report, other keys are dropped. When the port is
// back and taken again, every message it had cut short (bytes not all
// handed over, or still queued) goes out again whole, oldest first: those
// cut after their hand-over (the messages sent whole are kept until the
// line has surely carried them) are sent again here, then one cut in the
// middle is restarted by SendWhole (MessageCut). Nothing of it knows that
// the port is a tty: it asks the channel only to watch, look and reopen.
#ifndef VARN_SENDER_RECONNECT_H_
#define VARN_SENDER_RECONNECT_H_

#include <optional>
#include <string>
#include <string_view>

#include "devices/serial/serial_channel.h"
#include "sender/program.h"

namespace varn {

// Thrown out of SendMessage when the port came back after cutting it:
// the message is to be sent again, whole.
struct MessageCut {};

// The screen line of the wait, and the one that follows it once the port
// is back.
std::string WaitingText(const std::string& path);
std::string BackText(const std::string& path);

// Makes the serial channel wait for its port, as above, when it goes away.
void InstallReconnect(Program& program);

// The screen line under a message the profile cannot carry.
std::string NotSentText(std::string_view why);

// Why a message did not reach the sign: not sent (the profile cannot
// carry its text), or sent and never taken by a sign that answers.
struct NotTaken {
  bool sent = false;
  std::string why;
};

// Sends `message`, line `line` of pass `pass`, whole: again from its start
// whenever the port goes away during it and comes back; then its log line.
// A message the profile cannot carry (TextRefusal) is shown with the reason
// below it and logged, not sent. Nothing when the message went out (and,
// when the profile waits for it, was taken).
std::optional<NotTaken> SendWhole(Program& program, long pass, long line,
                                  const std::string& message);

}  // namespace varn

#endif  // VARN_SENDER_RECONNECT_H_
