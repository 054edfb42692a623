/*
 * Reads profile files into Profile values and settles, from the options, the profile, address and
 * line the program sends with. ReadProfile splits a text into NAME = VALUE lines and hands each
 * value to the reader its kSettings entry names; rules that join several settings are checked
 * after the last line, so the order of lines is free. The built-ins are texts that pass through
 * the same parser. ChooseFraming finds the built-in or file, lays --address and --line over it,
 * and repeats the line check on the result. Faults travel up as strings, with an empty Problem for
 * success, and become a UsageError at the end.
 */
#include "sender/profile_file.h"

#include <algorithm>

#include "devices/core/error_number.h"
#include "devices/core/escaped_bytes.h"
#include "devices/core/regular_file.h"
#include "devices/core/text_fields.h"

namespace varn {
namespace {

// The built-ins, as a user would write them; the manual shows the same.
constexpr std::string_view kClassic = R"(about = a space, a pause, the text, CR
frame = \x20{pause}{text}\r
)";
// A raw string, so the backslashes reach ReadTemplate as a user would type them. {check-from}
// stands after the address, so the sum runs from \x02 through \x03 and leaves out the leading
// bytes and the address.
constexpr std::string_view kAlpha = R"(about = Alpha and BetaBrite signs: text file A
line = 9600,e,7,1
address = 00
frame = \0\0\0\0\0\x01Z{address}{check-from}\x02AA{text}\x03{sum16:hex}\x04
)";
// The check covers <L1> up to the last byte of the text; the <ID..> part before {check-from} and
// the closing <E> lie outside it.
constexpr std::string_view kAm03127 = R"(about = Amplus AM03127 LED panels: page A
line = 9600,n,8,1
address = 01
frame = <ID{address}>{check-from}<L1><PA><FE><MA><WC><FE>{text}{xor8:hex}<E>
)";
// The default address differs from the broadcast one on purpose of the wait: frames to 01 are
// answered, while --address 00 matches `broadcast` and is sent without waiting.
constexpr std::string_view kAlphaAck =
    R"(about = Alpha and BetaBrite signs: text file A, each frame answered
line = 9600,e,7,1
address = 01
frame = \0\0\0\0\0\x01Z{address}{check-from}\x02AA{text}\x03{sum16:hex}\x04
ack = \x06
nak = \x15
answer-within = 1000
tries = 3
broadcast = 00
)";
constexpr std::string_view kAm03127Ack =
    R"(about = Amplus AM03127 LED panels: page A, each frame answered
line = 9600,n,8,1
address = 01
frame = <ID{address}>{check-from}<L1><PA><FE><MA><WC><FE>{text}{xor8:hex}<E>
ack = ACK
nak = NACK
answer-within = 1000
tries = 3
broadcast = 00
)";
// No {check-from}, so the check takes in the text and the CR. For the text A: 7F ^ 41 = 3E, then
// 3E ^ 0D = 33, and the bytes sent are 41 0D 33.
constexpr std::string_view kIbis = R"(about = IBIS vehicle bus telegrams
line = 1200,e,7,2
frame = {text}\r{xor8:raw:7F}
)";
constexpr std::string_view kCr = R"(about = the text and CR: printers, terminals, displays
frame = {text}\r
)";
constexpr std::string_view kLf = R"(about = the text and LF: printers, terminals, displays
frame = {text}\n
)";
constexpr std::string_view kCrLf = R"(about = the text, CR and LF: printers, terminals, displays
frame = {text}\r\n
)";

// The longest profile file read.
constexpr std::size_t kMaxProfileFile = 64 * 1024;

using Problem = std::optional<std::string>;

// The result is a view into the caller's text, not a copy. Blanks at either end of a value are
// lost this way, so one that must be sent there is written as an escape, like the \x20 of the
// classic frame.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The table is read both ways: ReadCheck goes from name to kind, NameOf from kind to name for
// messages. A new kind needs an entry here as well as its cases in CheckBits and CheckValue.
struct CheckName {
  std::string_view name;
  CheckKind kind;
};
constexpr CheckName kCheckNames[] = {{"sum8", CheckKind::kSum8},
                                     {"sum16", CheckKind::kSum16},
                                     {"xor8", CheckKind::kXor8},
                                     {"crc16", CheckKind::kCrc16}};

std::string_view NameOf(CheckKind kind) {
  for (const CheckName& entry : kCheckNames) {
    if (entry.kind == kind) return entry.name;
  }
  return "?";
}

// "KIND:FORM" or "KIND:FORM:SEED", the inside of a check's braces.
Problem ReadCheck(std::string_view field, Check& check) {
  // ReadField calls this only for a field with a colon, so `colon` is a real position. With
  // xor8:raw:7F the kind is xor8, `rest` is raw:7F, the form is raw and the seed 7F.
  const std::size_t colon = field.find(':');
  const std::string_view kind = field.substr(0, colon);
  const auto* name = std::find_if(std::begin(kCheckNames), std::end(kCheckNames),
                                  [kind](const CheckName& entry) { return entry.name == kind; });
  if (name == std::end(kCheckNames)) {
    return "unknown check {" + EscapedBytes(field) + "}: the kinds are sum8, sum16, xor8, crc16";
  }
  check.kind = name->kind;
  // The start value when no seed is written; one given in the field replaces it below.
  check.seed = check.kind == CheckKind::kCrc16 ? 0xFFFF : 0;
  std::string_view rest = field.substr(colon + 1);
  const std::size_t second = rest.find(':');
  const std::string_view form = rest.substr(0, second);
  if (form == "hex") {
    check.form = CheckForm::kHex;
  } else if (form == "raw") {
    check.form = CheckForm::kRaw;
  } else {
    return "check {" + EscapedBytes(field) + "}: the form must be hex or raw";
  }
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view seed = rest.substr(second + 1);
  // The seed may not be wider than the check: sum8:hex:100 is 0x100, above 0xFF, and is refused,
  // while sum16:hex:100 is taken.
  const unsigned most = CheckBits(check.kind) == 8 ? 0xFF : 0xFFFF;
  const std::optional<unsigned> value =
      seed.size() <= 4 ? ParseNumber<unsigned>(seed, 16) : std::nullopt;
  if (!value || *value > most) {
    return "check {" + EscapedBytes(field) + "}: the seed must be hex, " +
           (most == 0xFF ? "00 to FF" : "0000 to FFFF");
  }
  check.seed = static_cast<std::uint16_t>(*value);
  return std::nullopt;
}

struct FieldName {
  std::string_view name;
  FramePart::Kind kind;
};
constexpr FieldName kFieldNames[] = {{"text", FramePart::Kind::kText},
                                     {"address", FramePart::Kind::kAddress},
                                     {"pause", FramePart::Kind::kPause},
                                     {"check-from", FramePart::Kind::kCheckFrom}};

// One field, the text between its braces.
Problem ReadField(std::string_view field, FramePart& part) {
  // Plain names must match in full. Only a field that matches none of them and holds a colon is
  // tried as a check, so a misspelled name gets the message that lists the fields.
  for (const FieldName& entry : kFieldNames) {
    if (entry.name == field) {
      part.kind = entry.kind;
      return std::nullopt;
    }
  }
  if (field.find(':') != std::string_view::npos) {
    part.kind = FramePart::Kind::kCheck;
    return ReadCheck(field, part.check);
  }
  return "unknown field {" + EscapedBytes(field) +
         "}: the fields are {text} {address} {pause} {check-from} and checks {KIND:FORM[:SEED]}";
}

// The escapes of one letter, and the byte each stands for.
struct Escape {
  char letter;
  char byte;
};
constexpr Escape kEscapes[] = {{'0', '\0'}, {'r', '\r'},  {'n', '\n'},
                               {'t', '\t'}, {'\\', '\\'}, {'{', '{'}};

// One escape at the start of `text` (after its backslash): the byte, and
// how many characters it took.
Problem ReadEscape(std::string_view text, char& byte, std::size_t& length) {
  // Counts the characters after the backslash, which the caller adds itself: 1 for a single
  // letter, 3 for xNN.
  length = 1;
  // An empty `text` is a backslash at the very end of a value. The NUL used for it matches no
  // entry, since the table's '0' is the digit, so it ends in the error below.
  const char letter = text.empty() ? '\0' : text.front();
  for (const Escape& escape : kEscapes) {
    if (escape.letter == letter) {
      byte = escape.byte;
      return std::nullopt;
    }
  }
  if (letter == 'x') {
    if (const std::optional<unsigned char> value =
            text.size() >= 3 ? ParseNumber<unsigned char>(text.substr(1, 2), 16) : std::nullopt) {
      byte = static_cast<char>(*value);
      length = 3;
      return std::nullopt;
    }
    return "bad escape \\" + EscapedBytes(text.substr(0, 3)) + ": \\x takes two hex digits";
  }
  return "bad escape \\" + EscapedBytes(text.substr(0, 1)) +
         ": the escapes are \\xNN \\0 \\r \\n \\t \\\\ \\{";
}

// A frame-like value into its parts, with what each setting allows.
Problem ReadTemplate(std::string_view value, FrameTemplate& frame, bool is_frame) {
  std::vector<FramePart>& parts = frame.parts;
  // Gives the literal part to add a byte to, starting one only when the last part is something
  // else. Neighbouring bytes so share a part: the classic frame becomes a space, a pause, the text
  // and a CR, four parts. The reference is used at once, because a later push_back may move the
  // parts.
  auto literal = [&parts]() -> std::string& {
    if (parts.empty() || parts.back().kind != FramePart::Kind::kBytes) parts.push_back({});
    return parts.back().bytes;
  };
  bool checked = false;
  for (std::size_t i = 0; i < value.size();) {
    const char c = value[i];
    if (c == '\\') {
      char byte = 0;
      std::size_t length = 0;
      // i + 1 may equal the size, for which substr still gives an empty view.
      if (Problem problem = ReadEscape(value.substr(i + 1), byte, length)) return problem;
      literal() += byte;
      i += 1 + length;
      continue;
    }
    // Only an opening brace is special here; a } outside a field is an ordinary byte and needs no
    // escape.
    if (c != '{') {
      literal() += c;
      ++i;
      continue;
    }
    // The first } closes the field. Escapes are not read between the braces.
    const std::size_t close = value.find('}', i);
    if (close == std::string_view::npos) return "a { without its }: write \\{ for the byte";
    FramePart part;
    if (Problem problem = ReadField(value.substr(i + 1, close - i - 1), part)) return problem;
    i = close + 1;
    // The part is added only after this switch, so HasPart looks at the parts before it and finds
    // a true repeat. {address} and checks are allowed in every template, {text} and {pause} in the
    // frame alone.
    switch (part.kind) {
      case FramePart::Kind::kText:
        if (!is_frame) return "{text} is only in the frame";
        if (HasPart(frame, part.kind)) return "{text} twice: a frame carries one text";
        break;
      case FramePart::Kind::kPause:
        if (!is_frame) return "{pause} is only in the frame";
        break;
      case FramePart::Kind::kCheckFrom:
        if (HasPart(frame, part.kind)) return "{check-from} twice";
        // BuildFrame keeps one start for all checks, so moving it after a check would give two
        // checks different ranges.
        if (checked) return "{check-from} after a check: it starts the range of the checks";
        break;
      case FramePart::Kind::kCheck:
        checked = true;
        break;
      default:
        break;
    }
    parts.push_back(std::move(part));
  }
  // This also refuses an empty frame value. An empty init or exit passes and leaves no parts,
  // which means nothing is sent.
  if (is_frame && !HasPart(frame, FramePart::Kind::kText)) return "the frame has no {text}";
  return std::nullopt;
}

constexpr std::size_t kMostMappedBytes = 32;

// "BYTE BYTES": one byte, blanks, the bytes sent for it; each with the
// escapes of the frame (no fields).
Problem ReadMap(std::string_view value, Profile& profile) {
  constexpr char kUsage[] =
      "map is one byte, a blank, then the bytes sent for it: map = \\xFF \\xFE\\x01";
  // sides[0] collects the byte to replace and sides[1] what is sent for it. For \xFF \xFE\x01 they
  // end as FF and as FE 01.
  std::string sides[2];
  int side = 0;
  for (std::size_t i = 0; i < value.size();) {
    if (IsBlank(value[i])) {
      // A second run of blanks would start a third side. A blank that is meant as a byte has to be
      // written as \x20.
      if (side == 1) return kUsage;
      side = 1;
      while (i < value.size() && IsBlank(value[i])) ++i;
      continue;
    }
    char byte = value[i];
    std::size_t length = 0;
    if (byte == '\\') {
      if (Problem problem = ReadEscape(value.substr(i + 1), byte, length)) return problem;
    }
    sides[side] += byte;
    // One for the character itself, plus what the escape took: \xFF moves on by 4, a plain letter
    // by 1.
    i += 1 + length;
  }
  if (sides[0].size() != 1) return kUsage;
  // A longest line mapped byte by byte stays a frame of at most 1 MiB.
  if (sides[1].size() > kMostMappedBytes) {
    return "map of " + EscapedBytes(sides[0]) + ": at most " + std::to_string(kMostMappedBytes) +
           " bytes are sent for a byte";
  }
  // AppendMapped takes the first entry that matches, so a second one for the same byte would never
  // be used.
  for (const TextMapEntry& entry : profile.text_map) {
    if (entry.byte == sides[0][0]) return "map of " + EscapedBytes(sides[0]) + " given twice";
  }
  profile.text_map.push_back({sides[0][0], sides[1]});
  return std::nullopt;
}

Problem ReadAbout(std::string_view value, Profile& profile) {
  profile.about = value;
  return std::nullopt;
}

// Only visible ASCII reaches the device as it is written: a control byte
// would end or start a frame of the sign's own, a space is a separator, and
// a line of 7 data bits drops the top bit of any other byte.
bool IsAddressText(std::string_view address) {
  // Bytes from 0x80 up fail either way: they are negative where char is signed and above 0x7F
  // where it is not. An empty address passes, so callers test for that themselves.
  return std::all_of(address.begin(), address.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

constexpr char kAddressCharacters[] = "an address is visible ASCII characters, ! to ~";

Problem ReadAddress(std::string_view value, Profile& profile) {
  if (value.empty()) return "the address is empty";
  if (!IsAddressText(value)) return "address " + EscapedBytes(value) + ": " + kAddressCharacters;
  profile.address = value;
  return std::nullopt;
}

Problem ReadFrame(std::string_view value, Profile& profile) {
  return ReadTemplate(value, profile.frame, true);
}

Problem ReadInit(std::string_view value, Profile& profile) {
  return ReadTemplate(value, profile.init, false);
}

Problem ReadExit(std::string_view value, Profile& profile) {
  return ReadTemplate(value, profile.exit, false);
}

Problem ReadLine(std::string_view value, Profile& profile) {
  // Starts from the program's own settings, which ReadLineSettings then changes. The profile gets
  // the line only once the whole value has been read without a problem.
  SerialSettings line = ProgramLineSettings();
  if (Problem problem = ReadLineSettings(value, line))
    return "line " + EscapedBytes(value) + ": " + *problem;
  profile.line = line;
  return std::nullopt;
}

// An answer's bytes: escapes as in the frame, no field.
Problem ReadAnswer(std::string_view value, std::string& bytes) {
  // Read as a template that is not the frame, so the escapes are the same and {text} and {pause}
  // are already refused there; the loop turns away the fields that remain.
  FrameTemplate answer;
  if (Problem problem = ReadTemplate(value, answer, false)) return problem;
  for (const FramePart& part : answer.parts) {
    if (part.kind != FramePart::Kind::kBytes) return "an answer is bytes alone, with no field";
    bytes += part.bytes;
  }
  if (bytes.empty()) return "the answer is empty";
  // Counted after the escapes are read: \x06 is one byte, not four.
  if (bytes.size() > 64) return "an answer of more than 64 bytes";
  return std::nullopt;
}

Problem ReadAck(std::string_view value, Profile& profile) { return ReadAnswer(value, profile.ack); }

Problem ReadNak(std::string_view value, Profile& profile) { return ReadAnswer(value, profile.nak); }

Problem ReadAnswerWithin(std::string_view value, Profile& profile) {
  const std::optional<int> ms = ParseNumber<int>(value);
  if (!ms || *ms < 1 || *ms > 60'000) return "answer-within must be milliseconds, 1 to 60000";
  // Left unset when the line is absent, and the default is filled in where the value is used.
  // ReadProfile relies on this to notice a wait given without an ack.
  profile.answer_within_ms = *ms;
  return std::nullopt;
}

Problem ReadTries(std::string_view value, Profile& profile) {
  const std::optional<int> tries = ParseNumber<int>(value);
  // The count takes in the first sending, so 1 means a frame is not repeated.
  if (!tries || *tries < 1 || *tries > 100) return "tries must be a number, 1 to 100";
  profile.tries = *tries;
  return std::nullopt;
}

Problem ReadBroadcast(std::string_view value, Profile& profile) {
  if (value.empty()) return "the broadcast address is empty";
  // WaitsForAnswer compares this with the address character by character, so a broadcast of 0 does
  // not match the address 00.
  profile.broadcast = value;
  return std::nullopt;
}

Problem ReadMaxText(std::string_view value, Profile& profile) {
  const std::optional<std::size_t> most = ParseNumber<std::size_t>(value);
  if (!most || *most == 0 || *most > 1'000'000) {
    return "max-text must be a number of bytes, 1 to 1000000";
  }
  profile.max_text = *most;
  return std::nullopt;
}

// Each setting: its name, what reads its value, and for a frame-like one
// the template that keeps the line it was given on, for later errors.
struct Setting {
  std::string_view name;
  Problem (*read)(std::string_view value, Profile& profile);
  FrameTemplate Profile::*source = nullptr;
  bool repeats = false;  // may be given on several lines
};
// SettingNames lists the names in this order in the message for an unknown setting. Only map may
// repeat, because each of its lines adds an entry; the others hold one value.
const Setting kSettings[] = {
    {"about", ReadAbout},
    {"address", ReadAddress},
    {"frame", ReadFrame, &Profile::frame},
    {"init", ReadInit, &Profile::init},
    {"exit", ReadExit, &Profile::exit},
    {"line", ReadLine},
    {"max-text", ReadMaxText},
    {"ack", ReadAck},
    {"nak", ReadNak},
    {"answer-within", ReadAnswerWithin},
    {"tries", ReadTries},
    {"broadcast", ReadBroadcast},
    {"map", ReadMap, nullptr, true},
};

std::string SettingNames() {
  std::string names;
  for (const Setting& setting : kSettings) {
    names += (names.empty() ? "" : ", ") + std::string(setting.name);
  }
  return names;
}

std::string At(std::string_view source, int line, std::string_view fault) {
  return EscapedBytes(source) + ":" + std::to_string(line) + ": " + std::string(fault);
}

// The profile in the file `path`; the fault, naming the file, when it
// cannot be read (anything but a regular file is refused unopened).
std::variant<std::string, std::string> ReadFileText(const std::string& path) {
  using Result = std::variant<std::string, std::string>;
  RegularFile file = ReadRegularFile(path, kMaxProfileFile);
  // Both alternatives of the result are strings, so it has to be built and read by index: 0 holds
  // the file's text, 1 the fault.
  if (file.error != 0) return Result(std::in_place_index<1>, SystemErrorText(file.error));
  if (file.not_regular) return Result(std::in_place_index<1>, "not a regular file");
  if (file.too_large)
    return Result(std::in_place_index<1>, "larger than 64 KiB: not a profile file");
  return Result(std::in_place_index<0>, std::move(file.text));
}

}  // namespace

// Stops at the first fault and returns it in place of the profile, so a half-read profile does not
// get out. `source` is the name or path that messages start with, and it becomes the profile's
// name.
std::variant<Profile, std::string> ReadProfile(std::string_view text, std::string_view source) {
  Profile profile;
  profile.name = source;
  std::vector<std::string_view> seen;
  int number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The last line may lack its line end; `start` then lands past the text and the loop ends.
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trimmed(text.substr(start, end - start));
    start = end + 1;
    // Blank lines and comments are counted too, so the number in a message is the one an editor
    // shows.
    ++number;
    // A file of another encoding (UTF-16) or none: its bytes would become
    // the frame's.
    if (line.find('\0') != std::string_view::npos) {
      return At(source, number, "a NUL byte: a profile file is text (write \\0 for the byte)");
    }
    // A # starts a comment only as the first character of the trimmed line; further on it belongs
    // to the value.
    if (line.empty() || line.front() == '#') continue;
    // Split at the first =, so a value may itself contain one.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      return At(source, number, "not a setting: a line is NAME = VALUE, or a # comment");
    }
    const std::string_view name = Trimmed(line.substr(0, equals));
    const std::string_view value = Trimmed(line.substr(equals + 1));
    const Setting* setting = std::find_if(std::begin(kSettings), std::end(kSettings),
                                          [name](const Setting& s) { return s.name == name; });
    if (setting == std::end(kSettings)) {
      return At(source, number,
                "unknown setting '" + EscapedBytes(name) + "': the settings are " + SettingNames());
    }
    // A repeated frame or ack line would be appended to the bytes already read, not replace them,
    // so the second is refused before its reader runs.
    if (!setting->repeats && std::find(seen.begin(), seen.end(), setting->name) != seen.end()) {
      return At(source, number, std::string(setting->name) + " given twice");
    }
    seen.push_back(setting->name);
    if (Problem problem = setting->read(value, profile)) return At(source, number, *problem);
    // ProfileLineProblem runs after the lines are gone and needs this number to point at the
    // template at fault.
    if (setting->source != nullptr) (profile.*(setting->source)).source_line = number;
  }
  // ReadTemplate lets no frame pass without {text}, so an empty list here means that the line is
  // absent.
  if (profile.frame.parts.empty()) return EscapedBytes(source) + ": no frame = ... line";
  // Without an ACK no answer is awaited, so these settings would do nothing; they are refused
  // instead of being ignored.
  if (profile.ack.empty() && (!profile.nak.empty() || profile.answer_within_ms || profile.tries ||
                              !profile.broadcast.empty())) {
    return EscapedBytes(source) +
           ": nak, answer-within, tries and broadcast need ack = (the answer that takes a frame)";
  }
  // Waits for the end because the line setting may stand before or after the frame. A profile that
  // names no line is judged in ChooseFraming, if --line gives one.
  if (profile.line) {
    if (Problem problem = ProfileLineProblem(profile, *profile.line)) return *problem;
  }
  return profile;
}

// Built on the first call and kept until the program ends, so the reference and the views in it
// stay valid. Each text must parse: ProfileListText takes the Profile out with std::get, which
// throws when the variant holds a fault.
const std::vector<BuiltInProfile>& BuiltInProfiles() {
  static const std::vector<BuiltInProfile> kBuiltIns = {
      {"classic", kClassic},
      {"alpha", kAlpha},
      {"alpha-ack", kAlphaAck},
      {"am03127", kAm03127},
      {"am03127-ack", kAm03127Ack},
      {"ibis", kIbis},
      {"cr", kCr},
      {"lf", kLf},
      {"crlf", kCrLf},
  };
  return kBuiltIns;
}

Profile ClassicProfile() { return std::get<Profile>(ReadProfile(kClassic, "classic")); }

std::string ProfileListText() {
  std::string text;
  // Pads the names into a column: am03127-ack has 11 characters, so the width is 13 and cr is
  // followed by 11 spaces.
  std::size_t width = 0;  // the longest name and two spaces
  for (const BuiltInProfile& built_in : BuiltInProfiles()) {
    width = std::max(width, built_in.name.size() + 2);
  }
  for (const BuiltInProfile& built_in : BuiltInProfiles()) {
    const Profile profile = std::get<Profile>(ReadProfile(built_in.text, built_in.name));
    std::string name(built_in.name);
    name.resize(width, ' ');
    // Shows the values in effect, with the program's line and the default wait and tries filled in
    // where the profile leaves them out.
    text += name + profile.about + "; line " +
            LineSettingsText(profile.line.value_or(ProgramLineSettings()));
    if (!profile.ack.empty()) {
      text += "; waits " +
              std::to_string(profile.answer_within_ms.value_or(kDefaultAnswerWithinMs)) +
              " ms for " + EscapedBytes(profile.ack) + ", " +
              std::to_string(profile.tries.value_or(kDefaultTries)) + " tries";
    }
    text += "\n";
  }
  return text;
}

// Looks for checks written as raw bytes that a line of fewer than 8 data bits would cut. Over the
// bytes 41 and 42 a sum8 is 83 and would arrive as 03 on 7 bits, while their xor is 03 and fits.
// Hex digits are ASCII and fit in 7 bits. The first check at fault is reported, with the frame
// looked at before init and exit.
std::optional<std::string> ProfileLineProblem(const Profile& profile, const SerialSettings& line) {
  if (line.data_bits >= 8) return std::nullopt;
  for (const FrameTemplate* frame : {&profile.frame, &profile.init, &profile.exit}) {
    for (const FramePart& part : frame->parts) {
      if (part.kind != FramePart::Kind::kCheck || part.check.form != CheckForm::kRaw ||
          part.check.kind == CheckKind::kXor8) {
        continue;
      }
      return At(profile.name, frame->source_line,
                "a raw " + std::string(NameOf(part.check.kind)) + " needs 8 data bits; a line of " +
                    std::to_string(line.data_bits) +
                    " would drop its top bits (write it as hex, or use --line with 8 data bits)");
    }
  }
  return std::nullopt;
}

// Settles what is sent and how: an option goes before the profile's value, and where neither names
// a line framing.line stays empty, for the program's own.
std::variant<Framing, UsageError> ChooseFraming(const Options& options) {
  Framing framing;
  const std::string_view named =
      options.profile.empty() ? std::string_view("classic") : std::string_view(options.profile);
  const auto& built_ins = BuiltInProfiles();
  // Built-in names are tried first, so a file called alpha in the current directory is reached as
  // ./alpha.
  const auto built_in = std::find_if(built_ins.begin(), built_ins.end(),
                                     [named](const BuiltInProfile& b) { return b.name == named; });
  std::variant<Profile, std::string> read;
  if (built_in != built_ins.end()) {
    read = ReadProfile(built_in->text, built_in->name);
  } else {
    // options.profile is not empty here: an empty one was taken as classic, which is a built-in.
    std::variant<std::string, std::string> text = ReadFileText(options.profile);
    if (text.index() == 1) {
      return UsageError{"varn: --profile " + EscapedBytes(options.profile) + ": " +
                            std::get<1>(text) + " (the built-in profiles: --list-profiles)",
                        kUsageStatus, true};
    }
    read = ReadProfile(std::get<0>(text), options.profile);
  }
  if (const std::string* fault = std::get_if<std::string>(&read)) {
    // ReadProfile has already escaped the outside bytes in its faults, which the last field
    // records so that they are not escaped twice.
    return UsageError{"varn: " + *fault, kUsageStatus, true};
  }
  framing.profile = std::move(std::get<Profile>(read));
  const Profile& profile = framing.profile;
  // init and exit count too: a profile may send its address only when the port is opened or
  // closed.
  const bool has_address = HasPart(profile.frame, FramePart::Kind::kAddress) ||
                           HasPart(profile.init, FramePart::Kind::kAddress) ||
                           HasPart(profile.exit, FramePart::Kind::kAddress);
  // An address that no template would send is refused, since dropping it silently would hide the
  // mistake.
  if (!options.address.empty() && !has_address) {
    return UsageError{
        "varn: --address: the profile " + EscapedBytes(profile.name) + " has no {address}",
        kUsageStatus, true};
  }
  if (!options.address.empty()) {
    const std::string given = "varn: --address " + EscapedBytes(options.address) + ": ";
    if (!IsAddressText(options.address)) {
      return UsageError{given + kAddressCharacters, kUsageStatus, true};
    }
    // The profile's own address gives the form its device reads.
    if (!profile.address.empty() && options.address.size() != profile.address.size()) {
      // For alpha, whose address is 00, --address 1 is refused and --address 01 taken. A profile
      // without an address of its own sets no length.
      return UsageError{given + "the profile " + EscapedBytes(profile.name) +
                            " takes an address of " + std::to_string(profile.address.size()) +
                            " characters, as " + EscapedBytes(profile.address),
                        kUsageStatus, true};
    }
  }
  framing.address = options.address.empty() ? profile.address : options.address;
  if (has_address && framing.address.empty()) {
    return UsageError{"varn: the profile " + EscapedBytes(profile.name) +
                          " sends {address} and gives none: give it with --address",
                      kUsageStatus, true};
  }
  framing.line = profile.line;
  if (!options.line_text.empty()) {
    // Laid over the profile's line, not the program's: with alpha, what --line leaves out stays as
    // in 9600,e,7,1.
    SerialSettings line = profile.line.value_or(ProgramLineSettings());
    // Read once already by ParseOptions on the program's settings.
    static_cast<void>(ReadLineSettings(options.line_text, line));
    framing.line = line;
  }
  // ReadProfile judged only the profile's own line. --line may have brought fewer data bits, or a
  // line to a profile that had none, so the final one is checked again.
  if (framing.line) {
    if (std::optional<std::string> problem = ProfileLineProblem(profile, *framing.line)) {
      return UsageError{"varn: " + *problem, kUsageStatus, true};
    }
  }
  framing.profile.line = framing.line;  // what each message's refusal judges by
  return framing;
}

}  // namespace varn
