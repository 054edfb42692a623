// Device profiles end to end: the real program on a virtual port with a
// built-in profile, the same profile as a file, and a user's own profile
// file, each exact on the wire; and every fault of a profile refused with
// status 2 before anything is opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "built_in_profiles.h"
#include "e2e.h"
#include "launcher.h"
#include "open_watch.h"
#include "sender/profile_file.h"
#include "tools/vport/virtual_port.h"
#include "varn_process.h"

namespace varn {
namespace {

using namespace std::string_literals;

class ProfileE2eTest : public VirtualPortTest {
 protected:
  // Starts VARN in `dir` with `args` on `file`, its keys typed into a
  // pipe; its screen and errors go into files.
  void Start(const std::string& file, const std::vector<std::string>& args) {
    dir.Write("msg.txt", file);
    varn.reset();  // the last run's namespace goes before the next is made
    keys = std::make_unique<KeyPipe>();
    StartRedirected(varn, port, RunIn(dir), keys.get(), output.File("screen"), args, {},
                    output.File("err"));
  }

  // The input ends; the exit status once the port is quiet.
  int End() {
    keys->End();
    const int status = varn->Exit();
    port.Settle();
    return status;
  }

  // Runs VARN on `file`, sending `messages` with the input ending right
  // after.
  int SendAll(const std::string& file, int messages, const std::vector<std::string>& args) {
    Start(file, args);
    EXPECT_TRUE(keys->Type(KeysFor(messages)));
    return End();
  }

  ScratchDir dir;     // the program's current directory
  ScratchDir output;  // its input and output
  VirtualPort port;
  std::unique_ptr<KeyPipe> keys;
  std::unique_ptr<VarnProcess> varn;
};

struct WireCase {
  std::string profile;
  bool as_file;                   // the built-in's text copied into a file
  std::vector<std::string> more;  // further arguments
  std::string text;
  std::string wire;
  speed_t speed;
};

void PrintTo(const WireCase& c, std::ostream* os) {
  *os << c.profile << (c.as_file ? " as a file " : " ") << c.text;
}

class BuiltInWireTest : public ProfileE2eTest, public ::testing::WithParamInterface<WireCase> {};

// A pseudo-terminal is held at 8 data bits and no parity by the kernel:
// the frame's bits on a 7-bit line are checked on the 8250 in the VM.
TEST_P(BuiltInWireTest, SendsTheFrameOnItsLine) {
  const WireCase& c = GetParam();
  std::string profile = c.profile;
  if (c.as_file) {
    profile = output.File("copy.profile");
    output.Write("copy.profile", BuiltInText(c.profile));
  }
  std::vector<std::string> args = {"--profile", profile};
  args.insert(args.end(), c.more.begin(), c.more.end());
  Start(c.text + "\r\n", args);
  ASSERT_TRUE(keys->Type(KeysFor(1)));
  // The line as the program set it up, while it holds the port.
  EXPECT_TRUE(port.WaitForReceived(c.wire.size(), std::chrono::seconds(10)));
  const termios line = port.SlaveSettings();
  EXPECT_EQ(cfgetospeed(&line), c.speed);
  EXPECT_EQ(End(), 0) << output.Read("err") << output.Read("screen");
  EXPECT_EQ(port.Received(), c.wire);
  // The screen shows the text as the classic frame would.
  EXPECT_NE(output.Read("screen").find("\n" + c.text + "\r\n"), std::string::npos);
}

const std::string kAlphaHello =
    "\0\0\0\0\0\x01Z00\x02"s
    "AAHELLO\x03"s
    "01FB\x04"s;

INSTANTIATE_TEST_SUITE_P(
    Vectors, BuiltInWireTest,
    ::testing::Values(
        WireCase{"alpha", false, {}, "HELLO", kAlphaHello, B9600},
        WireCase{"alpha", true, {}, "HELLO", kAlphaHello, B9600},
        WireCase{"alpha",
                 false,
                 {"--address", "05", "--line", "2400"},
                 "HELLO",
                 "\0\0\0\0\0\x01Z05\x02"s
                 "AAHELLO\x03"s
                 "01FB\x04"s,
                 B2400},
        WireCase{"am03127", false, {}, "HELLO", "<ID01><L1><PA><FE><MA><WC><FE>HELLO36<E>", B9600},
        WireCase{"am03127", true, {}, "HELLO", "<ID01><L1><PA><FE><MA><WC><FE>HELLO36<E>", B9600},
        WireCase{"ibis", false, {}, "z123", "z123\r\x38", B1200},
        WireCase{"ibis", true, {}, "z123", "z123\r\x38", B1200},
        WireCase{"crlf", false, {}, "Hi there", "Hi there\r\n", B9600}));

TEST_F(ProfileE2eTest, AUsersProfileFileIsExactOnTheWire) {
  // A preamble outside the checks' range, an address, a CRC as hex digits
  // and a sum of everything after the preamble, the CRC too, as a byte.
  output.Write("shop.profile",
               "# the shop window sign\n"
               "about = the shop sign\n"
               "frame = \\x16\\x16\\x16{check-from}\\x01{address}\\x02{text}\\x03"
               "{crc16:hex}{sum8:raw:5A}\\x04\n");
  EXPECT_EQ(SendAll("Open 9-17\r\n;comment\r\nClosed\r\n", 2,
                    {"--profile", output.File("shop.profile"), "--address", "B7"}),
            0)
      << output.Read("err");
  EXPECT_EQ(port.Received(),
            "\x16\x16\x16\x01"
            "B7\x02Open 9-17\x03"
            "F957\x44\x04"
            "\x16\x16\x16\x01"
            "B7\x02"
            "Closed\x03"
            "19D6\x17\x04"s);
  const std::string screen = output.Read("screen");
  EXPECT_NE(screen.find("\nOpen 9-17\r\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\nClosed\r\n"), std::string::npos) << screen;
}

TEST_F(ProfileE2eTest, ATextMapChangesTheWireAndNotTheScreen) {
  output.Write("p", "frame = \\x02{text}\\x03\nmap = \\x02 \\x10\\x02\nmap = \\x8E \\x5B\n");
  EXPECT_EQ(SendAll("A\x02\x8E"
                    "B\r\n",
                    1, {"--profile", output.File("p")}),
            0)
      << output.Read("err");
  EXPECT_EQ(port.Received(),
            "\x02"
            "A\x10\x02\x5B"
            "B\x03");
  EXPECT_NE(output.Read("screen").find("\nA\x02\x8E"
                                       "B\r\n"),
            std::string::npos);
}

TEST_F(ProfileE2eTest, InitAndExitFramesGoOutOnceAroundTheMessages) {
  output.Write("p", "frame = {text}\\r\ninit = \\x1b@{address}\naddress = 9\nexit = \\x1bE\n");
  EXPECT_EQ(SendAll("a\r\nb\r\n", 2, {"--profile", output.File("p")}), 0) << output.Read("err");
  EXPECT_EQ(port.Received(),
            "\x1b@9a\rb\r\x1b"
            "E");
}

// A signal ends the program as the end of input does: the exit frame goes
// after the messages.
TEST_F(ProfileE2eTest, TheExitFrameGoesOutAtASignalsEndToo) {
  output.Write("p", "frame = {text}\\r\ninit = \\x1b@\nexit = \\x1bE\n");
  for (const int signal_number : {SIGTERM, SIGHUP}) {
    const std::size_t before = port.Received().size();
    Start("a\r\n", {"--profile", output.File("p")});
    ASSERT_TRUE(keys->Type(KeysFor(1)));
    ASSERT_TRUE(port.WaitForReceived(before + 4, std::chrono::seconds(10)));
    ASSERT_EQ(kill(varn->pid(), signal_number), 0);
    EXPECT_EQ(varn->Exit(), 128 + signal_number) << output.Read("err");
    port.Settle();
    EXPECT_EQ(port.Received().substr(before),
              "\x1b@a\r\x1b"
              "E")
        << signal_number;
  }
}

TEST_F(ProfileE2eTest, AMessageLongerThanMaxTextIsShownAndLoggedNotSent) {
  output.Write("p", "frame = {text}\\r\nmax-text = 5\n");
  const std::string log = output.File("sent.log");
  EXPECT_EQ(
      SendAll("short\r\ntoo long\r\nok\r\n", 3, {"--profile", output.File("p"), "--log", log}), 0)
      << output.Read("err");
  EXPECT_EQ(port.Received(), "short\rok\r");
  const std::string screen = output.Read("screen");
  EXPECT_NE(
      screen.find("\r\nshort\r\ntoo long\r\nNot sent: 8 bytes, more than max-text 5\r\nok\r\n"),
      std::string::npos)
      << screen;
  const std::string logged = output.Read("sent.log");
  EXPECT_NE(logged.find(" sent pass 1 line 1 bytes 5 short\n"), std::string::npos) << logged;
  EXPECT_NE(logged.find(" refused pass 1 line 2 bytes 8 8 bytes, more than max-text 5\n"),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find(" sent pass 1 line 3 bytes 2 ok\n"), std::string::npos) << logged;
}

TEST_F(ProfileE2eTest, ADryRunShowsEachFrameAndOpensNoPort) {
  OpenWatch watch(port.slave_path());
  ASSERT_TRUE(watch.watching());
  output.Write("p", "frame = {text}\\r\nmax-text = 5\n");
  Start("HELLO\r\n;note\r\n\r\nz123\r\ntoo long\r\n", {"--dry-run", "--profile", "ibis"});
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(output.Read("screen"), "line 1: HELLO\\r0\nline 4: z123\\r8\nline 5: too long\\r,\n");
  EXPECT_EQ(output.Read("err"), "");
  Start("short\ntoo long\n", {"--dry-run", "--profile", output.File("p"), "--line-ends", "any"});
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(output.Read("screen"),
            "line 1: short\\r\nline 2: not sent: 8 bytes, more than max-text 5\n");
  EXPECT_EQ(output.Read("err"), "");
  Start("one\ntwo\n", {"--dry-run"});
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(output.Read("screen"), "line 1:  one\\ntwo\\n\\r\n");
  EXPECT_EQ(output.Read("err"),
            "varn: msg.txt has LF line ends only: it is one message; convert it or use "
            "--line-ends any\n");
  EXPECT_EQ(watch.Opens(), 0);
  EXPECT_EQ(port.Received(), "");
}

TEST_F(ProfileE2eTest, WithLineEndsAnyAnLfFileIsALineAMessage) {
  EXPECT_EQ(SendAll("first\nsecond\r\nthird\n", 3, {"--line-ends", "any"}), 0);
  EXPECT_EQ(port.Received(), OnTheLine("first") + OnTheLine("second") + OnTheLine("third"));
}

TEST_F(ProfileE2eTest, AnLfOnlyFileIsNotedInTheLogAndNotOnTheScreen) {
  const std::string log = output.File("sent.log");
  EXPECT_EQ(SendAll("first\nsecond\n", 1, {"--log", log}), 0);
  EXPECT_EQ(port.Received(), OnTheLine("first\nsecond\n"));
  const std::string logged = output.Read("sent.log");
  EXPECT_NE(logged.find(" start varn "), std::string::npos);
  EXPECT_NE(logged.find(" note msg.txt has LF line ends only: it is one message; convert it or "
                        "use --line-ends any\n"),
            std::string::npos)
      << logged;
  EXPECT_EQ(output.Read("screen").find("LF line ends"), std::string::npos);
  EXPECT_EQ(output.Read("err"), "");
  // Not with --line-ends any, nor for a file with CR line ends.
  EXPECT_EQ(SendAll("first\nsecond\n", 2, {"--log", log, "--line-ends", "any"}), 0);
  EXPECT_EQ(SendAll("first\r\nsecond\n", 2, {"--log", log}), 0);
  const std::string again = output.Read("sent.log");
  EXPECT_EQ(again.find("LF line ends", again.find("LF line ends") + 1), std::string::npos) << again;
}

// Opening a serial port can disturb the device on it (DTR rises): a
// profile path that names one is refused before any open.
TEST_F(ProfileE2eTest, AProfilePathThatIsAPortIsRefusedUnopened) {
  dir.Write("msg.txt", "Hello\r\n");
  const OutputFile err(output, "err");
  ASSERT_GE(err.fd(), 0);
  OpenWatch watch(port.slave_path());
  ASSERT_TRUE(watch.watching());
  RunOptions options = RunIn(dir);
  options.bind_paths = {"/dev/ttyUSB0"};
  options.stdout_fd = options.stderr_fd = err.fd();
  KeyPipe run_keys;
  std::unique_ptr<VarnProcess> run;
  ASSERT_NO_FATAL_FAILURE(StartRedirected(run, port, options, &run_keys, "",
                                          {"--profile", "/dev/ttyUSB0", "--dry-run"}));
  EXPECT_EQ(run->Exit(), 2);
  EXPECT_EQ(output.Read("err"),
            "varn: --profile /dev/ttyUSB0: not a regular file (the built-in profiles: "
            "--list-profiles)\nTry 'varn --help'.\n");
  EXPECT_EQ(watch.Opens(), 0);
}

struct Fault {
  std::string file;  // the profile file; empty: none
  std::vector<std::string> args;
  std::string error;  // with PROFILE for the file's path
};

void PrintTo(const Fault& c, std::ostream* os) { *os << c.error; }

class ProfileFaultTest : public ProfileE2eTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(ProfileFaultTest, IsRefusedWithNothingOpenedOrSent) {
  const Fault& c = GetParam();
  const std::string path = output.File("my.profile");
  if (!c.file.empty()) output.Write("my.profile", c.file);
  std::vector<std::string> args = {"--profile", path, "--log", "sent.log"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  OpenWatch watch(port.slave_path());
  ASSERT_TRUE(watch.watching());
  Start("Hello\r\n", args);  // no key typed: the program reads none
  EXPECT_EQ(End(), 2);
  std::string error = c.error;
  error.replace(error.find("PROFILE"), 7, path);
  EXPECT_EQ(output.Read("err"), "varn: " + error + "\nTry 'varn --help'.\n");
  EXPECT_EQ(output.Read("screen"), "");
  EXPECT_EQ(watch.Opens(), 0);
  EXPECT_EQ(port.Received(), "");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"msg.txt"});  // no log was made
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ProfileFaultTest,
    ::testing::Values(
        Fault{"",
              {},
              "--profile PROFILE: No such file or directory (the built-in profiles: "
              "--list-profiles)"},
        Fault{"frame = {text}{sum9:hex}\n",
              {},
              "PROFILE:1: unknown check {sum9:hex}: the kinds are sum8, sum16, xor8, crc16"},
        Fault{"about = x\nframe = {text}\\e\n",
              {},
              "PROFILE:2: bad escape \\e: the escapes are \\xNN \\0 \\r \\n \\t \\\\ \\{"},
        Fault{"frame = \\x02\\x03\n", {}, "PROFILE:1: the frame has no {text}"},
        Fault{"frame = {text}{speed}\n",
              {},
              "PROFILE:1: unknown field {speed}: the fields are {text} {address} {pause} "
              "{check-from} and checks {KIND:FORM[:SEED]}"},
        Fault{"frame = {text}{crc16:raw}\n",
              {"--line", "9600,e,7"},
              "PROFILE:1: a raw crc16 needs 8 data bits; a line of 7 would drop its top bits "
              "(write it as hex, or use --line with 8 data bits)"},
        Fault{"frame = {text}\\r\n",
              {"--address", "01"},
              "--address: the profile PROFILE has no {address}"}));

}  // namespace
}  // namespace varn
