/*
 * Reads the message file once and prints, for each message, its escaped frame or the reason it is
 * refused. DryRun drives a MessageFile whose ways of ending are turned into exceptions by
 * DryRunEnd, and its handlers turn those into an exit status. DryRunLine builds each line's text
 * from values alone, and ReportOutputError covers output that could not be written.
 */
#include "sender/dry_run.h"

#include <cerrno>
#include <cstdio>

#include "devices/core/error_number.h"
#include "devices/core/escaped_bytes.h"
#include "devices/ending/error_messages.h"
#include "sender/line_reader.h"
#include "sender/message_file.h"

namespace varn {
namespace {

// What ends a dry run early: the message file's failures, as their text.
struct DryRunFailure {
  ErrorNumber error_number;
};

// Each override must not return, so it throws; that unwinds to DryRun, which returns a status
// instead of ending the process here.
class DryRunEnd : public ProgramEnd {
 public:
  [[noreturn]] void StopProgram(CallSite) override { throw ProgramExit{0}; }
  [[noreturn]] void RaiseFatalError(ErrorNumber error_number, CallSite) override {
    throw DryRunFailure{error_number};
  }
  [[noreturn]] void EndProgram(int status) override { throw ProgramExit{status}; }
};

bool Write(std::FILE* stream, const std::string& text) {
  return std::fputs(text.c_str(), stream) >= 0;
}

}  // namespace

std::string DryRunLine(const Profile& profile, std::string_view address, long line,
                       std::string_view text) {
  std::string out = "line " + std::to_string(line) + ": ";
  if (const std::optional<std::string> why = TextRefusal(profile, text)) {
    return out + "not sent: " + EscapedBytes(*why) + "\n";
  }
  return out + EscapedBytes(BuildFrame(profile.frame, address, text, profile.text_map).bytes) +
         "\n";
}

int DryRun(const Framing& framing, bool lf_ends_lines) {
  if (!lf_ends_lines && MessageFileHasLfLineEndsOnly()) {
    Write(stderr, std::string("varn: ") + kLfOnlyWarning + "\n");
  }
  DryRunEnd end;
  MessageFile file(end);
  file.set_lf_ends_lines(lf_ends_lines);
  std::string line;
  try {
    file.OpenMessageFile();
    while (!file.MessageFileAtEnd()) {
      file.ReadMessageLine(line);
      if (ClassifyLine(line) != LineClass::kMessage) continue;
      // A failed write only leaves the loop; the stream's error flag stays set, so the check after
      // it still returns 1.
      if (!Write(stdout, DryRunLine(framing.profile, framing.address, file.lines_read(), line))) {
        break;
      }
    }
  } catch (const DryRunFailure& failure) {
    // Flushed first so that the lines already made come before the error when both streams share a
    // terminal.
    std::fflush(stdout);
    Write(stderr, "varn: " + std::string(kMessageFileName) + ": " +
                      std::string(ErrorText(failure.error_number)) + "\n");
    return 255;
  } catch (const ProgramExit& exit) {
    return exit.status;
  }
  // Output is buffered, so a full disk may show only at this flush.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    return ReportOutputError(-errno);
  }
  return 0;
}

int ReportOutputError(int error) {
  Write(stderr, "varn: cannot write the output: " + SystemErrorText(error) + "\n");
  return 1;
}

}  // namespace varn
