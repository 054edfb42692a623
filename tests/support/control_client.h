// A client of the program's control socket, as a script would be one:
// lines out, answer lines in, each wait bounded.
#ifndef VARN_TESTS_SUPPORT_CONTROL_CLIENT_H_
#define VARN_TESTS_SUPPORT_CONTROL_CLIENT_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace varn {

class ControlClient {
 public:
  // Connects to the socket at `path`; connected() says whether it could.
  explicit ControlClient(const std::string& path);
  ~ControlClient();
  ControlClient(const ControlClient&) = delete;
  ControlClient& operator=(const ControlClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Sends `bytes` whole, waiting for room; false when the socket fails.
  bool Send(std::string_view bytes);
  // The next answer line without its LF; nothing when none comes within
  // `timeout` or the socket ends (ended() then says so).
  std::optional<std::string> Line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Sends `command` and a LF, and returns the answer line.
  std::optional<std::string> Ask(std::string_view command);
  // The program closed its end (or reset it).
  bool ended() const { return ended_; }
  // Ends the sending side: the program reads the end of its lines.
  void ShutDownSending();

 private:
  int fd_ = -1;
  std::string buffer_;
  bool ended_ = false;
};

// Whether a socket at `path` takes connections.
bool ControlSocketAnswers(const std::string& path);

}  // namespace varn

#endif  // VARN_TESTS_SUPPORT_CONTROL_CLIENT_H_
