// The command line end to end: help, version and usage errors leave a
// usable port unopened and untouched, on a terminal the screen and its
// modes too; a run without options opens the port as the watch sees.
#include <gtest/gtest.h>
#include <termios.h>

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "devices/core/escaped_bytes.h"
#include "e2e.h"
#include "launcher.h"
#include "open_watch.h"
#include "tmux.h"
#include "tools/vport/virtual_port.h"
#include "varn_process.h"

namespace varn {
namespace {

constexpr char kTryHelp[] = "Try 'varn --help'.\n";

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && cfgetispeed(&a) == cfgetispeed(&b) &&
         cfgetospeed(&a) == cfgetospeed(&b);
}

class CommandLineTest : public RedirectedRunTest {};

// --- Help, version and usage errors ---

struct Invocation {
  std::vector<std::string> args;
  int status;
  std::string out;  // exact, or with "..." at its end: its start
  std::string err;
};

void PrintTo(const Invocation& c, std::ostream* os) {
  *os << "varn";
  for (const std::string& arg : c.args) *os << " '" << EscapedBytes(arg) << "'";
}

class InvocationTest : public CommandLineTest, public ::testing::WithParamInterface<Invocation> {};

TEST_P(InvocationTest, AnswersWithoutOpeningOrChangingThePort) {
  const Invocation& c = GetParam();
  dir.Write("msg.txt", "Hello\r\n");
  const termios before = port.SlaveSettings();
  OpenWatch watch(port.slave_path());
  ASSERT_TRUE(watch.watching());

  EXPECT_EQ(Run(c.args, "k\x1b"), c.status);
  const std::string out = output.Read("out");
  if (c.out.ends_with("...")) {
    EXPECT_EQ(out.substr(0, c.out.size() - 3), c.out.substr(0, c.out.size() - 3)) << out;
  } else {
    EXPECT_EQ(out, c.out);
  }
  EXPECT_EQ(output.Read("err"), c.err);
  EXPECT_EQ(watch.Opens(), 0);
  EXPECT_TRUE(SameSettings(port.SlaveSettings(), before));
  EXPECT_EQ(port.Received(), "");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"msg.txt"});  // no log was made
}

Invocation Refused(std::vector<std::string> args, const std::string& line) {
  return {std::move(args), 2, "", line + "\n" + kTryHelp};
}

const Invocation kInvocations[] = {
    {{"--help"}, 0, "Usage: varn [OPTION]...\n...", ""},
    {{"-h", "--bogus"}, 0, "Usage: varn [OPTION]...\n...", ""},
    {{"--version"}, 0, "varn " VARN_PROJECT_VERSION "\n", ""},
    {{"-V"}, 0, "varn " VARN_PROJECT_VERSION "\n", ""},
    {{"--list-profiles"},
     0,
     "classic      a space, a pause, the text, CR; line 9600,n,8,1\n...",
     ""},
    Refused({"--profile", "classic", "--address", "01", "--log", "sent.log"},
            "varn: --address: the profile classic has no {address}"),
    Refused({"--profile", "no-such.profile"},
            "varn: --profile no-such.profile: No such file or directory (the built-in profiles: "
            "--list-profiles)"),
    Refused({"-x"}, "varn: unknown option '-x'"),
    Refused({"--bogus"}, "varn: unknown option '--bogus'"),
    Refused({"--help=me"}, "varn: option '--help' takes no value"),
    Refused({"--port"}, "varn: option '--port' needs a value: PATH"),
    Refused({"-l"}, "varn: option '-l' needs a value: SPEED[,PARITY[,DATA[,STOP]]]"),
    Refused({"msg.txt"},
            "varn: unexpected argument 'msg.txt': the messages come from msg.txt in the current "
            "directory"),
    Refused({"--line", "9601"},
            "varn: --line 9601: speed must be one of 50, 75, 110, 134, 150, 200, 300, 600, 1200, "
            "1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 500000, "
            "576000, 921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, "
            "4000000"),
    Refused({"--line", "9600,x,8,1"}, "varn: --line 9600,x,8,1: parity must be n, e, o, m or s"),
    Refused({"--line", "9600,n,9"}, "varn: --line 9600,n,9: data bits must be 5, 6, 7 or 8"),
    Refused({"--line", "9600,n,8,3"}, "varn: --line 9600,n,8,3: stop bits must be 1 or 2"),
    Refused({"--line=9600,n,8,1,cs"},
            "varn: --line 9600,n,8,1,cs: too many fields: SPEED[,PARITY[,DATA[,STOP]]]"),
    // A log that cannot be opened, or one asked for beside a bad option.
    Refused({"--log", "no/such/folder/sent.log"},
            "varn: --log no/such/folder/sent.log: cannot open: No such file or directory"),
    Refused({"--log", "/"}, "varn: --log /: cannot open: Is a directory"),
    Refused({"--log", "sent.log", "--bogus"}, "varn: unknown option '--bogus'"),
    // The namespace's /dev has no input devices.
    {{"--list-inputs"},
     1,
     "no keyboard or pedal under /dev/input/by-id or /dev/input/by-path\n",
     ""},
    // An input device that cannot be read is refused before anything else.
    Refused({"--keys-from", "msg.txt"},
            "varn: --keys-from msg.txt: not an input device (an event node): varn --list-inputs "
            "lists them"),
    Refused({"--keys-from", "/dev/null", "--log", "sent.log"},
            "varn: --keys-from /dev/null: not an input device (an event node): varn --list-inputs "
            "lists them"),
    // A serial port given by mistake is not even opened (the watch sees
    // no open): its open alone would raise its modem lines.
    Refused({"--keys-from", "/dev/ttyS0"},
            "varn: --keys-from /dev/ttyS0: not an input device (an event node): varn "
            "--list-inputs lists them"),
    Refused({"--key-map", "next=KEY_F15"},
            "varn: --key-map maps the keys of --keys-from PATH: give both"),
    // What the user typed reaches the terminal escaped: no title set, no
    // colour, one line.
    Refused({"--line", "\x1b]0;pwned\x07"},
            "varn: --line \\x1b]0;pwned\\x07: speed must be one of 50, 75, 110, 134, 150, 200, "
            "300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, "
            "500000, 576000, 921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, "
            "3500000, 4000000"),
    Refused({"--bogus\x1b[31m\nX"}, "varn: unknown option '--bogus\\x1b[31m\\nX'"),
};

INSTANTIATE_TEST_SUITE_P(CommandLine, InvocationTest, ::testing::ValuesIn(kInvocations));

TEST_F(CommandLineTest, OnATerminalAnswersLeaveTheScreenAndModesAsTheyWere) {
  std::string why_not;
  if (!TmuxAvailable(&why_not)) GTEST_SKIP() << why_not;
  dir.Write("msg.txt", "Hello\r\n");
  for (const auto& [args, rows] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"--bogus", {"before", "varn: unknown option '--bogus'", "Try 'varn --help'.", "2"}},
           {"-V", {"before", "varn " VARN_PROJECT_VERSION, "0"}},
       }) {
    SCOPED_TRACE(args);
    const std::string modes = ShellQuote(output.File("modes" + args));
    TmuxSession tmux(80, 25,
                     "stty -g > " + modes + "-before; echo before; " +
                         VarnCommand(dir, {"/dev/ttyS0"}, "wire", true) + " " + args +
                         "; echo $?; stty -g > " + modes + "-after; exec sleep 600");
    EXPECT_TRUE(tmux.WaitFor([&](const std::vector<std::string>& shown) {
      return output.Exists("modes" + args + "-after") && shown.size() >= rows.size();
    }));
    std::vector<std::string> shown = tmux.Rows();
    while (!shown.empty() && shown.back().empty()) shown.pop_back();
    EXPECT_EQ(shown, rows);
    EXPECT_EQ(output.Read("modes" + args + "-after"), output.Read("modes" + args + "-before"));
  }
  EXPECT_EQ(port.Received(), "");
}

TEST_F(CommandLineTest, ARunWithoutOptionsOpensThePortAsTheWatchSees) {
  // The other side of the test above: the watch does see the program's open.
  dir.Write("msg.txt", "Hello\r\n");
  const termios before = port.SlaveSettings();
  OpenWatch watch(port.slave_path());
  EXPECT_EQ(Run({}, "k\x1b"), 0);
  EXPECT_GE(watch.Opens(), 1);
  EXPECT_FALSE(SameSettings(port.SlaveSettings(), before));
}

}  // namespace
}  // namespace varn
