// How the end-to-end tests start the real program on a virtual port, in
// its scratch folder: on the terminal of a tmux pane (keys typed into the
// pane, the screen drawn there), or redirected (keys from a pipe, the
// screen and the errors into files). Each fails the test fatally when the
// program does not start or never shows what it is waited for: call them
// inside ASSERT_NO_FATAL_FAILURE.
#ifndef VARN_TESTS_SUPPORT_LAUNCHER_H_
#define VARN_TESTS_SUPPORT_LAUNCHER_H_

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "e2e.h"
#include "pane_terminal.h"
#include "tools/vport/virtual_port.h"
#include "varn_process.h"

namespace varn {

// The prompt the program waits for a key at.
inline constexpr char kPrompt[] = "<ESC> to Exit";

// A run in `dir`; with `locks`, its lock folders are that folder.
RunOptions RunIn(const ScratchDir& dir);
RunOptions RunIn(const ScratchDir& dir, const ScratchDir& locks);

// VARN on `port` with `args` (after `run_as`, as VarnProcess says) on the
// terminal of `pane`, in TerminalEnvironment() unless `options` give an
// environment; returns once the pane shows `shown` (at once when empty).
void StartInPane(std::unique_ptr<VarnProcess>& varn, const VirtualPort& port, PaneTerminal& pane,
                 RunOptions options, const std::vector<std::string>& args = {},
                 const std::vector<std::string>& run_as = {}, const std::string& shown = kPrompt,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));

// VARN on `port` with `args` (after `run_as`), redirected: its keys from
// `keys` (whose read end it then holds alone; none: as the options say,
// or /dev/null when they say nothing), its standard output into the file
// `screen` and its standard error into `errors`, either left as the
// options say when empty.
void StartRedirected(std::unique_ptr<VarnProcess>& varn, const VirtualPort& port,
                     RunOptions options, KeyPipe* keys, const std::string& screen,
                     const std::vector<std::string>& args = {},
                     const std::vector<std::string>& run_as = {}, const std::string& errors = "");

// VARN on `port` with `args` (after `run_as`) run to its end, redirected:
// its keys the bytes `keys`, read from the file `keys_file` (its input
// ends after them), its standard output and error into the files `screen`
// and `errors`. Its exit status; -1 when it did not start (a failure of
// the test).
int RunToTheEnd(const VirtualPort& port, RunOptions options, const std::string& keys_file,
                const std::string& keys, const std::string& screen, const std::string& errors,
                const std::vector<std::string>& args = {},
                const std::vector<std::string>& run_as = {});

// Once the program sleeps waiting (for a key, say), presses `key` in
// `pane`: a tmux key name or, with `literal`, the text typed.
void PressWhenWaiting(PaneTerminal& pane, const VarnProcess& varn, const std::string& key,
                      bool literal = false);

// After a report on the terminal of `pane`: once the program sleeps in its
// key pause (keys typed before it waits are dropped), a key ends it.
void EndTheKeyPause(PaneTerminal& pane, const VarnProcess& varn);

// A fixture for the tests that run the program redirected: in `dir`, on
// `port`, its keys, screen and errors in files of `output` ("keys", "out",
// "err").
class RedirectedRunTest : public VirtualPortTest {
 protected:
  // Runs VARN with `args` and the port at `bind_paths` to its end, its keys
  // the bytes `keys`: its exit status.
  int Run(const std::vector<std::string>& args, const std::string& keys = "",
          std::vector<std::string> bind_paths = {"/dev/ttyS0"});

  // Starts VARN with `args`, its keys typed into `keys`.
  void Start(std::unique_ptr<VarnProcess>& varn, const std::vector<std::string>& args,
             KeyPipe& keys);

  ScratchDir dir;     // the program's current directory
  ScratchDir output;  // its input and output
  VirtualPort port;
};

}  // namespace varn

#endif  // VARN_TESTS_SUPPORT_LAUNCHER_H_
