// Helpers for the end-to-end tests: a scratch folder per test and the
// command line that runs the real binary on a virtual serial port.
#ifndef VARN_TESTS_SUPPORT_E2E_H_
#define VARN_TESTS_SUPPORT_E2E_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tools/vport/virtual_port.h"

namespace varn {

// A fresh directory, removed with everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  // The names of what the folder holds, sorted.
  std::vector<std::string> Names() const;

 private:
  std::string path_;
};

// An open descriptor of a file made empty, for a program's output: -1 when
// it cannot be opened (or `path` is empty).
class OutputFile {
 public:
  explicit OutputFile(const std::string& path)
      : fd_(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {}
  OutputFile(const ScratchDir& dir, const std::string& name) : OutputFile(dir.File(name)) {}
  ~OutputFile() {
    if (fd_ >= 0) close(fd_);
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Makes `dir` the current directory for the object's lifetime.
class InsideDir {
 public:
  explicit InsideDir(const ScratchDir& dir);
  ~InsideDir();
  InsideDir(const InsideDir&) = delete;
  InsideDir& operator=(const InsideDir&) = delete;

 private:
  std::string previous_;
};

// Whether this machine has a lock folder (/run/lock or /var/lock): the
// virtual port's lock folders stand in for the machine's, and where it has
// none, the program has none either.
bool MachineHasLockFolder();

// A shell command running VARN in `dir` with a pseudo-terminal bound at each
// of `bind_paths`, whose device side is recorded in dir/`record`. Unless
// `on_terminal`, VARN runs without a controlling terminal, so that it never
// reaches the terminal the tests were started from.
std::string VarnCommand(const ScratchDir& dir,
                        const std::vector<std::string>& bind_paths = {"/dev/ttyS0"},
                        const std::string& record = "wire", bool on_terminal = false);

// Runs `shell_command` with sh and returns its exit status (-1 if it did
// not exit normally).
int RunShell(const std::string& shell_command);

// The processes below `pid` (at any depth) whose command name is `name`.
std::vector<int> DescendantsNamed(int pid, const std::string& name);

// Skips the test where virtual ports cannot be had (VirtualPortsSupported).
#define VARN_REQUIRE_VIRTUAL_PORT()                                        \
  do {                                                                     \
    std::string why_not;                                                   \
    if (!::varn::VirtualPortsSupported(&why_not)) GTEST_SKIP() << why_not; \
  } while (0)

// A fixture whose tests are skipped where virtual ports cannot be had.
class VirtualPortTest : public ::testing::Test {
 protected:
  void SetUp() override { VARN_REQUIRE_VIRTUAL_PORT(); }
};

// Skips the test unless it runs as root, which `what` needs.
#define VARN_REQUIRE_ROOT(what)                                \
  do {                                                         \
    if (geteuid() != 0) GTEST_SKIP() << what << " needs root"; \
  } while (0)

#define VARN_REQUIRE_LOCK_FOLDER()                                        \
  do {                                                                    \
    if (!::varn::MachineHasLockFolder())                                  \
      GTEST_SKIP() << "this machine has neither /run/lock nor /var/lock"; \
  } while (0)

}  // namespace varn

#endif  // VARN_TESTS_SUPPORT_E2E_H_
