/*
 * Builds each kind of send log line as one string, from values passed in, with no clock, file or
 * state of its own. LogTimeText makes the time text that the line builders put first, before the
 * word naming the event. Text that may hold odd bytes passes through EscapedBytes, while counts
 * are taken from the raw bytes.
 */
#include "sender/log_lines.h"

#include <cstdio>
#include <cstdlib>

namespace varn {

std::string LogTimeText(const std::tm& local, int milliseconds) {
  // The sign is printed apart, so the offset is made positive first: -12600 seconds gives 210
  // minutes, then "-03:30".
  const long offset_minutes = std::labs(local.tm_gmtoff) / 60;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec, milliseconds, local.tm_gmtoff < 0 ? '-' : '+', offset_minutes / 60,
                offset_minutes % 60);
  return text;
}

std::string LogStartLine(std::string_view time, std::string_view version, std::string_view port,
                         std::string_view line_settings) {
  return std::string(time) + " start varn " + std::string(version) + " port " +
         (port.empty() ? std::string("auto") : EscapedBytes(port)) + " line " +
         std::string(line_settings) + "\n";
}

std::string LogOpenLine(std::string_view time, std::string_view port) {
  return std::string(time) + " open port " + EscapedBytes(port) + "\n";
}

std::string LogNoteLine(std::string_view time, std::string_view text) {
  return std::string(time) + " note " + EscapedBytes(text) + "\n";
}

// The count is of the bytes before escaping, so one shown as \x06 counts as 1.
std::string LogSentLine(std::string_view time, long pass, long line, std::string_view bytes) {
  return std::string(time) + " sent pass " + std::to_string(pass) + " line " +
         std::to_string(line) + " bytes " + std::to_string(bytes.size()) + " " +
         EscapedBytes(bytes) + "\n";
}

// Takes the message's size rather than its bytes, so the line gives the reason but not the text.
std::string LogRefusedLine(std::string_view time, long pass, long line, std::size_t size,
                           std::string_view why) {
  return std::string(time) + " refused pass " + std::to_string(pass) + " line " +
         std::to_string(line) + " bytes " + std::to_string(size) + " " + EscapedBytes(why) + "\n";
}

// With 40960 bytes in and 256 kept, the line says "dropped 40704". The comparison also keeps the
// unsigned subtraction from wrapping.
std::string LogRecvLine(std::string_view time, std::uint64_t bytes, std::string_view kept) {
  std::string text = std::string(time) + " recv bytes " + std::to_string(bytes) + " ";
  if (bytes > kept.size()) text += "dropped " + std::to_string(bytes - kept.size()) + " ";
  return text + EscapedBytes(kept) + "\n";
}

// `why` goes in unescaped, since escaping it a second time could change how its bytes read.
std::string LogUntakenLine(std::string_view time, long pass, long line, std::string_view why) {
  return std::string(time) + " untaken pass " + std::to_string(pass) + " line " +
         std::to_string(line) + " " + std::string(why) + "\n";
}

std::string LogLostLine(std::string_view time, std::string_view port, long cut_pass,
                        long cut_line) {
  std::string text = std::string(time) + " lost port " + EscapedBytes(port);
  if (cut_pass > 0) {
    text += " cut pass " + std::to_string(cut_pass) + " line " + std::to_string(cut_line);
  }
  return text + "\n";
}

std::string LogBackLine(std::string_view time, std::string_view port) {
  return std::string(time) + " back port " + EscapedBytes(port) + "\n";
}

std::string LogEndLine(std::string_view time, int status, std::string_view how) {
  return std::string(time) + " exit " + std::to_string(status) + " " + EscapedBytes(how) + "\n";
}

// A view of a string literal, valid for the whole run and made without allocating.
std::string_view LogCutMark() { return " [cut]\n"; }

}  // namespace varn
