// One message on the wire and on the screen: each byte is echoed before it
// is handed to the serial channel, which queues it and waits only while
// the transmit queue is full. SendWhole sends it whole: refused when the
// profile cannot carry it, again from its start when a lost port came
// back during it (--reconnect, reconnect.h), logged once sent, and sent
// again while a sign that answers has not taken it.
#ifndef VARN_SENDER_SEND_MESSAGE_H_
#define VARN_SENDER_SEND_MESSAGE_H_

#include <optional>
#include <string>
#include <string_view>

#include "sender/profile.h"
#include "sender/program.h"

namespace varn {

// Thrown out of SendMessage when the port came back after cutting it:
// the message is to be sent again, whole.
struct MessageCut {};

// Sends one message, `frame` being it built into the profile's frame by
// BuildFrame (classic: a space, a pause of one to two ticks, the bytes, a
// CR), each byte of the text echoed on the screen first; then a line end
// on the screen. Each {pause} of the frame is one to two ticks.
// `again`: the frame once more, for a sign that did not take it: no key
// is dropped and nothing is shown.
void SendMessage(Program& program, const Frame& frame, const std::string& message,
                 bool again = false);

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

#endif  // VARN_SENDER_SEND_MESSAGE_H_
