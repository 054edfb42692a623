// The lines of the send log (--log FILE), built from values alone so that
// their exact bytes can be checked. Every line starts with the local time to
// the millisecond and ends with a line feed:
//   2026-12-22T09:10:04.123+01:00 start varn 1.1.0 port /dev/ttyUSB0 line 9600,n,8,1
//   2026-12-22T09:10:04.124+01:00 open port /dev/ttyUSB0
//   2026-12-22T09:10:04.124+01:00 note the stale lock file ... stays: ...
//   2026-12-22T09:10:05.456+01:00 sent pass 1 line 3 bytes 5 Hello
//   2026-12-22T09:10:05.470+01:00 recv bytes 1 \x06
//   2026-12-22T09:10:06.000+01:00 recv bytes 40960 dropped 40704 zzzz...
//   2026-12-22T09:10:06.100+01:00 refused pass 1 line 4 bytes 90 ...
//   2026-12-22T09:10:07.001+01:00 lost port /dev/ttyUSB0 cut pass 1 line 5
//   2026-12-22T09:10:07.600+01:00 untaken pass 1 line 5 no answer after 3 tries
//   2026-12-22T09:10:08.250+01:00 back port /dev/ttyUSB0
//   2026-12-22T09:10:09.789+01:00 exit 0 STOP in module VARN     at address 0001:02A4
#ifndef VARN_SENDER_LOG_LINES_H_
#define VARN_SENDER_LOG_LINES_H_

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "devices/core/escaped_bytes.h"  // the bytes of a message, as its line shows them

namespace varn {

// ISO 8601 with the offset from UTC that `local` holds (tm_gmtoff):
// "2026-12-22T09:10:04.123+01:00".
std::string LogTimeText(const std::tm& local, int milliseconds);

// Written as the program starts: `port` is the port asked for (--port),
// empty when none was named, which the line calls `auto` (the first usable
// serial port).
std::string LogStartLine(std::string_view time, std::string_view version, std::string_view port,
                         std::string_view line_settings);
// The port taken (at once, or once a port waited for came).
std::string LogOpenLine(std::string_view time, std::string_view port);
// "note " and `text`: how the port was taken, when there is more to say.
std::string LogNoteLine(std::string_view time, std::string_view text);
// `line` is the line's number in the message file, counting from 1 (0: the
// frame with empty text, a blank).
std::string LogSentLine(std::string_view time, long pass, long line, std::string_view bytes);
// A message not sent, and why: "refused pass 1 line 3 bytes 132 more than
// max-text 80".
std::string LogRefusedLine(std::string_view time, long pass, long line, std::size_t size,
                           std::string_view why);
// What the device sent back (--log-replies) within one line's time, of
// which `kept` was kept: `bytes` came in all, and the count of those not
// kept follows "dropped" when there are any.
std::string LogRecvLine(std::string_view time, std::uint64_t bytes, std::string_view kept);
// The sign did not take the message (its profile waits for the answer):
// `why` says what came ("no answer after 3 tries", "NAK (\x15) after 3
// tries"), as UntakenText gives it: its device bytes escaped already.
std::string LogUntakenLine(std::string_view time, long pass, long line, std::string_view why);
// The port went away (with --reconnect); `cut_pass` and `cut_line` name
// the message it cut short, when one was (a pass of 0: none).
std::string LogLostLine(std::string_view time, std::string_view port, long cut_pass, long cut_line);
// The port is back and taken again.
std::string LogBackLine(std::string_view time, std::string_view port);
// The program's exit status and what its end said of itself, in one line.
std::string LogEndLine(std::string_view time, int status, std::string_view how);
// What ends a line the program could not finish (the log stopped taking
// bytes and a signal ended the program), before the next line.
std::string_view LogCutMark();

}  // namespace varn

#endif  // VARN_SENDER_LOG_LINES_H_
