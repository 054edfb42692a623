// The program-wide state of the message sender: the devices it drives and
// the line last read from the message file.
#ifndef VARN_SENDER_PROGRAM_H_
#define VARN_SENDER_PROGRAM_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "devices/core/clock.h"
#include "devices/core/command_queue.h"
#include "devices/core/console.h"
#include "devices/core/program_end.h"
#include "devices/core/reply_record.h"
#include "devices/serial/serial_channel.h"
#include "sender/answer_matcher.h"
#include "sender/message_file.h"
#include "sender/profile.h"
#include "sender/profile_file.h"
#include "sender/send_log.h"

namespace varn {

struct Program {
  Console& console;
  Clock& clock;
  SerialChannel& serial_channel;  // channel 1
  MessageFile& message_file;      // channel 2
  ProgramEnd& end;
  // Keeps its value between passes; nothing reads it before the next line is
  // read into it.
  std::string message_line;
  SendLog* log = nullptr;  // --log FILE; none without it
  // The message last begun (pass 0: none yet), and whether it is being
  // sent: what a port that goes away cuts short.
  long message_pass = 0;
  long message_number = 0;
  bool sending = false;
  // How each message is framed (--profile, --address).
  Profile profile = ClassicProfile();
  std::string address{};
  // What the port reads, and the search for the sign's answer in it, when
  // the profile waits for one (none: no wait).
  ReplyRecord* replies = nullptr;
  AnswerMatcher* answers = nullptr;
  // The commands of the sources beside the console (an input device, the
  // control socket); none without them: the console's keys alone.
  CommandQueue* commands = nullptr;
  // Shows what the sources have to tell (an input device gone or back) as
  // screen lines, at a prompt; none without them.
  std::function<void()> show_notes = nullptr;
  // Messages counted in file order from 1, since the file was last opened:
  // the last one read, and the one last sent (0: none yet).
  long messages_read = 0;
  long message_sent = 0;
  // The message last sent whole (a blank: line 0, no text), for status.
  struct Sent {
    long pass = 0;  // 0: none yet
    long line = 0;
    std::string text;
  } last_sent = {};
  // The messages sent whole whose last bytes the line may not have carried
  // yet, oldest first, each with where its bytes end among those handed to
  // the port (SerialChannel::handed): what a loss can still owe.
  struct Handed {
    Sent message;
    std::int64_t end = 0;
  };
  std::deque<Handed> unconfirmed = {};
};

}  // namespace varn

#endif  // VARN_SENDER_PROGRAM_H_
