// The real program started by a test itself on a virtual serial port, with
// the terminal, pipe or file the test gives it for input and output, so
// that the test holds both the process and the port.
#ifndef VARN_TESTS_SUPPORT_VARN_PROCESS_H_
#define VARN_TESTS_SUPPORT_VARN_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "tools/vport/virtual_port.h"

namespace varn {

// What the program runs with on a terminal (a tmux pane) and redirected.
std::vector<std::string> TerminalEnvironment();
std::vector<std::string> RedirectedEnvironment();

// What the device receives for `message`: a space, the bytes, a CR.
std::string OnTheLine(const std::string& message);

// Redirected input is read a byte per key, and each message drops one key
// typed ahead: two keys send the next message. The keys for `messages`.
std::string KeysFor(int messages);

// A pipe whose read end becomes a program's standard input: every byte
// typed is one key.
class KeyPipe {
 public:
  KeyPipe();
  ~KeyPipe();
  KeyPipe(const KeyPipe&) = delete;
  KeyPipe& operator=(const KeyPipe&) = delete;

  int read_end() const { return read_; }
  // Once the program holds the read end.
  void CloseReadEnd();
  // Whether all of `keys` went in; false once the program has ended (the
  // read end closed), without the SIGPIPE that would end the test.
  bool Type(std::string_view keys);
  // The end of the input.
  void End();
  // Bytes typed that nobody has read yet.
  int Unread() const;

 private:
  int read_ = -1;
  int write_ = -1;
};

class VarnProcess {
 public:
  // Starts VARN on `port` as `options` say (its environment, when empty,
  // is RedirectedEnvironment()). `run_as` goes in front of the program's
  // path: a command that runs it, such as setpriv with another user; `args`
  // follow it.
  VarnProcess(const VirtualPort& port, RunOptions options,
              const std::vector<std::string>& run_as = {},
              const std::vector<std::string>& args = {});
  // Kills the program if it is still running.
  ~VarnProcess();
  VarnProcess(const VarnProcess&) = delete;
  VarnProcess& operator=(const VarnProcess&) = delete;

  bool started() const { return pid_ > 0; }
  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }

  // The exit status, 128 + the signal that ended it, or -1 when it had not
  // ended within `timeout` (it is then killed).
  int Exit(std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string error_;
};

}  // namespace varn

#endif  // VARN_TESTS_SUPPORT_VARN_PROCESS_H_
