// The wait for a sign's answer after a frame, for a profile with an `ack`:
// up to answer-within once the frame has left the line, in the program's
// one wait, so that keys typed meanwhile are kept for the prompt, ESC (or
// a stop from another source) ends the program at once, a signal ends it,
// and a port that goes away is answered as anywhere (the failure end, or
// --reconnect's wait, after which the frame counts as unanswered). The
// bytes come through the reply record, read in every wait, to the
// AnswerMatcher; with --log-replies what came in one wait is one recv line.
#ifndef VARN_SENDER_AWAIT_ANSWER_H_
#define VARN_SENDER_AWAIT_ANSWER_H_

#include <string>

#include "sender/answer_matcher.h"
#include "sender/program.h"

namespace varn {

// The sign's answer to the frame that has just been handed over; the
// matcher was begun before it went out.
SignAnswer AwaitAnswer(Program& program);

// What the screen and the log say of a message the sign did not take,
// after `tries` tries whose last answer was `last`: "no answer after 3
// tries", "NAK (\x15) after 3 tries".
std::string UntakenText(const Profile& profile, SignAnswer last, int tries);

// The screen line's start.
inline constexpr char kUntakenScreenText[] = "the sign did not take it: ";

}  // namespace varn

#endif  // VARN_SENDER_AWAIT_ANSWER_H_
