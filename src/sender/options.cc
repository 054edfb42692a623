/*
 * Turns the command line into an Options value, or into a usage error at the first fault found.
 * getopt_long walks the arguments by the two option tables, and the loop checks each value as it
 * arrives. Rules that tie two options together wait until the loop has ended, so that the order in
 * which the user wrote them does not matter. The scan keeps its place in getopt's global
 * variables, so one parse must be over before another begins. The help and version texts are built
 * here too, for main to print.
 */
#include "sender/options.h"

#include <getopt.h>

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "devices/serial/baud_rates.h"
#include "sender/run_cycle.h"

#ifndef VARN_VERSION
#error "VARN_VERSION must be defined by the build"
#endif

namespace varn {
namespace {

// Codes for the options without a short letter. They start above the range of a char, so that none
// can equal a letter, or the ':' and '?' that getopt_long returns for faults: kLogOption is 257,
// for example.
enum LongOnly : int {
  kListPortsOption = 256,
  kLogOption,
  kLogRepliesOption,
  kReconnectOption,
  kProfileOption,
  kAddressOption,
  kListProfilesOption,
  kDryRunOption,
  kLineEndsOption,
  kControlOption,
  kKeysFromOption,
  kKeyMapOption,
  kGrabOption,
  kListInputsOption,
};

constexpr char kShortOptions[] = ":hVp:l:";  // ':' first: a missing value returns ':'
// With a null third field getopt_long returns the fourth, so --help and -h reach the same case.
// The row of nulls ends the table, both for getopt_long and for the loop in Unaccepted.
constexpr option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"port", required_argument, nullptr, 'p'},
    {"line", required_argument, nullptr, 'l'},
    {"list-ports", no_argument, nullptr, kListPortsOption},
    {"log", required_argument, nullptr, kLogOption},
    {"log-replies", no_argument, nullptr, kLogRepliesOption},
    {"reconnect", no_argument, nullptr, kReconnectOption},
    {"profile", required_argument, nullptr, kProfileOption},
    {"address", required_argument, nullptr, kAddressOption},
    {"list-profiles", no_argument, nullptr, kListProfilesOption},
    {"dry-run", no_argument, nullptr, kDryRunOption},
    {"line-ends", required_argument, nullptr, kLineEndsOption},
    {"control", required_argument, nullptr, kControlOption},
    {"keys-from", required_argument, nullptr, kKeysFromOption},
    {"key-map", required_argument, nullptr, kKeyMapOption},
    {"grab", no_argument, nullptr, kGrabOption},
    {"list-inputs", no_argument, nullptr, kListInputsOption},
    {nullptr, 0, nullptr, 0},
};

// "varn: " and `parts`, appended one by one.
UsageError Problem(std::initializer_list<std::string_view> parts) {
  // The bytes of the parts are copied into the line, so a part may view a local of the caller, as
  // the single letter in Unaccepted does.
  UsageError error{"varn: "};
  for (std::string_view part : parts) error.line.append(part);
  return error;
}

// What the value of an option is, as the help text names it.
std::string_view ValueName(int value) {
  // Of the options that take a value, only --log falls through to the default. A new one whose
  // value is not a file needs a case here, or MissingValue will ask for FILE.
  switch (value) {
    case 'p':
      return "PATH";
    case 'l':
      return kLineSettingsSyntax;
    case kProfileOption:
      return "NAME|FILE";
    case kAddressOption:
      return "ADDR";
    case kLineEndsOption:
      return "cr|any";
    case kControlOption:
    case kKeysFromOption:
      return "PATH";
    case kKeyMapOption:
      return kKeyMapSyntax;
    default:
      return "FILE";
  }
}

// "--name" of a long option as written, without any "=value".
std::string_view WrittenName(std::string_view argument) {
  // "--port=/dev/ttyS0" gives "--port". Without a '=' find returns npos, and substr then keeps the
  // whole argument.
  return argument.substr(0, argument.find('='));
}

// An option getopt_long did not accept: unknown, ambiguous, or a long one
// given a value it does not take.
UsageError Unaccepted(std::string_view argument, int option_value) {
  if (!argument.starts_with("--")) {
    const char letter = static_cast<char>(option_value);
    return Problem({"unknown option '-", std::string_view(&letter, 1), "'"});
  }
  const std::string_view name = WrittenName(argument);
  // For a long option getopt_long leaves optopt 0 when the name is unknown or ambiguous, and sets
  // it to the option's code when a value was given that it does not take. So --grab=1 ends here,
  // and the names below are searched only for a 0.
  if (option_value != 0) return Problem({"option '", name, "' takes no value"});
  std::string matches;
  int count = 0;
  // Long names may be shortened to a prefix, so the candidates are found the same way, with the
  // two dashes cut off. "--list-p" collects "--list-ports, --list-profiles" and is reported as
  // ambiguous; a name that starts no entry leaves the count at 0 and is unknown.
  for (const option* o = kLongOptions; o->name != nullptr; ++o) {
    if (std::string_view(o->name).starts_with(name.substr(2))) {
      matches += (count++ == 0 ? "--" : ", --") + std::string(o->name);
    }
  }
  if (count > 1) return Problem({"option '", name, "' is ambiguous: ", matches});
  return Problem({"unknown option '", name, "'"});
}

UsageError MissingValue(std::string_view argument, int option_value) {
  // The two characters have no terminating null, hence the explicit size below. For a long option
  // the array is not used, and the name is shown as typed: "--profile" as the last argument gives
  // "option '--profile' needs a value: NAME|FILE".
  const char short_form[] = {'-', static_cast<char>(option_value)};
  const std::string_view written = argument.starts_with("--")
                                       ? WrittenName(argument)
                                       : std::string_view(short_form, sizeof short_form);
  return Problem({"option '", written, "' needs a value: ", ValueName(option_value)});
}

}  // namespace

// The result is dereferenced without a check, so kDeviceString must remain a string that
// ReadDeviceString accepts.
SerialSettings ProgramLineSettings() { return *ReadDeviceString(kDeviceString); }

// Help and version return at once, so nothing after them is looked at, while a fault before them
// is still reported. The other actions are only noted and the scan goes on: the last one given
// wins, and a bad option after it is still an error.
std::variant<Options, UsageError> ParseOptions(const std::vector<std::string>& args) {
  // getopt_long reorders the argument pointers it is given, so it gets a
  // copy of its own, pointing into `args`.
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  // An empty `args` still yields one element, since the scan starts behind the program name and
  // the lookup of `argument` needs an entry to point at. The null added next ends the array as in
  // main's argv, and argc leaves it out.
  if (argv.empty()) argv.push_back(const_cast<char*>("varn"));
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size()) - 1;

  Options options;
  bool key_map_given = false;
  opterr = 0;  // every message is this program's own
  optind = 0;  // 0, not 1: the GNU getopt starts its scan afresh
  for (;;) {
    const int value = getopt_long(argc, argv.data(), kShortOptions, kLongOptions, nullptr);
    if (value == -1) break;
    // The argument getopt_long just looked at (for an option that takes a
    // value in the next argument, that value).
    const std::string_view argument = argv[std::min(optind, argc) - 1];
    switch (value) {
      case 'h':
        options.action = Options::Action::kHelp;
        return options;
      case 'V':
        options.action = Options::Action::kVersion;
        return options;
      case 'p':
        // Empty values are refused here because main takes an empty port, log path or control path
        // to mean that the option was not given.
        if (*optarg == '\0') return Problem({"--port: the path is empty"});
        options.port = optarg;
        // A later --port replaces an earlier one completely. Without the reset, a URL followed by
        // a device path would still leave the network set, and main would dial it. For a URL,
        // options.port keeps the text as well, for the log and the messages.
        options.network.reset();
        if (LooksLikeUrl(optarg)) {
          NetworkUrl url;
          if (std::optional<std::string> problem = ReadNetworkUrl(optarg, url)) {
            return Problem({"--port ", optarg, ": ", *problem});
          }
          options.network = url;
        }
        break;
      case 'l': {
        // Each --line starts from the program's own settings, not from those of an earlier --line,
        // so a second one does not build on the first.
        SerialSettings line = ProgramLineSettings();
        if (std::optional<std::string> problem = ReadLineSettings(optarg, line)) {
          return Problem({"--line ", optarg, ": ", *problem});
        }
        options.line = line;
        options.line_text = optarg;
        break;
      }
      case kListPortsOption:
        options.action = Options::Action::kListPorts;
        break;
      case kLogOption:
        if (*optarg == '\0') return Problem({"--log: the file name is empty"});
        options.log_path = optarg;
        break;
      case kLogRepliesOption:
        options.log_replies = true;
        break;
      case kReconnectOption:
        options.reconnect = true;
        break;
      case kProfileOption:
        if (*optarg == '\0') return Problem({"--profile: the name is empty"});
        options.profile = optarg;
        break;
      case kAddressOption:
        if (*optarg == '\0') return Problem({"--address: the address is empty"});
        options.address = optarg;
        break;
      case kListProfilesOption:
        options.action = Options::Action::kListProfiles;
        break;
      case kDryRunOption:
        options.action = Options::Action::kDryRun;
        break;
      case kLineEndsOption:
        // Compared as string views, since == on the char pointers would compare addresses. The
        // match is exact, so "CR" is refused.
        if (std::string_view(optarg) != "cr" && std::string_view(optarg) != "any") {
          return Problem({"--line-ends ", optarg, ": must be cr (the default) or any"});
        }
        options.line_ends_any = std::string_view(optarg) == "any";
        break;
      case kControlOption:
        if (*optarg == '\0') return Problem({"--control: the path is empty"});
        options.control_path = optarg;
        break;
      case kKeysFromOption:
        if (*optarg == '\0') return Problem({"--keys-from: the path is empty"});
        // This compares the paths as written. Two different paths to one device pass here;
        // TakeInputDevices calls SameDeviceTwice before it opens anything.
        if (std::find(options.keys_from.begin(), options.keys_from.end(), optarg) !=
            options.keys_from.end()) {
          return Problem({"--keys-from ", optarg, ": given twice"});
        }
        options.keys_from.push_back(optarg);
        break;
      case kKeyMapOption:
        if (std::optional<std::string> problem = ReadKeyMap(optarg, options.key_map)) {
          return Problem({"--key-map ", optarg, ": ", *problem});
        }
        // Kept apart from the map, so that the check after the loop knows the option was given
        // without having to judge the map's content.
        key_map_given = true;
        break;
      case kGrabOption:
        options.grab = true;
        break;
      case kListInputsOption:
        options.action = Options::Action::kListInputs;
        break;
      case ':':
        return MissingValue(argument, optopt);
      // The '?' of getopt_long arrives here, and so would an option added to the table without a
      // case of its own.
      default:
        return Unaccepted(argument, optopt);
    }
  }
  // GNU getopt by default moves plain arguments behind the options, so argv[optind] is the first
  // of them, even when options followed it on the command line.
  if (optind < argc) {
    return Problem({"unexpected argument '", argv[optind],
                    "': the messages come from msg.txt in the current directory"});
  }
  // main relies on this: with log_replies set it uses the log without a null check, and the log
  // exists only when a path was given.
  if (options.log_replies && options.log_path.empty()) {
    return Problem({"--log-replies needs --log FILE: the replies go into the send log"});
  }
  if (options.action == Options::Action::kListPorts && options.network) {
    return Problem({"--list-ports lists the local ports only, not ", options.port});
  }
  // Only a real run is held to this. The listings and --dry-run open no input device, so
  // "--dry-run --grab" is accepted, while "--grab" alone is refused.
  if (options.action == Options::Action::kRun && options.keys_from.empty()) {
    if (key_map_given) return Problem({"--key-map maps the keys of --keys-from PATH: give both"});
    if (options.grab) return Problem({"--grab takes the device of --keys-from PATH: give both"});
  }
  return options;
}

// The speeds come from the two ends of kBaudRates, which must therefore be non-empty and sorted
// from slowest to fastest. The rest, with the default line settings and the option names, is
// written by hand and has to be changed together with the tables above.
std::string HelpText() {
  const std::string slowest = std::to_string(kBaudRates.front().speed);
  const std::string fastest = std::to_string(kBaudRates.back().speed);
  return "Usage: varn [OPTION]...\n"
         "Sends the lines of msg.txt in the current directory out of a serial port,\n"
         "one line each time a key is pressed, and shows each line on the screen.\n"
         "\n"
         "  -p, --port PATH      use the serial port at PATH and no other (without it:\n"
         "                       the first usable candidate, as --list-ports shows);\n"
         "                       or a port on the network: rfc2217://HOST:PORT (telnet\n"
         "                       with RFC 2217 port control) or socket://HOST:PORT\n"
         "  -l, --line SETTINGS  the line settings SPEED[,PARITY[,DATA[,STOP]]]:\n"
         "                       speed " +
         slowest + " to " + fastest +
         ", parity n, e, o, m or s, data bits\n"
         "                       5 to 8, stop bits 1 or 2 (default 9600,n,8,1)\n"
         "      --list-ports     list the serial ports, each with what it is and\n"
         "                       whether it can be used, opening none; then exit\n"
         "      --log FILE       append a line to FILE for each message sent\n"
         "      --log-replies    with --log: log what the device sends back, too\n"
         "      --reconnect      when the port goes away (an adapter unplugged), wait\n"
         "                       for it to come back and resend the message it cut\n"
         "      --profile NAME|FILE\n"
         "                       frame each message for a device: a built-in profile\n"
         "                       (see --list-profiles) or a profile file\n"
         "      --address ADDR   the device address the profile's frame sends\n"
         "      --list-profiles  list the built-in profiles, opening nothing; then exit\n"
         "      --dry-run        show the frame of each message of msg.txt, opening no\n"
         "                       port; then exit\n"
         "      --line-ends cr|any\n"
         "                       any: an LF alone ends a line of msg.txt too; cr (the\n"
         "                       default): a line ends at CR or CR LF only\n"
         "      --control PATH   take the commands next, prev, first, blank, stop and\n"
         "                       status, one a line, on a Unix socket made at PATH\n"
         "      --keys-from PATH also take keys from the input device at PATH (a\n"
         "                       clicker, a pedal: /dev/input/by-id/...-event-kbd);\n"
         "                       again for another one\n"
         "      --key-map MAP    what its keys do, as ACTION=KEY[,ACTION=KEY]...: next,\n"
         "                       prev, first or blank, by the kernel's key names\n"
         "                       (next=KEY_F15,prev=KEY_F14); other keys do nothing\n"
         "      --grab           take that device for VARN alone\n"
         "      --list-inputs    list the keyboards and pedals, each with whether it\n"
         "                       can be read, opening none; then exit\n"
         "  -h, --help           show this help and exit\n"
         "  -V, --version        show the version and exit\n"
         "\n"
         "ESC at a prompt ends the program. Exit status: 0 after ESC or at the end of\n"
         "the input, 1 when --list-ports finds no port to take (--list-inputs: no\n"
         "device to read), 2 for a usage error, 255 after a failure report, 128 + the\n"
         "signal after SIGTERM or SIGHUP.\n"
         "The manual: man varn\n";
}

// The build has to define the macro as a string literal, so that the view stays valid for the
// whole run.
std::string_view ProgramVersion() { return VARN_VERSION; }

// The newline belongs to the text, as WriteOut in main adds none.
std::string VersionText() { return "varn " + std::string(ProgramVersion()) + "\n"; }

}  // namespace varn
