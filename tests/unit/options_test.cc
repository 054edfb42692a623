// The command line: each option and each bad value, with the options read
// or the exact usage error.
#include "sender/options.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace varn {
namespace {

using Action = Options::Action;

// Starts from the program's own settings, so a field that --line cannot set keeps its default in
// the expected value too, and the comparison of whole options covers it.
SerialSettings Line(int speed, Parity parity, int data_bits, int stop_bits) {
  SerialSettings settings = ProgramLineSettings();
  settings.speed = speed;
  settings.parity = parity;
  settings.data_bits = data_bits;
  settings.stop_bits = stop_bits;
  return settings;
}

// `line` in force, from --line `text`.
void SetLine(Options& options, const SerialSettings& line, const char* text) {
  options.line = line;
  // The text is kept as typed, blanks and empty fields included: "50, s, 5" stays so, while the
  // settings beside it hold the values worked out.
  options.line_text = text;
}

// A row of the table: the arguments, and what they change. The change is a plain function pointer,
// so the lambdas in the table can capture nothing.
struct Accepted {
  std::vector<std::string> args;
  void (*expect)(Options&);  // changes from the options of no arguments
};

// The arguments after the program's name.
std::variant<Options, UsageError> ParseArgs(const std::vector<std::string>& args) {
  // ParseOptions expects the program's name first, as main gets it; without it the first real
  // argument would be taken for the name.
  std::vector<std::string> argv = {"varn"};
  argv.insert(argv.end(), args.begin(), args.end());
  return ParseOptions(argv);
}

// Each argument is quoted, so that an empty one, or one with blanks such as '50, s, 5', can be
// told apart in the report of a failure.
void PrintArgs(const std::vector<std::string>& args, std::ostream* os) {
  *os << "varn";
  for (const std::string& arg : args) *os << " '" << arg << "'";
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type; without it a failing row would be shown as raw bytes.
void PrintTo(const Accepted& c, std::ostream* os) { PrintArgs(c.args, os); }

class AcceptedTest : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedTest, GivesTheOptions) {
  const auto result = ParseArgs(GetParam().args);
  // The error's text is fetched only when the check fails, and then the variant does hold a
  // UsageError. The ASSERT leaves the test there, before the options are taken out.
  ASSERT_TRUE(std::holds_alternative<Options>(result)) << std::get<UsageError>(result).line;
  // The row changes only what its arguments should change in the defaults. Comparing whole objects
  // then also catches an option that touches a field it has no business with.
  Options expected;
  GetParam().expect(expected);
  EXPECT_EQ(std::get<Options>(result), expected);
}

// To add an option, add a row with its long form, its short form if it has one, and its value both
// after a blank and after '='. Rows that give an option twice fix whether the last one counts, as
// for --port, or both are kept, as for --keys-from.
const Accepted kAccepted[] = {
    {{}, [](Options&) {}},
    {{"-h"}, [](Options& o) { o.action = Action::kHelp; }},
    {{"--help"}, [](Options& o) { o.action = Action::kHelp; }},
    {{"--he"}, [](Options& o) { o.action = Action::kHelp; }},  // a unique abbreviation
    // Help and version take effect where they stand: nothing after is read.
    {{"--help", "--bogus", "x"}, [](Options& o) { o.action = Action::kHelp; }},
    {{"-V"}, [](Options& o) { o.action = Action::kVersion; }},
    {{"--version"}, [](Options& o) { o.action = Action::kVersion; }},
    {{"-p", "/dev/ttyUSB3", "-V"},
     [](Options& o) {
       // What stood before -V has been read already and stays in the result; only what comes after
       // it is left unread.
       o.action = Action::kVersion;
       o.port = "/dev/ttyUSB3";
     }},
    {{"--list-ports"}, [](Options& o) { o.action = Action::kListPorts; }},
    {{"-p", "/dev/serial/by-id/usb-FTDI-if00-port0"},
     [](Options& o) { o.port = "/dev/serial/by-id/usb-FTDI-if00-port0"; }},
    {{"--port=ttyUSB3"}, [](Options& o) { o.port = "ttyUSB3"; }},
    {{"-pdev/x"}, [](Options& o) { o.port = "dev/x"; }},
    {{"--port", "a", "--port", "b"}, [](Options& o) { o.port = "b"; }},  // the last one counts
    {{"--port", "-x"}, [](Options& o) { o.port = "-x"; }},  // a value may begin with '-'
    // A URL is read once, here; a path given after it counts as a path.
    {{"--port", "RFC2217://[::1]:4001"},
     [](Options& o) {
       // Both forms are kept: the path as typed, with its capitals and brackets, and the URL taken
       // apart, with the host as ::1.
       o.port = "RFC2217://[::1]:4001";
       o.network = NetworkUrl{NetworkUrl::Kind::kRfc2217, "::1", "4001"};
     }},
    {{"--port", "socket://sign:23", "--port", "/dev/ttyS9"},
     [](Options& o) { o.port = "/dev/ttyS9"; }},
    {{"-l", "2400,e,7,1"},
     [](Options& o) { SetLine(o, Line(2400, Parity::kEven, 7, 1), "2400,e,7,1"); }},
    {{"--line", "19200,o,8,2"},
     [](Options& o) { SetLine(o, Line(19200, Parity::kOdd, 8, 2), "19200,o,8,2"); }},
    {{"--line=115200"},
     [](Options& o) { SetLine(o, Line(115200, Parity::kNone, 8, 1), "115200"); }},
    {{"-l", "4000000,M"},
     [](Options& o) { SetLine(o, Line(4000000, Parity::kMark, 8, 1), "4000000,M"); }},
    {{"-l", "50, s, 5"},
     [](Options& o) {
       // The blanks after the commas are skipped. The stop bits are left out and the speed is 50,
       // so they become 2; the row after this one gives 110 with a 1 of its own, and that 1
       // stands.
       SetLine(o, Line(50, Parity::kSpace, 5, 2), "50, s, 5");
     }},  // two stop bits at 110 and below
    {{"-l", "110,,,1"}, [](Options& o) { SetLine(o, Line(110, Parity::kNone, 8, 1), "110,,,1"); }},
    {{"-l", ",e"},
     [](Options& o) {
       SetLine(o, Line(9600, Parity::kEven, 8, 1), ",e");
     }},  // an empty field keeps the default
    {{"-l", "9600,n,8,1"},
     [](Options& o) {
       // The settings equal the defaults, but they were asked for: the result differs from that of
       // no arguments, where neither field is set by the row.
       o.line = ProgramLineSettings();
       o.line_text = "9600,n,8,1";
     }},
    {{"--profile", "alpha", "--address", "1F"},
     [](Options& o) {
       o.profile = "alpha";
       o.address = "1F";
     }},
    {{"--prof=./my.profile"}, [](Options& o) { o.profile = "./my.profile"; }},
    {{"--list-profiles"}, [](Options& o) { o.action = Action::kListProfiles; }},
    {{"--dry-run", "--profile", "ibis"},
     [](Options& o) {
       o.action = Action::kDryRun;
       o.profile = "ibis";
     }},
    {{"--line-ends", "any"}, [](Options& o) { o.line_ends_any = true; }},
    {{"--line-ends=any", "--line-ends=cr"}, [](Options&) {}},
    {{"--log", "sent.log"}, [](Options& o) { o.log_path = "sent.log"; }},
    {{"--log=/tmp/x"}, [](Options& o) { o.log_path = "/tmp/x"; }},
    {{"--log-r", "--log", "l"},  // a unique abbreviation beside a name that begins another
     [](Options& o) {
       // --log-replies is only valid together with --log, yet here it comes first: whether the
       // pair is complete can be judged only after the last argument. "--log" itself is a whole
       // name, so it is not ambiguous though --log-replies begins with it.
       o.log_replies = true;
       o.log_path = "l";
     }},
    {{"--reconnect"}, [](Options& o) { o.reconnect = true; }},
    {{"--rec", "-p", "/dev/ttyACM0"},
     [](Options& o) {
       o.reconnect = true;
       o.port = "/dev/ttyACM0";
     }},
    {{"--control", "/run/varn/sign1.sock"},
     [](Options& o) { o.control_path = "/run/varn/sign1.sock"; }},
    {{"--keys-from", "/dev/input/by-id/usb-Clicker-event-kbd"},
     [](Options& o) { o.keys_from = {"/dev/input/by-id/usb-Clicker-event-kbd"}; }},
    {{"--keys-from", "/dev/input/event3", "--keys-from", "/dev/input/event4"},
     [](Options& o) {
       // Each --keys-from adds a device, in the order given, where a second --port replaces the
       // first.
       o.keys_from = {"/dev/input/event3", "/dev/input/event4"};
     }},
    {{"--keys-from=/dev/input/event3", "--key-map", "next=KEY_F15,blank=KEY_F16", "--grab"},
     [](Options& o) {
       o.keys_from = {"/dev/input/event3"};
       // The pairs stand in the order of the map's text, each turned round: next=KEY_F15 becomes
       // the code KEY_F15 with the command kNext.
       o.key_map = {{{KEY_F15, OperatorCommand::kNext}, {KEY_F16, OperatorCommand::kBlank}}, {}};
       o.grab = true;
     }},
    {{"--list-inputs"}, [](Options& o) { o.action = Action::kListInputs; }},
    {{"-p", "/dev/ttyACM0", "--log", "l", "-l", "300"},
     [](Options& o) {
       o.port = "/dev/ttyACM0";
       // Only the speed is given. 300 is above 110, so the stop bits left out are 1, not 2.
       o.line = Line(300, Parity::kNone, 8, 1);
       o.line_text = "300";
       o.log_path = "l";
     }},
};

// Makes one test of each row; a row added to the table needs nothing more to be run.
INSTANTIATE_TEST_SUITE_P(Options, AcceptedTest, ::testing::ValuesIn(kAccepted));

// The line is compared whole, so it must match to the last character, and it has no line feed at
// its end.
struct Refused {
  std::vector<std::string> args;
  std::string line;
};

void PrintTo(const Refused& c, std::ostream* os) { PrintArgs(c.args, os); }

class RefusedTest : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedTest, IsAUsageErrorNamingTheProblem) {
  const auto result = ParseArgs(GetParam().args);
  // Stops the test when the arguments were accepted after all: the std::get calls below would
  // throw std::bad_variant_access.
  ASSERT_TRUE(std::holds_alternative<UsageError>(result));
  EXPECT_EQ(std::get<UsageError>(result).line, GetParam().line);
  EXPECT_EQ(std::get<UsageError>(result).status, 2);
}

const Refused kRefused[] = {
    {{"-x"}, "varn: unknown option '-x'"},
    {{"--bogus"}, "varn: unknown option '--bogus'"},
    {{"--bogus=1"}, "varn: unknown option '--bogus'"},
    {{"--li"},
     "varn: option '--li' is ambiguous: --line, --list-ports, --list-profiles, --line-ends, "
     "--list-inputs"},
    {{"--l", "x"},
     "varn: option '--l' is ambiguous: --line, --list-ports, --log, --log-replies, "
     "--list-profiles, --line-ends, --list-inputs"},
    {{"--lo=/tmp/x"}, "varn: option '--lo' is ambiguous: --log, --log-replies"},
    {{"--log-replies"}, "varn: --log-replies needs --log FILE: the replies go into the send log"},
    {{"--help=yes"}, "varn: option '--help' takes no value"},
    {{"--profile", ""}, "varn: --profile: the name is empty"},
    {{"--line-ends", "lf"}, "varn: --line-ends lf: must be cr (the default) or any"},
    {{"--line-ends"}, "varn: option '--line-ends' needs a value: cr|any"},
    {{"--address="}, "varn: --address: the address is empty"},
    {{"--profile"}, "varn: option '--profile' needs a value: NAME|FILE"},
    {{"--address"}, "varn: option '--address' needs a value: ADDR"},
    {{"--list-ports=all"}, "varn: option '--list-ports' takes no value"},
    {{"--reconnect=yes"}, "varn: option '--reconnect' takes no value"},
    {{"-p"}, "varn: option '-p' needs a value: PATH"},
    {{"--port"}, "varn: option '--port' needs a value: PATH"},
    {{"-l"}, "varn: option '-l' needs a value: SPEED[,PARITY[,DATA[,STOP]]]"},
    {{"--line"}, "varn: option '--line' needs a value: SPEED[,PARITY[,DATA[,STOP]]]"},
    {{"--log"}, "varn: option '--log' needs a value: FILE"},
    {{"--port", ""}, "varn: --port: the path is empty"},
    {{"--port", "rfc2217://sign:"},
     "varn: --port rfc2217://sign:: the port must be a number from 1 to 65535"},
    {{"--port=telnet://sign:23"},
     "varn: --port telnet://sign:23: a port on the network is rfc2217://HOST:PORT or "
     "socket://HOST:PORT"},
    {{"--list-ports", "-p", "socket://[::1]:4001"},
     "varn: --list-ports lists the local ports only, not socket://[::1]:4001"},
    {{"--log="}, "varn: --log: the file name is empty"},
    {{"--control"}, "varn: option '--control' needs a value: PATH"},
    {{"--control="}, "varn: --control: the path is empty"},
    {{"--keys-from="}, "varn: --keys-from: the path is empty"},
    {{"--keys-from", "/dev/input/event3", "--keys-from=/dev/input/event3"},
     "varn: --keys-from /dev/input/event3: given twice"},
    {{"--keys-from"}, "varn: option '--keys-from' needs a value: PATH"},
    {{"--key-map"}, "varn: option '--key-map' needs a value: ACTION=KEY[,ACTION=KEY]..."},
    {{"--keys-from", "/dev/input/event3", "--key-map", "stop=KEY_ESC"},
     "varn: --key-map stop=KEY_ESC: 'stop' is not an action: next, prev, first or blank"},
    {{"--key-map", "next=KEY_F15"}, "varn: --key-map maps the keys of --keys-from PATH: give both"},
    {{"--grab"}, "varn: --grab takes the device of --keys-from PATH: give both"},
    {{"--grab=yes"}, "varn: option '--grab' takes no value"},
    {{"msg.txt"},
     "varn: unexpected argument 'msg.txt': the messages come from msg.txt in the current "
     "directory"},
    {{"--", "--list-ports", "x"},
     "varn: unexpected argument '--list-ports': the messages come from msg.txt in the current "
     "directory"},
    {{"-l", "9600,x,8,1"}, "varn: --line 9600,x,8,1: parity must be n, e, o, m or s"},
    {{"-l", "9601"},
     "varn: --line 9601: speed must be one of 50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, "
     "2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 500000, 576000, 921600, "
     "1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000"},
    {{"-l", "0"},
     "varn: --line 0: speed must be one of 50, 75, 110, 134, 150, 200, 300, 600, 1200, "
     "1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 500000, "
     "576000, 921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, "
     "3500000, 4000000"},
    {{"-l", "9600,n,4"}, "varn: --line 9600,n,4: data bits must be 5, 6, 7 or 8"},
    {{"-l", "9600,n,9,1"}, "varn: --line 9600,n,9,1: data bits must be 5, 6, 7 or 8"},
    {{"-l", "9600,n,8,3"}, "varn: --line 9600,n,8,3: stop bits must be 1 or 2"},
    {{"-l", "9600,n,8,1.5"}, "varn: --line 9600,n,8,1.5: stop bits must be 1 or 2"},
    {{"-l", "9600,n,8,1,cs"},
     "varn: --line 9600,n,8,1,cs: too many fields: SPEED[,PARITY[,DATA[,STOP]]]"},
    {{"-l", ""}, "varn: --line : no settings given: SPEED[,PARITY[,DATA[,STOP]]]"},
    // The first problem is the one reported.
    {{"-l", "9600,x", "--bogus"}, "varn: --line 9600,x: parity must be n, e, o, m or s"},
};

INSTANTIATE_TEST_SUITE_P(Options, RefusedTest, ::testing::ValuesIn(kRefused));

TEST(OptionsTest, ReadingTwiceGivesTheSameResult) {
  // getopt_long keeps its place between calls; every reading starts afresh.
  const std::vector<std::string> args = {"varn", "-p", "/dev/ttyUSB1", "-x"};
  // The error comes in the middle of a reading, after -p has been taken in. A place kept from it
  // would make the second reading begin beyond -x and miss the error.
  EXPECT_EQ(std::get<UsageError>(ParseOptions(args)).line, "varn: unknown option '-x'");
  EXPECT_EQ(std::get<UsageError>(ParseOptions(args)).line, "varn: unknown option '-x'");
  // After two readings that failed, one of other arguments must start at its own first option and
  // succeed.
  EXPECT_EQ(std::get<Options>(ParseOptions({"varn", "-l", "2400"})).line->speed, 2400);
}

TEST(OptionsTest, HelpNamesEveryOptionAndTheManual) {
  const std::string help = HelpText();
  // Each string is looked for as it stands, with the name of its value, so a change of wording in
  // the help has to be made here too.
  for (const char* option : {"-p, --port PATH", "-l, --line SETTINGS", "--list-ports", "--log FILE",
                             "--log-replies", "--reconnect", "--control PATH", "--keys-from PATH",
                             "--key-map MAP", "--grab", "--list-inputs", "-h, --help",
                             "-V, --version", "man varn", "SPEED[,PARITY[,DATA[,STOP]]]"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  // Walks the text line by line: start is the first character of a line, and end is set by the
  // condition before it is used. In "ab\ncd\n" the lines are 0 to 2 and 3 to 5. Text after the
  // last line feed would not be measured.
  for (std::size_t start = 0, end; (end = help.find('\n', start)) != std::string::npos;
       start = end + 1) {
    // The length leaves out the line feed: 79 characters fit a terminal of 80 columns with one to
    // spare.
    EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
  }
  EXPECT_EQ(VersionText(), "varn " + std::string(ProgramVersion()) + "\n");
}

}  // namespace
}  // namespace varn
