// The send log end to end: it holds exactly what was sent, its bytes made
// visible, from the start line naming the port and the line asked for to
// the last line saying how the program ended; a log that cannot be written
// (a full file system, a file size limit, a pipe that stops taking bytes or
// whose reader is gone) ends the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "devices/ending/error_messages.h"
#include "e2e.h"
#include "launcher.h"
#include "log_reading.h"
#include "proc_probe.h"
#include "reports.h"
#include "tools/vport/virtual_port.h"
#include "varn_process.h"

namespace varn {
namespace {

class SendLogTest : public RedirectedRunTest {};

// The last report's location in the program's output: what follows the
// lead of a report of no text.
std::string Location(const std::string& out) {
  const std::string lead = ReportLead("");
  const std::size_t at = out.rfind(lead);
  return at == std::string::npos ? "" : out.substr(at + lead.size(), 9);
}

// No port named: the start line says so, the open line names the port taken.
const std::string kStart =
    "start varn " VARN_PROJECT_VERSION " port auto line 9600,n,8,1\nopen port /dev/ttyS0\n";

TEST_F(SendLogTest, TheLogHoldsEveryMessageSentWithItsBytesMadeVisible) {
  std::string high;  // every byte from 128 to 255
  std::string high_escaped;
  for (int byte = 128; byte < 256; ++byte) {
    high += static_cast<char>(byte);
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\x%02x", byte);
    high_escaped += escape;
  }
  // Every control byte but NUL, CR and SUB, which never reach a message.
  const std::string controls =
      "\x01\x02\x03\x04\x05\x06\x07\x08\t\n\x0b\x0c\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18"
      "\x19\x1b\x1c\x1d\x1e\x1f\x7f";
  dir.Write("msg.txt", "Back\\slash \\x41\r\n;comment\r\n" + controls + "\r\n\r\n" + high + "\r\n");
  dir.Write("sent.log", "a line of an earlier run\n");

  // Each message's own poll drops one key typed ahead: k, d (dropped), ...
  EXPECT_EQ(Run({"--log", "sent.log"}, "kdkdkd\x1b"), 0);
  EXPECT_EQ(port.Received(), " Back\\slash \\x41\r " + controls + "\r " + high + "\r");

  const std::string log = dir.Read("sent.log");
  const std::string earlier = "a line of an earlier run\n";
  ASSERT_EQ(log.substr(0, earlier.size()), earlier) << "the log was not appended to";
  EXPECT_EQ(Untimed(log.substr(earlier.size())),
            kStart +
                "sent pass 1 line 1 bytes 15 Back\\\\slash \\\\x41\n"
                "sent pass 1 line 3 bytes 30 "
                "\\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08\\t\\n\\x0b\\x0c\\x0e\\x0f\\x10\\x11"
                "\\x12\\x13\\x14\\x15\\x16\\x17\\x18\\x19\\x1b\\x1c\\x1d\\x1e\\x1f\\x7f\n"
                "sent pass 1 line 5 bytes 128 " +
                high_escaped + "\nexit 0 " + ReportLead(kStopText) + Location(output.Read("out")) +
                "\n");
}

TEST_F(SendLogTest, TheStartLineNamesThePortAndTheLineAskedFor) {
  dir.Write("msg.txt", "one\r\n");
  EXPECT_EQ(
      Run({"--port", "/dev/ttyUSB3", "--line", "2400", "--log", "sent.log"}, "", {"/dev/ttyUSB3"}),
      0);
  EXPECT_EQ(Untimed(dir.Read("sent.log")), "start varn " VARN_PROJECT_VERSION
                                           " port /dev/ttyUSB3 line 2400,n,8,1\n"
                                           "open port /dev/ttyUSB3\n"
                                           "exit 0 end of input\n");
}

struct Ending {
  const char* name;
  bool with_file;                       // msg.txt is there
  std::vector<std::string> bind_paths;  // where the port is
  const char* keys;                     // nullptr: stays waiting, then SIGTERM
  int status;
  std::string log;  // untimed; "@" stands for the report's location
};

void PrintTo(const Ending& c, std::ostream* os) { *os << c.name; }

class LogEndingTest : public SendLogTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(LogEndingTest, TheLastLineSaysHowTheProgramEnded) {
  const Ending& c = GetParam();
  if (c.with_file) dir.Write("msg.txt", "one\r\n");
  int status;
  if (c.keys != nullptr) {
    status = Run({"--log", "sent.log"}, c.keys, c.bind_paths);
  } else {
    KeyPipe keys;
    std::unique_ptr<VarnProcess> started;
    ASSERT_NO_FATAL_FAILURE(Start(started, {"--log", "sent.log"}, keys));
    VarnProcess& varn = *started;
    // At the prompt, waiting for a key.
    ASSERT_TRUE(WaitUntil([&] {
      return output.Read("out").ends_with(std::string(kPrompt) + "\r\n") &&
             (BlockedReading(varn.pid(), STDIN_FILENO) || BlockedPolling(varn.pid()));
    }));
    ASSERT_EQ(kill(varn.pid(), SIGTERM), 0);
    status = varn.Exit();
  }
  EXPECT_EQ(status, c.status);
  std::string expected = c.log;
  if (std::size_t at = expected.find('@'); at != std::string::npos) {
    expected.replace(at, 1, Location(output.Read("out")));
  }
  EXPECT_EQ(Untimed(dir.Read("sent.log")), expected);
  struct stat status_of_log;
  ASSERT_EQ(stat(dir.File("sent.log").c_str(), &status_of_log), 0);
  EXPECT_EQ(status_of_log.st_mode & 0777, 0644u);
}

const Ending kEndings[] = {
    {"Esc",
     true,
     {"/dev/ttyS0"},
     "kd\x1b",
     0,
     kStart + "sent pass 1 line 1 bytes 3 one\nexit 0 " + ReportLead(kStopText) + "@\n"},
    {"EndOfInput",
     true,
     {"/dev/ttyS0"},
     "kd",
     0,
     kStart + "sent pass 1 line 1 bytes 3 one\nexit 0 end of input\n"},
    {"Failure",
     false,
     {"/dev/ttyS0"},
     "k",
     255,
     kStart + "exit 255 " + ReportLead("File not found") + "@\n"},
    // No port taken: no open line.
    {"NoPort",
     true,
     {"/dev/ttyUSB7"},
     "k",
     255,
     "start varn " VARN_PROJECT_VERSION " port auto line 9600,n,8,1\nexit 255 " +
         ReportLead("Device unavailable") + "@\n"},
    {"Sigterm", true, {"/dev/ttyS0"}, nullptr, 143, kStart + "exit 143 signal SIGTERM\n"},
};

INSTANTIATE_TEST_SUITE_P(Log, LogEndingTest, ::testing::ValuesIn(kEndings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SendLogTest, ALogOnAFullFileSystemEndsTheProgramWithDiskFull) {
  // A tmpfs of one page, mounted in the program's own mount namespace, with
  // an earlier log taking all of it but room for the start and open lines.
  dir.Write("msg.txt", "one\r\ntwo\r\n");
  std::filesystem::create_directory(dir.File("full"));
  const std::string script =
      "mount -t tmpfs -o size=4k varn-full full && "
      "head -c 3950 /dev/zero | tr '\\0' x > full/sent.log && "
      "\"$0\" --log full/sent.log; status=$?; cp full/sent.log after.log; exit $status";
  EXPECT_EQ(RunToTheEnd(port, RunIn(dir), output.File("keys"), "kdkd", output.File("out"), "", {},
                        {"sh", "-c", script}),
            255);

  EXPECT_NE(output.Read("out").find("\r\n" + ReportLead("Disk full")), std::string::npos)
      << output.Read("out");
  // The line that did not fit is taken back whole: the next run's first
  // line will not be glued to half of it.
  const std::string log = dir.Read("after.log");
  EXPECT_EQ(log.substr(0, 3950), std::string(3950, 'x'));
  EXPECT_EQ(Untimed(log.substr(3950)), kStart) << log;
  EXPECT_EQ(port.Received(), " one\r");  // the message went out; the next did not
}

TEST_F(SendLogTest, AFileSizeLimitEndsTheProgramWithDiskFullAndItsLockFileRemoved) {
  // Lines of 100 bytes: the log grows faster than the screen, and reaches
  // the limit in the middle of a line.
  std::string messages;
  for (int i = 0; i < 30; ++i)
    messages += std::string(100, static_cast<char>('a' + i % 26)) + "\r\n";
  dir.Write("msg.txt", messages);
  ScratchDir locks;
  std::string keys;
  for (int i = 0; i < 30; ++i) keys += "kd";
  // Not killed by SIGXFSZ (153).
  EXPECT_EQ(RunToTheEnd(port, RunIn(dir, locks), output.File("keys"), keys, output.File("out"), "",
                        {"--log", "sent.log"}, {"prlimit", "--fsize=2000", "--"}),
            255);

  EXPECT_NE(output.Read("out").find("\r\n" + ReportLead("Disk full")), std::string::npos)
      << output.Read("out");
  const std::string log = dir.Read("sent.log");
  ASSERT_TRUE(log.ends_with("\n")) << log;
  const std::string untimed = Untimed(log);
  EXPECT_TRUE(untimed.starts_with(kStart + "sent pass 1 line 1 bytes 100 aaaa")) << untimed;
  EXPECT_EQ(untimed.find("exit "), std::string::npos) << untimed;
  EXPECT_TRUE(locks.Names().empty());
}

TEST_F(SendLogTest, ALogThatStopsTakingBytesLeavesSignalsEndingTheProgramAtOnce) {
  // A message whose log line is larger than a pipe holds: the reader takes
  // the start and open lines, then stops reading, and the line's write stalls.
  const std::string message(20'000, '\x01');
  dir.Write("msg.txt", message + "\r\n");
  const std::string sent_line = "sent pass 1 line 1 bytes 20000 ";
  for (const auto& [signal_number, status] : {std::pair{SIGTERM, 143}, std::pair{SIGHUP, 129}}) {
    SCOPED_TRACE(signal_number);
    std::remove(dir.File("sent.log").c_str());
    ASSERT_EQ(mkfifo(dir.File("sent.log").c_str(), 0644), 0);
    VirtualPort fresh;
    KeyPipe keys;
    std::unique_ptr<VarnProcess> started;
    ASSERT_NO_FATAL_FAILURE(StartRedirected(started, fresh, RunIn(dir), &keys, output.File("out"),
                                            {"--log", "sent.log"}));
    VarnProcess& varn = *started;
    const int reader = open(dir.File("sent.log").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::string log;
    auto read_log = [&] {
      char buffer[4096];
      for (int i = 0; i < 1000; ++i) {
        const ssize_t count = read(reader, buffer, sizeof buffer);
        if (count <= 0) return;
        log.append(buffer, static_cast<std::size_t>(count));
      }
    };
    ASSERT_TRUE(WaitUntil([&] {
      read_log();
      return log.ends_with("\n") && std::count(log.begin(), log.end(), '\n') == 2;
    }));
    ASSERT_TRUE(keys.Type("kd"));
    ASSERT_TRUE(fresh.WaitForReceived(message.size() + 2, std::chrono::seconds(10)));
    // Held up by the log, yet waiting where signals and keys are seen.
    EXPECT_TRUE(WaitUntil([&] { return BlockedPolling(varn.pid()); }));
    ASSERT_TRUE(keys.Type("\x1b"));
    ASSERT_EQ(kill(varn.pid(), signal_number), 0);
    EXPECT_EQ(varn.Exit(std::chrono::seconds(5)), status);
    read_log();
    close(reader);
    // The start and open lines, then as much of the stalled line as the
    // pipe took, and nothing after it: no second line glued to it.
    const std::size_t open_line = log.find("open port ");
    ASSERT_NE(open_line, std::string::npos);
    const std::string rest = log.substr(log.find('\n', open_line) + 1);
    EXPECT_EQ(rest.find('\n'), std::string::npos) << rest.substr(0, 200);
    EXPECT_NE(rest.find(sent_line), std::string::npos) << rest.substr(0, 200);
    EXPECT_EQ(rest.find("exit"), std::string::npos);
  }
}

TEST_F(SendLogTest, ALogWhoseReaderIsGoneEndsTheProgramWithDeviceIoError) {
  dir.Write("msg.txt", "one\r\ntwo\r\n");
  ASSERT_EQ(mkfifo(dir.File("sent.log").c_str(), 0644), 0);
  KeyPipe keys;
  std::unique_ptr<VarnProcess> started;
  ASSERT_NO_FATAL_FAILURE(Start(started, {"--log", "sent.log"}, keys));
  VarnProcess& varn = *started;
  // Opened only now, so that no process forked on the way to the program
  // holds a copy; the program's open of the log waits for it.
  const int reader = open(dir.File("sent.log").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);

  // The start and open lines arrive; then the reader goes, and the next
  // line fails.
  std::string log;
  ASSERT_TRUE(WaitUntil([&] {
    char buffer[512];
    const ssize_t count = read(reader, buffer, sizeof buffer);
    if (count > 0) log.append(buffer, static_cast<std::size_t>(count));
    return log.ends_with("\n") && std::count(log.begin(), log.end(), '\n') == 2;
  }));
  close(reader);
  EXPECT_EQ(Untimed(log), kStart);
  ASSERT_TRUE(keys.Type("kd"));  // the prompt's key, and the one the message drops
  EXPECT_EQ(varn.Exit(), 255);
  EXPECT_NE(output.Read("out").find("\r\n" + ReportLead("Device I/O error")), std::string::npos)
      << output.Read("out");
  EXPECT_EQ(port.Received(), " one\r");
}

}  // namespace
}  // namespace varn
