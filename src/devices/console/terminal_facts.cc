#include "devices/console/terminal_facts.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstddef>
#include <cstring>

#include "devices/console/terminfo_entry.h"
#include "devices/core/signal_state.h"
#include "devices/core/waiting.h"
#include "devices/core/write_all.h"

namespace varn {
namespace {

bool CodesetIsUtf8() {
  // Without this call the process stays in the "C" locale, and the codeset reported below would
  // not be the user's.
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

// Everything the child writes until it exits, or nullopt when a read
// fails or a termination signal comes first (the program is ending: the
// child, which may be stuck, is not waited for).
std::optional<std::string> ReadToEnd(int fd) {
  std::string bytes;
  char buffer[1024];
  for (;;) {
    if (WaitFor(fd, POLLIN, kNoDeadline) == WaitOutcome::kTerminated) return std::nullopt;
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count > 0) {
      bytes.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0) {
      return bytes;
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
}

bool ExitedWell(pid_t child) {
  int status = 0;
  pid_t reaped;
  do {
    reaped = waitpid(child, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  // A child killed by a signal fails here too, even if its bytes arrived.
  return reaped == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// SIGCHLD as the system starts it, for the child's lifetime: a parent that
// ignored it (some daemons start their children so) would have the child
// reaped by the kernel, and its exit status, which says that its answer is
// whole, lost.
class DefaultChildSignal {
 public:
  DefaultChildSignal() {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGCHLD, &action, &saved_);
  }
  ~DefaultChildSignal() { sigaction(SIGCHLD, &saved_, nullptr); }
  DefaultChildSignal(const DefaultChildSignal&) = delete;
  DefaultChildSignal& operator=(const DefaultChildSignal&) = delete;

 private:
  struct sigaction saved_ = {};
};

std::optional<TerminalFacts> AskChild(const char* term) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  const DefaultChildSignal default_child_signal;
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    _exit(WriteAll(ends[1], EncodeTerminalFacts(ReadTerminalFacts(term))).whole() ? 0 : 1);
  }
  close(ends[1]);
  std::optional<std::string> answer;
  if (child > 0) answer = ReadToEnd(ends[0]);
  close(ends[0]);
  if (child > 0 && !answer) kill(child, SIGKILL);
  if (child < 0 || !ExitedWell(child) || !answer) return std::nullopt;
  return DecodeTerminalFacts(*answer);
}

}  // namespace

TerminalFacts AskTerminalFacts(const char* term) {
  if (std::optional<TerminalFacts> facts = AskChild(term)) return *facts;
  // Ending: the first step that asks AnswerSignalOrLoss ends the program.
  if (TerminationSignal() != 0) return TerminalFacts{};
  return ReadTerminalFacts(term);
}

TerminalFacts ReadTerminalFacts(const char* term) {
  TerminalFacts facts;
  facts.addresses_cursor = TerminalAddressesCursor(term);
  facts.terminfo = TerminfoKeySequences(term);
  facts.utf8 = CodesetIsUtf8();
  return facts;
}

// Two flags, '0' or '1', then each key: its scan code, the length of its
// bytes in two bytes (high first), the bytes.
std::string EncodeTerminalFacts(const TerminalFacts& facts) {
  std::string bytes;
  bytes += facts.utf8 ? '1' : '0';
  bytes += facts.addresses_cursor ? '1' : '0';
  for (const KeySequence& key : facts.terminfo) {
    // The masked length also bounds the append below, so the prefix always matches the bytes that
    // follow.
    const std::size_t length = key.bytes.size() & 0xffff;
    bytes += static_cast<char>(key.scan_code);
    bytes += static_cast<char>(length >> 8);
    bytes += static_cast<char>(length & 0xff);
    bytes.append(key.bytes, 0, length);
  }
  return bytes;
}

std::optional<TerminalFacts> DecodeTerminalFacts(std::string_view bytes) {
  const auto flag = [](char byte) -> std::optional<bool> {
    if (byte == '0' || byte == '1') return byte == '1';
    return std::nullopt;
  };
  if (bytes.size() < 2) return std::nullopt;
  const std::optional<bool> utf8 = flag(bytes[0]);
  const std::optional<bool> addresses_cursor = flag(bytes[1]);
  if (!utf8 || !addresses_cursor) return std::nullopt;
  TerminalFacts facts;
  facts.utf8 = *utf8;
  facts.addresses_cursor = *addresses_cursor;
  bytes.remove_prefix(2);
  while (!bytes.empty()) {
    if (bytes.size() < 3) return std::nullopt;
    const auto scan_code = static_cast<std::uint8_t>(bytes[0]);
    // Through unsigned char, since a plain char may be negative from 0x80 up. Length 300 travels
    // as 1, 44 and returns as 1 * 256 + 44.
    const std::size_t length = static_cast<std::size_t>(static_cast<unsigned char>(bytes[1])) << 8 |
                               static_cast<unsigned char>(bytes[2]);
    bytes.remove_prefix(3);
    if (bytes.size() < length) return std::nullopt;
    facts.terminfo.push_back({std::string(bytes.substr(0, length)), scan_code});
    bytes.remove_prefix(length);
  }
  return facts;
}

}  // namespace varn
