// One message on the wire and on the screen: each byte is echoed before it
// is handed to the serial channel, which queues it and waits only while
// the transmit queue is full.
#ifndef VARN_SENDER_SEND_MESSAGE_H_
#define VARN_SENDER_SEND_MESSAGE_H_

#include <string>

#include "sender/profile.h"
#include "sender/program.h"

namespace varn {

// Sends one message in the frame of the program's profile (classic: a
// space, a pause of one to two ticks, the bytes, a CR), each byte of the
// text echoed on the screen first; then a line end on the screen. Each
// {pause} of the frame is one to two ticks.
// `again`: the frame once more, for a sign that did not take it: no key
// is dropped and nothing is shown.
void SendMessage(Program& program, const std::string& message, bool again = false);
// The same with `frame`, the message already built into the profile's
// frame (BuildFrame), so that the tries of one message build it once.
void SendMessage(Program& program, const Frame& frame, const std::string& message, bool again);

}  // namespace varn

#endif  // VARN_SENDER_SEND_MESSAGE_H_
