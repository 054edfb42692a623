// --dry-run: how a user checks a profile before the device is plugged in.
// msg.txt is read once, as a pass reads it, and each message's frame is
// written on standard output, escaped as the send log escapes bytes; no
// port and no terminal is touched.
#ifndef VARN_SENDER_DRY_RUN_H_
#define VARN_SENDER_DRY_RUN_H_

#include <string>
#include <string_view>

#include "sender/profile_file.h"

namespace varn {

// The line of the message on line `line` of msg.txt: "line 3: " and its
// frame, or why the profile cannot carry it; with its line end.
std::string DryRunLine(const Profile& profile, std::string_view address, long line,
                       std::string_view text);

// Writes the line of each message of a pass, after the warning for a file
// with LF line ends only (on standard error, unless `lf_ends_lines`). The
// exit status: 0, or 255 when msg.txt cannot be read (its error on
// standard error).
int DryRun(const Framing& framing, bool lf_ends_lines);

// Where standard output took less than it was given (a closed pipe, a full
// disk), as here and for --help and --version: "varn: cannot write the
// output: " and the system's text of `error`, a -errno, on standard error;
// the exit status, 1.
int ReportOutputError(int error);

}  // namespace varn

#endif  // VARN_SENDER_DRY_RUN_H_
