// The command line. Options are read GNU-style by getopt_long; reading them
// has no effect of its own (nothing is opened or written, the program never
// exits from here), so main can act on the result, or report a usage error,
// before it touches the terminal or any port.
#ifndef VARN_SENDER_OPTIONS_H_
#define VARN_SENDER_OPTIONS_H_

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "devices/input/key_map.h"
#include "devices/network/network_url.h"
#include "devices/serial/device_string.h"

namespace varn {

struct Options {
  enum class Action {
    kRun,
    kHelp,
    kVersion,
    kListPorts,
    kListProfiles,
    kListInputs,
    kDryRun,
  } action = Action::kRun;
  std::string port;                    // --port as given; empty: the candidates
  std::optional<NetworkUrl> network;   // --port read as a port on the network; none: a path
  std::optional<SerialSettings> line;  // empty: the program's 9600,n,8,1
  std::string line_text;               // --line as given, laid over a profile's line
  std::string profile;                 // --profile NAME|FILE; empty: classic
  std::string address;                 // --address; empty: the profile's
  bool line_ends_any = false;          // --line-ends any: an LF alone ends a line too
  std::string log_path;                // empty: no log
  bool log_replies = false;            // what the device sends back goes into the log too
  // Waits for a port that went away (or a --port path not there yet) to
  // come back, in place of the failure end.
  bool reconnect = false;
  // The control socket's path; empty: none.
  std::string control_path;
  // --keys-from, once or more: input devices whose keys act beside the
  // console's (a pedal's keys may come on more than one event node), with
  // their key map (--key-map) and --grab. Empty: none.
  std::vector<std::string> keys_from;
  KeyMap key_map = DefaultKeyMap();
  bool grab = false;

  bool operator==(const Options&) const = default;
};

// The exit status of every usage error.
inline constexpr int kUsageStatus = 2;

struct UsageError {
  std::string line;  // "varn: ..." without a line end
  int status = kUsageStatus;
  bool escaped = false;  // every byte from outside in `line` is escaped already

  bool operator==(const UsageError&) const = default;
};

// The settings the program's own device string gives the line, which
// --line changes field by field.
SerialSettings ProgramLineSettings();

// Reads `args`, the program's arguments with its name first. --help and
// --version take effect where they stand: what follows them is not read.
std::variant<Options, UsageError> ParseOptions(const std::vector<std::string>& args);

// "1.1.0": the version the build was given.
std::string_view ProgramVersion();

// Each with its line end.
std::string HelpText();
std::string VersionText();
// What follows a usage error's line on standard error.
inline constexpr char kTryHelpText[] = "Try 'varn --help'.\n";

}  // namespace varn

#endif  // VARN_SENDER_OPTIONS_H_
