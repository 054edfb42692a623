// --control PATH: a Unix stream socket that takes the operator's commands
// from scripts, one line each (control_lines.h), served inside the
// program's one wait (waiting.h) beside the keyboard, never blocking it:
// - the socket is made with mode 0600, or 0660 when the umask leaves the
//   group write permission; an existing path that is not a socket is never
//   touched, a socket nobody listens on (left by a program that was
//   killed) is replaced, one that answers is someone else's;
// - up to kMaxClients clients at once; one more is answered and closed,
//   as is one that comes when the program has no descriptor left (a spare
//   one, kept for it, is given up for the answer), since a connection left
//   pending keeps the listening socket ready in every wait;
// - each client has one command in the queue at most: its next line is
//   read once that one is answered, so its answers come in the order of
//   its lines, and a client that floods fills only its own socket buffer;
//   status is answered at once;
// - a client that ends its sending is answered still; bytes it left
//   without a line end are answered as an error, never acted on;
// - every answer is written without waiting: a client whose socket cannot
//   take a whole answer (it never reads them) is dropped, as is one whose
//   line is longer than kMaxControlLine.
// When the program ends, a client whose command was not done is told so,
// and the socket file is removed, if it is still this program's.
#ifndef VARN_DEVICES_CONTROL_CONTROL_SOCKET_H_
#define VARN_DEVICES_CONTROL_CONTROL_SOCKET_H_

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "devices/control/control_lines.h"
#include "devices/core/command_queue.h"

namespace varn {

class ControlSocket {
 public:
  static constexpr int kMaxClients = 8;

  struct Opened {
    std::unique_ptr<ControlSocket> socket;
    std::string error;  // why it could not be made, when it was not
  };
  // Makes the socket at `path` and listens on it; nothing is served before
  // Start.
  static Opened Open(const std::string& path);
  ~ControlSocket();
  ControlSocket(const ControlSocket&) = delete;
  ControlSocket& operator=(const ControlSocket&) = delete;

  // Serves clients from now on: their commands go to `queue`, the answer
  // to status is what `status` gives.
  void Start(CommandQueue& queue, std::function<std::string()> status);

 private:
  struct Client {
    int fd = -1;
    int watch = -1;
    ControlInput input;
    bool waiting = false;  // a command of its is in the queue
    bool ended = false;    // it sent its last byte
  };

  ControlSocket(int fd, std::string path, dev_t device, ino_t inode);
  void Accept();
  // With no descriptor left: the spare one given up to answer and close
  // the client that waits, then taken again; false when none was answered.
  bool RefuseForWantOfDescriptors();
  // Takes clients (`on`) or not.
  void Listen(bool on);
  void Read(int id);
  // Answers the client's whole lines until one of them is queued.
  void Serve(int id);
  // Writes `line` and its line end; false when the client was dropped.
  bool Answer(int id, std::string_view line);
  void AnswerQueued(int id, std::string_view line);
  void Watch(int id);
  void Drop(int id);

  int fd_;
  int watch_ = -1;
  int spare_;  // /dev/null, given up to answer a client at the limit
  std::string path_;
  dev_t device_;
  ino_t inode_;
  CommandQueue* queue_ = nullptr;
  std::function<std::string()> status_;
  std::map<int, Client> clients_;
  int last_id_ = 0;
};

}  // namespace varn

#endif  // VARN_DEVICES_CONTROL_CONTROL_SOCKET_H_
