// Screen output when standard output is not the console: the bytes for
// the file or pipe, with a column count in place of a cursor.
#ifndef VARN_DEVICES_CONSOLE_REDIRECTED_OUTPUT_H_
#define VARN_DEVICES_CONSOLE_REDIRECTED_OUTPUT_H_

#include <string>
#include <string_view>

namespace varn {

class RedirectedOutput {
 public:
  explicit RedirectedOutput(int width = 80);

  // The bytes for one screen write: unchanged, except that CR and LF each
  // become CR LF, after a CR LF first when the string would end beyond the
  // width and the count is not at column 1.
  std::string Write(std::string_view bytes);
  // "\r\n"; the count goes back to column 1.
  std::string LineEnd();
  // Report bytes: passed through unchanged; the count follows them.
  std::string Teletype(std::string_view bytes);

  int column() const { return column_; }

 private:
  void Count(char byte);

  int width_;
  int column_ = 1;
};

}  // namespace varn

#endif  // VARN_DEVICES_CONSOLE_REDIRECTED_OUTPUT_H_
