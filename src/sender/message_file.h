// The message file msg.txt (channel 2), opened afresh each pass and read
// line by line (LineReader applies the line rules); every failure ends the
// program through ProgramEnd with the place of the call.
#ifndef VARN_SENDER_MESSAGE_FILE_H_
#define VARN_SENDER_MESSAGE_FILE_H_

#include <memory>
#include <string>

#include "devices/core/program_end.h"

namespace varn {

inline constexpr char kMessageFileName[] = "msg.txt";

// Every operation that fails ends the program through `end` with the place
// of its own call, so the report names the caller.
class MessageFile : public Channel {
 public:
  explicit MessageFile(ProgramEnd& end);
  ~MessageFile() override;
  MessageFile(const MessageFile&) = delete;
  MessageFile& operator=(const MessageFile&) = delete;

  // Opens msg.txt in the current directory afresh, or, when no file has
  // that exact name, the first name in byte order that matches it ignoring
  // ASCII case. Never waits (a FIFO without a writer reads as empty) and
  // takes no lock.
  [[gnu::noinline]] void OpenMessageFile();
  // Looks at the next byte without consuming it. Once true, stays true
  // until the file is closed, even if the file grows.
  [[gnu::noinline]] bool MessageFileAtEnd();
  // Replaces `message_line` with the next line; fails at the end of the
  // file, so MessageFileAtEnd comes first.
  [[gnu::noinline]] void ReadMessageLine(std::string& message_line);
  [[gnu::noinline]] void CloseMessageFile();

  // --line-ends any, from the next open on: an LF alone ends a line too.
  void set_lf_ends_lines(bool lf_ends_lines) { lf_ends_lines_ = lf_ends_lines; }
  bool lf_ends_lines() const { return lf_ends_lines_; }

  bool is_open() const { return open_ != nullptr; }
  // The number of lines read since the file was opened: the line number of
  // the last line read, counting lines as ReadMessageLine ends them.
  long lines_read() const { return lines_read_; }
  void CloseAtEnd() override;

 private:
  struct OpenFile;

  ProgramEnd& end_;
  std::unique_ptr<OpenFile> open_;
  long lines_read_ = 0;
  bool lf_ends_lines_ = false;
};

// The warning for a message file with LF line ends alone.
inline constexpr char kLfOnlyWarning[] =
    "msg.txt has LF line ends only: it is one message; convert it or use --line-ends any";

// Whether msg.txt (as OpenMessageFile finds it) has LF line ends alone in
// its first 64 KiB; false when it cannot be read, and for a FIFO or a
// device, whose bytes a look would take from the pass.
bool MessageFileHasLfLineEndsOnly();

}  // namespace varn

#endif  // VARN_SENDER_MESSAGE_FILE_H_
