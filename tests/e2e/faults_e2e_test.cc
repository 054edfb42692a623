// The real program against faults and bad input: the message file changed
// under it, a line far too long, bytes of every value, the port going away,
// termination signals, an output pipe nobody reads, keys typed while it is
// busy, and a second copy of it after the same port. Each case checks that
// nothing handed to the port was lost and that the terminal, if there is
// one, is left as it was found.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "devices/console/cp437.h"
#include "devices/console/screen_model.h"
#include "devices/ending/error_messages.h"
#include "e2e.h"
#include "launcher.h"
#include "pane_terminal.h"
#include "proc_probe.h"
#include "reports.h"
#include "tmux.h"
#include "tools/vport/virtual_port.h"
#include "varn_process.h"

namespace varn {
namespace {

using std::chrono::seconds;

constexpr int kWidth = 80;
constexpr int kHeight = 25;
constexpr std::string_view kFinalPause = kAnyKeyText;

// A message of `rows` screen rows of 80 bytes, each starting with `letter`
// and its number, so that the last row on the screen tells how much of it
// was echoed.
std::string NumberedRows(char letter, int rows) {
  std::string message;
  for (int row = 0; row < rows; ++row) {
    char number[16];
    std::snprintf(number, sizeof number, "%c%04d:", letter, row);
    message += number + std::string(kWidth - 6, static_cast<char>('a' + row % 26));
  }
  return message;
}

// How many bytes of a NumberedRows message the screen shows, from its last
// row; npos when the screen does not end in one.
std::size_t EchoedLength(const std::vector<std::string>& rows, char letter) {
  const std::regex numbered(std::string(1, letter) + "([0-9]{4}):.*");
  std::smatch match;
  for (std::size_t i = rows.size(); i-- > 0;) {
    if (rows[i].empty()) continue;
    if (std::regex_match(rows[i], match, numbered)) {
      return std::stoul(match[1]) * kWidth + rows[i].size();
    }
    // A row too short to show its number follows a row that does.
    if (i > 0 && std::regex_match(rows[i - 1], match, numbered)) {
      return (std::stoul(match[1]) + 1) * kWidth + rows[i].size();
    }
    break;
  }
  return std::string::npos;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class FaultsTest : public VirtualPortTest {
 protected:
  // VARN reading its keys from `keys`, its screen going to dir/`screen`
  // unless `options` give standard output a descriptor of their own.
  void StartRedirected(std::unique_ptr<VarnProcess>& varn, KeyPipe& keys, RunOptions options = {},
                       const std::string& screen = "screen") {
    options.cwd = dir.path();
    ASSERT_NO_FATAL_FAILURE(varn::StartRedirected(varn, port, options, &keys,
                                                  options.stdout_fd < 0 ? dir.File(screen) : ""));
  }

  // VARN on the terminal of a fresh 80 x 25 pane, found as it is now; once
  // the pane shows `shown`.
  void StartInPane(std::unique_ptr<VarnProcess>& varn, const std::vector<std::string>& run_as = {},
                   const std::vector<std::string>& args = {}, const std::string& shown = kPrompt) {
    pane = std::make_unique<PaneTerminal>(kWidth, kHeight);
    modes_found = pane->Modes();
    state_found = pane->State();
    ASSERT_NO_FATAL_FAILURE(varn::StartInPane(varn, port, *pane, RunIn(dir), args, run_as, shown));
  }

  // Whether VARN has read every key typed and waits for the next.
  static bool AwaitsAKey(const VarnProcess& varn, const KeyPipe& keys) {
    return keys.Unread() == 0 && WaitingToRead(varn.pid(), STDIN_FILENO);
  }

  // Whether VARN is held up handing bytes to the port.
  bool SendingHeldUp(const VarnProcess& varn) const {
    return WaitingToWrite(varn.pid(), DescriptorOn(varn.pid(), port.slave_device()));
  }

  // Starts VARN in the pane on a file whose first line is `message` (more
  // than the pty holds), presses a key and returns once the device has
  // stopped reading after 1000 bytes and VARN is held up sending.
  void StartHeldUpMidMessage(const std::string& message, const std::string& more,
                             std::unique_ptr<VarnProcess>& varn) {
    dir.Write("msg.txt", message + "\r\n" + more);
    port.StopReadingAfter(1000);
    ASSERT_NO_FATAL_FAILURE(StartInPane(varn));
    pane->tmux().SendKeys("x", true);
    ASSERT_TRUE(WaitUntil([&] { return SendingHeldUp(*varn); }));
  }

  void ExpectTerminalAsFound() {
    EXPECT_EQ(pane->Modes(), modes_found);
    EXPECT_EQ(pane->State(), state_found);
  }

  // Ends the key pause after a report with a key, once the program waits for
  // it (keys typed during the pause before it are discarded).
  void EndTheFinalPause(VarnProcess& varn, int status) {
    ASSERT_NO_FATAL_FAILURE(EndTheKeyPause(*pane, varn));
    EXPECT_EQ(varn.Exit(), status);
    ExpectTerminalAsFound();
  }

  ScratchDir dir;
  VirtualPort port;
  std::unique_ptr<PaneTerminal> pane;
  std::string modes_found;
  std::map<std::string, std::string> state_found;
};

// --- The message file changed between two passes ---

struct FileChange {
  const char* name;
  void (*apply)(const ScratchDir& dir);
  const char* report;
  bool unprivileged;  // root reads a file whatever its permission bits say
};

void PrintTo(const FileChange& change, std::ostream* out) { *out << change.name; }

const FileChange kFileChanges[] = {
    {"Removed", [](const ScratchDir& dir) { std::remove(dir.File("msg.txt").c_str()); },
     "File not found", false},
    {"ReplacedByADirectory",
     [](const ScratchDir& dir) {
       std::remove(dir.File("msg.txt").c_str());
       mkdir(dir.File("msg.txt").c_str(), 0755);
     },
     "Path/File access error", false},
    {"MadeUnreadable", [](const ScratchDir& dir) { chmod(dir.File("msg.txt").c_str(), 0); },
     "Path/File access error", true},
};

class FileChangeTest : public FaultsTest, public ::testing::WithParamInterface<FileChange> {};

TEST_P(FileChangeTest, IsReportedAtTheNextOpen) {
  std::vector<std::string> run_as;
  if (GetParam().unprivileged) {
    VARN_REQUIRE_ROOT("running VARN as another user");
    if (RunShell("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "setpriv is missing";
    run_as = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    ASSERT_EQ(chmod(port.slave_path().c_str(), 0666), 0);
  }
  dir.Write("msg.txt", "one\r\n");
  std::unique_ptr<VarnProcess> varn;
  ASSERT_NO_FATAL_FAILURE(StartInPane(varn, run_as));
  pane->tmux().SendKeys("x", true);
  ASSERT_TRUE(port.WaitForReceived(OnTheLine("one").size(), seconds(10)));

  GetParam().apply(dir);
  pane->tmux().SendKeys("x", true);  // ends the pass; the next opens the file again
  ASSERT_TRUE(pane->tmux().WaitForText(kFinalPause));
  const std::vector<std::string> rows = pane->tmux().Rows();
  ASSERT_GE(rows.size(), 6u);
  EXPECT_EQ(rows[0], kBanner);
  EXPECT_EQ(rows[1], "");
  EXPECT_EQ(rows[2], "");
  EXPECT_TRUE(rows[3].starts_with(ReportLead(GetParam().report))) << rows[3];
  EXPECT_EQ(rows[5], kFinalPause);
  EndTheFinalPause(*varn, 255);
  port.Settle();
  EXPECT_EQ(port.Received(), OnTheLine("one"));
}

INSTANTIATE_TEST_SUITE_P(MessageFile, FileChangeTest, ::testing::ValuesIn(kFileChanges),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The message file changed during a pass ---

TEST_F(FaultsTest, LinesAddedAfterTheEndWasMetWaitForTheNextPass) {
  // The last line runs into the end of the file: reading it meets the end.
  dir.Write("msg.txt", "one\r\ntwo");
  KeyPipe keys;
  std::unique_ptr<VarnProcess> varn;
  ASSERT_NO_FATAL_FAILURE(StartRedirected(varn, keys));
  // Two keys per message: one ends the wait, the message's own poll drops
  // the other.
  keys.Type("abcd");
  ASSERT_TRUE(port.WaitForReceived((OnTheLine("one") + OnTheLine("two")).size(), seconds(10)));
  ASSERT_TRUE(WaitUntil([&] { return AwaitsAKey(*varn, keys); }));

  std::ofstream(dir.File("msg.txt"), std::ios::app | std::ios::binary) << "\r\nthree\r\n";
  // e ends the pass at once; f ends the next pass's first wait; then two
  // keys per message, and ESC.
  keys.Type("efghijk\x1b");
  EXPECT_EQ(varn->Exit(), 0);
  port.Settle();
  EXPECT_EQ(port.Received(), OnTheLine("one") + OnTheLine("two") + OnTheLine("one") +
                                 OnTheLine("two") + OnTheLine("three"));
  EXPECT_TRUE(
      dir.Read("screen").starts_with(kPass + "one\r\ntwo\r\n" + kPass + "one\r\ntwo\r\nthree\r\n"))
      << dir.Read("screen");
}

TEST_F(FaultsTest, FileCutShortDuringAPassEndsThePassAtTheCut) {
  // Lines long enough that the cut falls in bytes not yet read.
  std::vector<std::string> lines;
  std::string file;
  for (char letter = 'a'; letter < 'g'; ++letter) {
    lines.push_back(std::string(30000, letter));
    file += lines.back() + "\r\n";
  }
  dir.Write("msg.txt", file);
  KeyPipe keys;
  std::unique_ptr<VarnProcess> varn;
  ASSERT_NO_FATAL_FAILURE(StartRedirected(varn, keys));
  keys.Type("ab");
  ASSERT_TRUE(port.WaitForReceived(OnTheLine(lines[0]).size(), seconds(10)));
  ASSERT_TRUE(WaitUntil([&] { return AwaitsAKey(*varn, keys); }));

  const std::size_t two_lines = 2 * (lines[0].size() + 2);
  ASSERT_EQ(truncate(dir.File("msg.txt").c_str(), static_cast<off_t>(two_lines)), 0);
  // A key at a time until the next pass begins.
  for (int key = 0; key < 40 && Count(dir.Read("screen"), kBanner) < 2; ++key) {
    keys.Type("k");
    ASSERT_TRUE(WaitUntil([&] { return AwaitsAKey(*varn, keys); }));
  }
  ASSERT_EQ(Count(dir.Read("screen"), kBanner), 2u) << "the pass never ended";
  port.Settle();
  const std::string first_pass = port.Received();
  keys.Type("abcd");
  keys.End();
  EXPECT_EQ(varn->Exit(), 0);

  // What the pass sent before the cut came in order, whole lines but for
  // a last one that the cut may have shortened.
  std::vector<std::string> sent;
  for (std::size_t at = 0; at < first_pass.size();) {
    const std::size_t cr = first_pass.find('\r', at);
    ASSERT_NE(cr, std::string::npos) << "a message without its CR";
    sent.push_back(first_pass.substr(at, cr - at));
    at = cr + 1;
  }
  ASSERT_GE(sent.size(), 1u);
  ASSERT_LE(sent.size(), lines.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const std::string whole = " " + lines[i];
    if (i + 1 < sent.size()) {
      EXPECT_EQ(sent[i], whole) << "message " << i;
    } else {
      EXPECT_TRUE(sent[i].size() > 1 && whole.starts_with(sent[i])) << "message " << i;
    }
  }
  port.Settle();
  EXPECT_EQ(port.Received().substr(first_pass.size()), OnTheLine(lines[0]) + OnTheLine(lines[1]));
}

// --- A line far beyond the longest allowed ---

// Writes 'A' into a FIFO without end (up to 1 GiB) and tells how much of it
// was read.
class EndlessLine {
 public:
  explicit EndlessLine(const std::string& path) {
    if (mkfifo(path.c_str(), 0644) != 0) return;
    // Read-write, so that the FIFO has a writer from the start and no
    // write ever fails for want of a reader.
    fd_ = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ >= 0) feeder_ = std::thread([this] { Feed(); });
  }
  ~EndlessLine() {
    Stop();
    if (fd_ >= 0) close(fd_);
  }

  bool ok() const { return fd_ >= 0; }
  void Stop() {
    stop_ = true;
    if (feeder_.joinable()) feeder_.join();
  }
  // What the reader took out of the FIFO.
  std::int64_t Consumed() const {
    int unread = 0;
    ioctl(fd_, FIONREAD, &unread);
    return written_ - unread;
  }

 private:
  void Feed() {
    const std::string chunk(65536, 'A');
    while (!stop_ && written_ < (std::int64_t{1} << 30)) {
      const ssize_t count = write(fd_, chunk.data(), chunk.size());
      if (count > 0) {
        written_ += count;
      } else {
        pollfd room = {fd_, POLLOUT, 0};
        poll(&room, 1, 10);
      }
    }
  }

  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<std::int64_t> written_{0};
  std::thread feeder_;
};

// The send log reaching the file size limit: a failure like any other, on
// a terminal too: its report, the key pause, the terminal as it was found.
TEST_F(FaultsTest, TheLogAtTheFileSizeLimitEndsWithTheReportAndTheTerminalRestored) {
  dir.Write("msg.txt", std::string(100, 'a') + "\r\n" + std::string(100, 'b') + "\r\n");
  std::unique_ptr<VarnProcess> varn;
  ASSERT_NO_FATAL_FAILURE(
      StartInPane(varn, {"prlimit", "--fsize=300", "--"}, {"--log", "sent.log"}));
  pane->tmux().SendKeys("x", true);
  ASSERT_TRUE(port.WaitForReceived(OnTheLine(std::string(100, 'a')).size(), seconds(10)));
  pane->tmux().SendKeys("x", true);  // its log line does not fit
  ASSERT_TRUE(pane->tmux().WaitForText(ReportLead("Disk full")));
  EndTheFinalPause(*varn, 255);
  EXPECT_TRUE(dir.Read("sent.log").ends_with("\n"));
}

TEST_F(FaultsTest, AGigabyteLineFailsAfterLittleMoreThanTheLongestLineIsRead) {
  EndlessLine line(dir.File("msg.txt"));
  ASSERT_TRUE(line.ok());
  std::unique_ptr<VarnProcess> varn;
  ASSERT_NO_FATAL_FAILURE(StartInPane(varn));
  pane->tmux().SendKeys("x", true);
  ASSERT_TRUE(pane->tmux().WaitForText(ReportLead("Illegal function call")));
  ASSERT_TRUE(pane->tmux().WaitForText(kFinalPause));
  const long peak_kib = PeakResidentKib(varn->pid());  // still there, at the key pause
  line.Stop();
  EXPECT_GT(line.Consumed(), 32766);
  EXPECT_LT(line.Consumed(), 256 * 1024);  // the longest line and a read buffer
  EXPECT_GT(peak_kib, 0);
  EXPECT_LT(peak_kib, 64 * 1024);
  EndTheFinalPause(*varn, 255);
  EXPECT_EQ(port.Received(), "");
}

// --- Bytes of every value ---

// Every byte but NUL, CR and SUB, shuffled, in messages of up to 64 bytes;
// then sequences that a terminal would obey if they reached it.
std::vector<std::string> JunkMessages() {
  std::string bytes;
  for (int byte = 1; byte < 256; ++byte) {
    if (byte != '\r' && byte != 26) bytes += static_cast<char>(byte);
  }
  std::mt19937 random(7);
  std::shuffle(bytes.begin(), bytes.end(), random);
  std::vector<std::string> messages;
  for (std::size_t at = 0; at < bytes.size(); at += 64) {
    std::string message = bytes.substr(at, 64);
    // Not a comment, and no LF next to the CR line end, where it would
    // belong to the line end (before it) or make the CR text (after it).
    while (message.front() == ';' || message.front() == '\n' || message.back() == '\n') {
      std::rotate(message.begin(), message.begin() + 1, message.end());
    }
    messages.push_back(message);
  }
  for (const char* sequence : {
           "\x1b]2;junk title\x07\x1b]0;junk\x1b\\",                   // the title
           "\x1b[?1049h\x1b[?47h",                                     // the alternate screen
           "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1005h\x1b[?1006h",  // the mouse
           "\x1b[1;4;5;7;31;42m\x1b[38;5;196mred",                     // attributes, colours
           "\x1b[?25h\x1b[?7h\x1b[4h\x1b[?6h\x1b=\x1b[?1h",  // cursor, wrap, insert, origin, keypad
           "\x1b[5;10r\x1b[2J\x1b[H",                        // scroll region, erase
           "\033c",                                          // full reset
           "\xc2\x9b?1049h\x9b?1049h",                       // CSI as a C1 control
       }) {
    messages.push_back(sequence);
  }
  return messages;
}

// The screen as the program's model has it after the prompts and `messages`.
std::vector<std::string> ModelRows(const std::vector<std::string>& messages) {
  ScreenModel model(kWidth, kHeight);
  auto line = [&](std::string_view text) {
    model.Write(text);
    model.LineEnd();
  };
  model.Clear();
  for (const char* text : {kBanner, "", kFirstPrompt, kPrompt}) line(text);
  for (const std::string& message : messages) {
    for (const char& byte : message) model.Write(std::string_view(&byte, 1));
    line("");
  }
  std::vector<std::string> rows;
  for (int row = 1; row <= kHeight; ++row) {
    std::string text;
    for (int col = 1; col <= kWidth; ++col) text += Cp437Utf8(model.cell(row, col).byte);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    rows.push_back(text);
  }
  return rows;
}

TEST_F(FaultsTest, BytesOfEveryValueReachThePortAndOnlyShowOnTheScreen) {
  std::vector<std::string> messages = JunkMessages();
  std::string file;
  for (const std::string& message : messages) file += message + "\r";
  file += std::string("N\0U\0L\r", 6);  // NUL bytes never reach a line
  messages.push_back("NUL");
  dir.Write("msg.txt", file);

  std::unique_ptr<VarnProcess> varn;
  ASSERT_NO_FATAL_FAILURE(StartInPane(varn));
  std::string wire;
  for (const std::string& message : messages) {
    pane->tmux().SendKeys("x", true);
    wire += OnTheLine(message);
    ASSERT_TRUE(port.WaitForReceived(wire.size(), seconds(10)));
  }
  port.Settle();
  EXPECT_EQ(port.Received(), wire);

  const std::vector<std::string> expected = ModelRows(messages);
  pane->tmux().WaitFor([&](const std::vector<std::string>& rows) { return rows == expected; },
                       seconds(5));
  EXPECT_EQ(pane->tmux().Rows(), expected) << "the pane does not show the glyphs";
  std::map<std::string, std::string> during = pane->State();
  for (const char* mode : {"title", "alternate", "mouse", "keypad", "insert", "origin"}) {
    EXPECT_EQ(during[mode], state_found[mode]) << mode;
  }
  EXPECT_EQ(during["cursor"], "0");
  EXPECT_EQ(during["wrap"], "0");       // the program's own: no write moves the cursor to a new row
  EXPECT_EQ(during["region"], "0-23");  // the program's own: the text area
  for (const std::string& parameter : pane->AttributeParameters()) {
    // Light grey on black, or the defaults.
    EXPECT_TRUE(parameter == "37" || parameter == "40" || parameter == "39" || parameter == "49" ||
                parameter == "0" || parameter.empty())
        << "attribute " << parameter;
  }

  pane->tmux().SendKeys("Escape");
  EndTheFinalPause(*varn, 0);
  EXPECT_EQ(port.Received(), wire);
}

// --- Termination signals mid-message ---

struct Termination {
  int signal_number;
  int status;
};

void PrintTo(const Termination& termination, std::ostream* out) {
  *out << sigabbrev_np(termination.signal_number);
}

class TerminationTest : public FaultsTest, public ::testing::WithParamInterface<Termination> {};

TEST_P(TerminationTest, MidMessageDeliversWhatWasHandedOver) {
  const std::string message = NumberedRows('S', 375);
  std::unique_ptr<VarnProcess> varn;
  ASSERT_NO_FATAL_FAILURE(StartHeldUpMidMessage(message, "never sent\r\n", varn));

  ASSERT_EQ(kill(varn->pid(), GetParam().signal_number), 0);
  ASSERT_TRUE(WaitUntil([&] { return !SignalPending(varn->pid(), GetParam().signal_number); }));
  // The device reads again, so that what was handed over can drain.
  port.StopReadingAfter(SIZE_MAX);
  EXPECT_EQ(varn->Exit(), GetParam().status);
  ExpectTerminalAsFound();

  port.Settle();
  const std::string wire = port.Received();
  const std::size_t echoed = EchoedLength(pane->tmux().Rows(), 'S');
  ASSERT_NE(echoed, std::string::npos) << "the screen does not end in the message";
  EXPECT_LT(echoed, message.size()) << "the program went on with the message after the signal";
  EXPECT_EQ(wire, (" " + message).substr(0, wire.size()));
  // Every byte echoed went out, but for the one whose hand-over the signal cut short.
  EXPECT_TRUE(wire.size() == 1 + echoed || wire.size() == echoed)
      << wire.size() << " bytes on the line, " << echoed << " echoed";
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationTest,
                         ::testing::Values(Termination{SIGTERM, 143}, Termination{SIGHUP, 129}),
                         [](const auto& info) {
                           return std::string(sigabbrev_np(info.param.signal_number));
                         });

// --- Termination signals while work is pending ---

// From the signal on no key is taken, no line read and no byte handed to
// the port, whatever the program was doing: the end comes at once, the
// port gets only what it was handed before, the terminal is restored.
class BusyTerminationTest;

struct BusyMoment {
  const char* name;
  int signal_number;
  // Starts VARN and returns once it is busy as the name says.
  void (*bring)(BusyTerminationTest& test);
};

void PrintTo(const BusyMoment& moment, std::ostream* out) { *out << moment.name; }

class BusyTerminationTest : public FaultsTest, public ::testing::WithParamInterface<BusyMoment> {
 public:
  using FaultsTest::dir;
  using FaultsTest::pane;
  using FaultsTest::StartInPane;

  // 400 short messages, more than any burst of keys below steps through.
  void WriteManyMessages() {
    std::string file;
    for (int i = 0; i < 400; ++i) file += "message " + std::to_string(1000 + i) + "\r\n";
    dir.Write("msg.txt", file);
    longest_message = OnTheLine("message 1000").size();
  }

  void StartWithKeys(const std::string& typed, RunOptions options = {}) {
    keys.Type(typed);
    ASSERT_NO_FATAL_FAILURE(StartRedirected(varn, keys, options));
  }

  // Once a few messages have gone out, so the program is in the midst of them.
  void AwaitSomeMessages() { ASSERT_TRUE(port.WaitForReceived(3 * longest_message, seconds(10))); }

  void AwaitReading(long long bytes) {
    ASSERT_TRUE(WaitUntil([&] { return BytesRead(varn->pid()) > bytes; }));
  }

  KeyPipe keys;
  int unread_output[2] = {-1, -1};  // a pipe the test never reads
  std::unique_ptr<VarnProcess> varn;
  std::size_t longest_message = 0;  // the most the port may get after the signal
  bool watch_reads = false;         // whether to count what is read after the signal
};

void BurstOfKeysInThePane(BusyTerminationTest& test) {
  test.WriteManyMessages();
  ASSERT_NO_FATAL_FAILURE(test.StartInPane(test.varn));
  test.pane->tmux().SendKeys(std::string(500, 'x'), true);
  ASSERT_NO_FATAL_FAILURE(test.AwaitSomeMessages());
}

void AtTheFinalKeyPause(BusyTerminationTest& test) {
  test.dir.Write("msg.txt", "one\r\n");
  ASSERT_NO_FATAL_FAILURE(test.StartInPane(test.varn));
  test.pane->tmux().SendKeys("Escape");
  ASSERT_TRUE(test.pane->tmux().WaitForText(kFinalPause));
  ASSERT_TRUE(WaitUntil([&] { return BlockedPolling(test.varn->pid()); }));
}

const BusyMoment kBusyMoments[] = {
    {"KeysTypedAheadInThePane", SIGTERM, BurstOfKeysInThePane},
    {"KeysTypedAheadInThePaneHangUp", SIGHUP, BurstOfKeysInThePane},
    {"RedirectedKeysTypedAhead", SIGTERM,
     [](BusyTerminationTest& test) {
       test.WriteManyMessages();
       ASSERT_NO_FATAL_FAILURE(test.StartWithKeys(std::string(200, 'x')));
       ASSERT_NO_FATAL_FAILURE(test.AwaitSomeMessages());
     }},
    {"StandardOutputNobodyReads", SIGTERM,
     [](BusyTerminationTest& test) {
       // The echo of 100 keys' messages of 2000 bytes is more than the pipe
       // holds.
       std::string file;
       for (int i = 0; i < 60; ++i) {
         file += std::string(2000, static_cast<char>('a' + i % 26)) + "\r\n";
       }
       test.dir.Write("msg.txt", file);
       test.longest_message = 2002;
       ASSERT_EQ(pipe2(test.unread_output, O_CLOEXEC), 0);
       RunOptions options;
       options.stdout_fd = test.unread_output[1];
       ASSERT_NO_FATAL_FAILURE(test.StartWithKeys(std::string(100, 'x'), options));
       ASSERT_TRUE(WaitUntil([&] { return WaitingToWrite(test.varn->pid(), STDOUT_FILENO); }));
     }},
    {"MessageFileOnDevZero", SIGTERM,
     [](BusyTerminationTest& test) {
       // Every NUL is dropped: a line that never ends.
       ASSERT_EQ(symlink("/dev/zero", test.dir.File("msg.txt").c_str()), 0);
       test.watch_reads = true;
       ASSERT_NO_FATAL_FAILURE(test.StartWithKeys("x"));
       ASSERT_NO_FATAL_FAILURE(test.AwaitReading(4 << 20));
     }},
    {"SparseGigabyteMessageFile", SIGTERM,
     [](BusyTerminationTest& test) {
       test.dir.Write("msg.txt", "");
       ASSERT_EQ(truncate(test.dir.File("msg.txt").c_str(), off_t{1} << 30), 0);
       test.watch_reads = true;
       ASSERT_NO_FATAL_FAILURE(test.StartWithKeys("x"));
       ASSERT_NO_FATAL_FAILURE(test.AwaitReading(4 << 20));
     }},
    {"FinalKeyPause", SIGTERM, AtTheFinalKeyPause},
    {"FinalKeyPauseHangUp", SIGHUP, AtTheFinalKeyPause},
};

TEST_P(BusyTerminationTest, EndsAtOnceWithNothingMoreTakenReadOrSent) {
  const BusyMoment& moment = GetParam();
  ASSERT_NO_FATAL_FAILURE(moment.bring(*this));
  const std::size_t sent_before = port.Received().size();
  const long long read_before = BytesRead(varn->pid());
  long long read_last = read_before;
  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(varn->pid(), moment.signal_number), 0);
  WaitUntil([&] {
    if (const long long read = BytesRead(varn->pid()); read > read_last) read_last = read;
    return Ended(varn->pid());
  });
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_EQ(varn->Exit(seconds(1)), 128 + moment.signal_number);
  port.Settle();
  const std::string wire = port.Received();
  const std::size_t sent_after = wire.size() - sent_before;
  std::printf(
      "[ measured ] %s: ended %lld ms after the signal; %zu bytes reached the port and "
      "%lld bytes were read after it\n",
      moment.name,
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(ended - signalled).count()),
      sent_after, read_last - read_before);
  // At most the message on its way: what was handed over before the signal.
  EXPECT_LE(sent_after, longest_message);
  // At most the read under way and one more the reader had asked for.
  if (watch_reads) {
    EXPECT_LE(read_last - read_before, 2 * 128 * 1024);
  }
  if (pane) ExpectTerminalAsFound();
  if (unread_output[0] >= 0) {
    close(unread_output[0]);
    close(unread_output[1]);
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, BusyTerminationTest, ::testing::ValuesIn(kBusyMoments),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Standard output nobody reads ---

struct DeadOutputRun {
  const char* name;
  const char* file;  // nullptr: no msg.txt
  const char* keys;
  bool input_ends;
  const char* wire;
  int status;
};

void PrintTo(const DeadOutputRun& run, std::ostream* out) { *out << run.name; }

class DeadOutputTest : public FaultsTest, public ::testing::WithParamInterface<DeadOutputRun> {};

TEST_P(DeadOutputTest, KeepsWorkingAndEndsAsUsual) {
  const DeadOutputRun& run = GetParam();
  if (run.file != nullptr) dir.Write("msg.txt", run.file);
  int output[2];
  ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
  close(output[0]);  // the reader has gone before the first byte
  KeyPipe keys;
  keys.Type(run.keys);
  if (run.input_ends) keys.End();
  RunOptions options;
  options.stdout_fd = output[1];
  std::unique_ptr<VarnProcess> varn;
  ASSERT_NO_FATAL_FAILURE(StartRedirected(varn, keys, options));
  close(output[1]);
  EXPECT_EQ(varn->Exit(), run.status);
  port.Settle();
  EXPECT_EQ(port.Received(), run.wire);
}

INSTANTIATE_TEST_SUITE_P(Output, DeadOutputTest,
                         ::testing::Values(DeadOutputRun{"Esc", "one\r\ntwo\r\n", "abcd\x1b", false,
                                                         " one\r two\r", 0},
                                           DeadOutputRun{"EndOfInput", "one\r\ntwo\r\n", "abcd",
                                                         true, " one\r two\r", 0},
                                           DeadOutputRun{"Failure", nullptr, "", false, "", 255}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Keys typed while the program is busy ---

TEST_F(FaultsTest, KeysTypedDuringALongMessageWaitInOrder) {
  const std::string message = NumberedRows('T', 375);  // more than the pty holds
  dir.Write("msg.txt", message + "\r\ntwo\r\nthree\r\nfour\r\n");
  port.StopReadingAfter(1000);
  std::unique_ptr<VarnProcess> varn;
  ASSERT_NO_FATAL_FAILURE(StartInPane(varn));
  pane->tmux().SendKeys("x", true);
  ASSERT_TRUE(WaitUntil([&] { return SendingHeldUp(*varn); }));

  // Typed while the message is held up, each key after the last arrived
  // (it waits in the terminal, or the program has read it).
  for (const char* key : {"a", "F1", "Up", "C-c", "Escape"}) {
    const int waiting = pane->KeysWaiting();
    const long long read = BytesRead(varn->pid());
    pane->tmux().SendKeys(key);
    ASSERT_TRUE(WaitUntil([&] {
      return pane->KeysWaiting() > waiting || BytesRead(varn->pid()) > read;
    })) << key;
  }
  port.StopReadingAfter(SIZE_MAX);
  // a sends two, whose own poll drops F1; Up sends three, whose poll drops
  // Ctrl-C; ESC stops the program before four.
  ASSERT_TRUE(pane->tmux().WaitForText(kFinalPause));
  std::vector<std::string> rows = pane->tmux().Rows();
  const auto stop = std::find_if(rows.begin(), rows.end(), [](const std::string& row) {
    return row.starts_with(ReportLead("STOP"));
  });
  ASSERT_NE(stop, rows.end());
  ASSERT_GE(stop - rows.begin(), 4);
  EXPECT_EQ(std::vector<std::string>(stop - 4, stop),
            (std::vector<std::string>{"two", "three", "", ""}));
  EndTheFinalPause(*varn, 0);
  port.Settle();
  EXPECT_EQ(port.Received(), OnTheLine(message) + OnTheLine("two") + OnTheLine("three"));
}

TEST_F(FaultsTest, EscDuringALongMessageStaysEscWhenAKeyFollowsLater) {
  const std::string message = NumberedRows('E', 375);  // more than the pty holds
  std::unique_ptr<VarnProcess> varn;
  ASSERT_NO_FATAL_FAILURE(StartHeldUpMidMessage(message, "never sent\r\n", varn));

  // ESC, and a key well after the delay that tells ESC from a sequence,
  // both while the message is held up; each is read as it comes.
  pane->tmux().SendKeys("Escape");
  ASSERT_TRUE(WaitUntil([&] { return pane->KeysWaiting() == 0; })) << "ESC was left unread";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  pane->tmux().SendKeys("x", true);
  ASSERT_TRUE(WaitUntil([&] { return pane->KeysWaiting() == 0; })) << "the key was left unread";
  ASSERT_TRUE(SendingHeldUp(*varn));
  port.StopReadingAfter(SIZE_MAX);

  // The message's own poll came before both; ESC stops at the prompt.
  ASSERT_TRUE(pane->tmux().WaitForText(kFinalPause));
  const std::vector<std::string> rows = pane->tmux().Rows();
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const std::string& row) {
    return row.starts_with(ReportLead("STOP"));
  }));
  EndTheFinalPause(*varn, 0);
  port.Settle();
  EXPECT_EQ(port.Received(), OnTheLine(message));
}

// --- A second copy of the program ---

class SecondCopyTest : public FaultsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SecondCopyTest, PassesOverThePortTheFirstHolds) {
  const bool other_port = GetParam();
  dir.Write("msg.txt", "hello\r\n");
  KeyPipe first_keys;
  std::unique_ptr<VarnProcess> first;
  ASSERT_NO_FATAL_FAILURE(StartRedirected(first, first_keys, {}, "first-screen"));
  ASSERT_TRUE(WaitUntil([&] { return AwaitsAKey(*first, first_keys); }));  // it holds the port

  VirtualPort usb;
  RunOptions options;  // the same pty at /dev/ttyS0
  if (other_port) options.more_ports = {{&usb, "/dev/ttyUSB0"}};
  KeyPipe second_keys;
  second_keys.Type("ab");
  second_keys.End();
  std::unique_ptr<VarnProcess> second;
  ASSERT_NO_FATAL_FAILURE(StartRedirected(second, second_keys, options, "second-screen"));
  if (other_port) {
    EXPECT_EQ(second->Exit(), 0);
    usb.Settle();
    EXPECT_EQ(usb.Received(), OnTheLine("hello"));
  } else {
    EXPECT_EQ(second->Exit(), 255);
    EXPECT_TRUE(std::regex_match(dir.Read("second-screen"),
                                 std::regex(ReportPattern("Device unavailable"))))
        << dir.Read("second-screen");
  }

  first_keys.Type("ab");
  first_keys.End();
  EXPECT_EQ(first->Exit(), 0);
  port.Settle();
  EXPECT_EQ(port.Received(), OnTheLine("hello"));  // from the first alone
}

INSTANTIATE_TEST_SUITE_P(Port, SecondCopyTest, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "TakesAnotherPort" : "WithNoOtherPortFails");
});

// --- ESC behind a log line that waits for room ---

TEST_F(FaultsTest, EscEndsTheRunWhileALogLineWaitsForRoomAndTheLineIsMarkedCut) {
  // A log line larger than the pipe holds, whose reader has stopped. Room
  // must come in the log between ESC and the end's write, a moment the
  // program gives no time of its own on a pty (whose queue always reads as
  // empty, so the drain at the end does not wait): with the keys from the
  // pane and the screen into a pipe that the test fills while the program
  // waits on the log, the program is held writing its stop report after
  // ESC, the line cut short, until the test has made room in the log.
  const std::string message(20'000, '\x01');
  dir.Write("msg.txt", message + "\r\n");
  ASSERT_EQ(mkfifo(dir.File("sent.log").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(dir.File("screen").c_str(), 0644), 0);
  const int screen_reader = open(dir.File("screen").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(screen_reader, 0);
  const int screen_writer = open(dir.File("screen").c_str(), O_WRONLY | O_CLOEXEC);
  const int filler = open(dir.File("screen").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(screen_writer, 0);
  ASSERT_GE(filler, 0);
  auto read_all = [](int fd, std::string& into) {
    char buffer[4096];
    for (ssize_t count; (count = read(fd, buffer, sizeof buffer)) > 0;) {
      into.append(buffer, static_cast<std::size_t>(count));
    }
  };
  pane = std::make_unique<PaneTerminal>(kWidth, kHeight);
  modes_found = pane->Modes();
  state_found = pane->State();
  RunOptions options = RunIn(dir);
  options.env = TerminalEnvironment();
  options.stdin_fd = options.stderr_fd = pane->fd();
  options.stdout_fd = screen_writer;
  std::unique_ptr<VarnProcess> varn;
  ASSERT_NO_FATAL_FAILURE(
      varn::StartRedirected(varn, port, options, nullptr, "", {"--log", "sent.log"}));
  close(screen_writer);
  const int reader = open(dir.File("sent.log").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::string screen;
  ASSERT_TRUE(WaitUntil([&] {
    read_all(screen_reader, screen);
    return screen.ends_with(kPass);
  })) << screen;
  std::string log;
  read_all(reader, log);  // the start and open lines
  ASSERT_EQ(Count(log, "\n"), 2u) << log;
  int log_fd = -1;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(varn->pid()) + "/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error).string().ends_with("/sent.log")) {
      log_fd = std::stoi(entry.path().filename().string());
    }
  }
  ASSERT_GE(log_fd, 0);
  pane->tmux().SendKeys("x", true);
  ASSERT_TRUE(WaitUntil([&] {
    read_all(screen_reader, screen);
    return WaitingToWrite(varn->pid(), log_fd);
  })) << "not held up by the log";
  ASSERT_TRUE(port.WaitForReceived(OnTheLine(message).size(), seconds(10)));

  read_all(screen_reader, screen);
  const std::size_t screen_before = screen.size();
  std::size_t filled = 0;
  for (const std::string nuls(4096, '\0');;) {
    const ssize_t count = write(filler, nuls.data(), nuls.size());
    if (count <= 0) break;
    filled += static_cast<std::size_t>(count);
  }
  pane->tmux().SendKeys("Escape");
  ASSERT_TRUE(WaitUntil([&] { return WaitingToWrite(varn->pid(), STDOUT_FILENO); }))
      << "the stop report is not held up";
  read_all(reader, log);
  EXPECT_EQ(Count(log, "\n"), 2u) << "the whole line was written";
  ASSERT_TRUE(WaitUntil([&] {
    read_all(screen_reader, screen);
    return Ended(varn->pid());
  }));
  EXPECT_EQ(varn->Exit(), 0);
  ExpectTerminalAsFound();
  read_all(screen_reader, screen);
  read_all(reader, log);
  close(reader);
  close(filler);
  close(screen_reader);
  ASSERT_GE(screen.size(), screen_before + filled);
  EXPECT_EQ(screen.substr(screen_before, filled), std::string(filled, '\0'));
  screen.erase(screen_before, filled);
  EXPECT_TRUE(
      std::regex_search(screen.substr(screen_before), std::regex(ReportPattern(kStopText) + "$")))
      << screen.substr(screen_before);
  port.Settle();
  EXPECT_EQ(port.Received(), OnTheLine(message));

  const std::size_t sent = log.find(" sent pass 1 line 1 bytes 20000 \\x01");
  ASSERT_NE(sent, std::string::npos) << log.substr(0, 300);
  const std::size_t cut = log.find(" [cut]\n", sent);
  ASSERT_NE(cut, std::string::npos) << "the line cut short is not marked";
  EXPECT_LT(cut - sent, 80'000u) << "the whole line was written";
  const std::string end = log.substr(cut + std::strlen(" [cut]\n"));
  EXPECT_TRUE(std::regex_match(
      end, std::regex("[-0-9T:.+]+ exit 0 " + ReportLinePattern(kStopText) + "\n")))
      << end;
}

}  // namespace
}  // namespace varn
