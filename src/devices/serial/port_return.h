// How a lost port comes back, chosen when the port is named. A path is
// watched for with inotify on its folder (PathWatch), with no timer, and
// looked at again after a growing pause while it is there but held by
// another program, whose release changes nothing in the folder. A port
// reached by connecting (one on the network) has no path to watch: it is
// asked again after each of a growing pause (RetryPause), and the pauses
// go on growing from the last wait's unless the connection since has
// lasted, so that a server that takes connections only to drop them is
// asked no more often than one that is away.
#ifndef VARN_DEVICES_SERIAL_PORT_RETURN_H_
#define VARN_DEVICES_SERIAL_PORT_RETURN_H_

#include <cstdint>
#include <memory>
#include <string>

#include "devices/core/path_watch.h"
#include "devices/core/retry_pause.h"

namespace varn {

class PortReturn {
 public:
  virtual ~PortReturn() = default;
  // The wait for the port at `path` begins; the descriptor that wakes it.
  virtual int Begin(const std::string& path) = 0;
  // Whether to look for the port now.
  virtual bool Due() = 0;
  // The look did not find it (`held`: there, but another program's); the
  // descriptor that wakes the wait from now on (-1: none).
  virtual int Missed(bool held) = 0;
  // The port was taken, at the open or back after a wait.
  virtual void Taken() {}
  virtual void End() = 0;
};

// A path: its folder's changes.
class PathReturn : public PortReturn {
 public:
  int Begin(const std::string& path) override;
  bool Due() override;
  int Missed(bool held) override;
  void End() override;

 private:
  std::unique_ptr<PathWatch> watch_;
  std::unique_ptr<RetryPause> look_again_;  // while the path is there but held
};

// A port reached by connecting: the growing pause.
class PauseReturn : public PortReturn {
 public:
  int Begin(const std::string& path) override;
  bool Due() override;
  int Missed(bool held) override;
  void Taken() override;
  void End() override;

 private:
  std::unique_ptr<RetryPause> pause_;
  std::int64_t taken_ns_ = 0;       // when the port was last taken
  std::int64_t next_pause_ns_ = 0;  // the first pause of the next wait; 0: the shortest
};

}  // namespace varn

#endif  // VARN_DEVICES_SERIAL_PORT_RETURN_H_
