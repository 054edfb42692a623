// Profile files: one `name = value` a line, `#` lines are comments, blanks
// around the name and the value are dropped. Each setting is one row of a
// table (profile_file.cc): its name and the function that reads its value
// into the Profile, so a new setting is a new field and a new row. The
// frame-like settings (frame, init, exit) take the escapes \xNN \0 \r \n
// \t \\ \{ and the fields of profile.h. The built-in profiles are profile
// files kept in the program and read by the same parser; --profile takes
// one of their names or the path of a file. Every fault names the file,
// the line and what is wrong, before anything is opened.
#ifndef VARN_SENDER_PROFILE_FILE_H_
#define VARN_SENDER_PROFILE_FILE_H_

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sender/options.h"
#include "sender/profile.h"

namespace varn {

// Reads the profile file `text`, named `source` in its errors and in the
// profile. The fault, "SOURCE:LINE: what is wrong", when it cannot.
std::variant<Profile, std::string> ReadProfile(std::string_view text, std::string_view source);

struct BuiltInProfile {
  std::string_view name;
  std::string_view text;  // a profile file
};
// classic (the program's own frame) first.
const std::vector<BuiltInProfile>& BuiltInProfiles();
Profile ClassicProfile();

// --list-profiles: a line each, its name, what it is for and its line.
std::string ProfileListText();

// The frame of each message as the options choose it.
struct Framing {
  Profile profile;
  std::string address;                 // what {address} sends
  std::optional<SerialSettings> line;  // the line to set up; none: the program's own
};

// --profile (a built-in or a file, read here), --address and --line
// together; or the usage error that names what does not fit.
std::variant<Framing, UsageError> ChooseFraming(const Options& options);

// What is wrong with `profile` on `line`: a raw sum8, sum16 or crc16 on
// a line of fewer than 8 data bits, which would drop their top bits (a raw
// xor8 of 7-bit bytes stays 7-bit).
std::optional<std::string> ProfileLineProblem(const Profile& profile, const SerialSettings& line);

}  // namespace varn

#endif  // VARN_SENDER_PROFILE_FILE_H_
