/*
 * Starts the program for a test, either on a pane's terminal or with its streams on files and
 * pipes. Both starters fill in the stream descriptors in their own copy of the options and leave
 * the new VarnProcess in the caller's pointer. RunToTheEnd adds a file of keys and the wait for
 * the exit status, and the fixture's methods supply its own port and folders. Keys for a pane are
 * sent only once the program is blocked polling.
 */
#include "launcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "devices/ending/error_messages.h"
#include "proc_probe.h"

namespace varn {

RunOptions RunIn(const ScratchDir& dir) {
  RunOptions options;
  options.cwd = dir.path();
  return options;
}

RunOptions RunIn(const ScratchDir& dir, const ScratchDir& locks) {
  RunOptions options = RunIn(dir);
  options.lock_dir = locks.path();
  return options;
}

// The process comes back through `varn` because the ASSERT macros need a function returning void.
// They leave only this function, so a caller has to check for a fatal failure itself.
void StartInPane(std::unique_ptr<VarnProcess>& varn, const VirtualPort& port, PaneTerminal& pane,
                 RunOptions options, const std::vector<std::string>& args,
                 const std::vector<std::string>& run_as, const std::string& shown,
                 std::chrono::milliseconds timeout) {
  ASSERT_GE(pane.fd(), 0);
  options.stdin_fd = options.stdout_fd = options.stderr_fd = pane.fd();
  if (options.env.empty()) options.env = TerminalEnvironment();
  varn = std::make_unique<VarnProcess>(port, options, run_as, args);
  ASSERT_TRUE(varn->started()) << varn->error();
  if (!shown.empty()) {
    ASSERT_TRUE(pane.tmux().WaitForText(shown, timeout)) << shown;
  }
}

void StartRedirected(std::unique_ptr<VarnProcess>& varn, const VirtualPort& port,
                     RunOptions options, KeyPipe* keys, const std::string& screen,
                     const std::vector<std::string>& args, const std::vector<std::string>& run_as,
                     const std::string& errors) {
  const OutputFile screen_file(screen);
  // An empty path gives a descriptor of -1, which is accepted here: that stream then stays as the
  // options have it.
  ASSERT_TRUE(screen.empty() || screen_file.fd() >= 0) << screen;
  const OutputFile errors_file(errors);
  ASSERT_TRUE(errors.empty() || errors_file.fd() >= 0) << errors;
  // Input comes from `keys` first, then from a descriptor already in the options, and from
  // /dev/null when there is neither.
  const bool no_input = keys == nullptr && options.stdin_fd < 0;
  const int null = no_input ? open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;
  if (keys != nullptr) options.stdin_fd = keys->read_end();
  if (no_input) options.stdin_fd = null;
  if (!screen.empty()) options.stdout_fd = screen_file.fd();
  if (!errors.empty()) options.stderr_fd = errors_file.fd();
  varn = std::make_unique<VarnProcess>(port, options, run_as, args);
  // The constructor is handed these descriptors through the options, so they are closed only after
  // it.
  if (null >= 0) close(null);
  if (keys != nullptr) keys->CloseReadEnd();
  ASSERT_TRUE(varn->started()) << varn->error();
}

int RunToTheEnd(const VirtualPort& port, RunOptions options, const std::string& keys_file,
                const std::string& keys, const std::string& screen, const std::string& errors,
                const std::vector<std::string>& args, const std::vector<std::string>& run_as) {
  {
    // The scope closes this file before it is opened again as input, at its first byte. A short
    // write counts as a failure, since the program would get only part of the keys.
    const OutputFile file(keys_file);
    if (file.fd() < 0 ||
        write(file.fd(), keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
      ADD_FAILURE() << "cannot write " << keys_file;
      return -1;
    }
  }
  const int input = open(keys_file.c_str(), O_RDONLY | O_CLOEXEC);
  options.stdin_fd = input;
  std::unique_ptr<VarnProcess> varn;
  StartRedirected(varn, port, options, nullptr, screen, args, run_as, errors);
  if (input >= 0) close(input);
  // A failed assertion in StartRedirected only returns to here, so the start is checked again
  // before waiting for the exit.
  return varn && varn->started() ? varn->Exit() : -1;
}

void PressWhenWaiting(PaneTerminal& pane, const VarnProcess& varn, const std::string& key,
                      bool literal) {
  ASSERT_TRUE(WaitUntil([&] { return BlockedPolling(varn.pid()); }));
  pane.tmux().SendKeys(key, literal);
}

void EndTheKeyPause(PaneTerminal& pane, const VarnProcess& varn) {
  // The text may show before the program waits for its key, so the wait is checked separately
  // before Enter goes out.
  ASSERT_TRUE(pane.tmux().WaitForText(kAnyKeyText));
  ASSERT_NO_FATAL_FAILURE(PressWhenWaiting(pane, varn, "Enter"));
}

int RedirectedRunTest::Run(const std::vector<std::string>& args, const std::string& keys,
                           std::vector<std::string> bind_paths) {
  RunOptions options = RunIn(dir);
  options.bind_paths = std::move(bind_paths);
  return RunToTheEnd(port, options, output.File("keys"), keys, output.File("out"),
                     output.File("err"), args);
}

void RedirectedRunTest::Start(std::unique_ptr<VarnProcess>& varn,
                              const std::vector<std::string>& args, KeyPipe& keys) {
  ASSERT_NO_FATAL_FAILURE(StartRedirected(varn, port, RunIn(dir), &keys, output.File("out"), args));
}

}  // namespace varn
