// Profile files: what each setting reads, every fault with the file, the
// line and what is wrong, and how --profile, --address and --line choose
// the frame together.
#include "sender/profile_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <variant>

#include "e2e.h"

namespace varn {
namespace {

using Kind = FramePart::Kind;
using namespace std::string_literals;

// Reads one text that uses a comment, a blank line, uneven spacing and fourteen numbered lines,
// then compares the resulting Profile field by field. A new setting needs a line in the text and
// an expectation below it. Adding that line above frame or exit also moves the source_line values.
TEST(ProfileFileTest, ReadsEverySetting) {
  // The first line ends in CR LF and the others in LF, and the address line has blanks before the
  // name, around the = and after the value. None of these may end up in a setting. Backslashes are
  // doubled for C++, so the reader itself sees \x1b and has to decode it.
  const std::string file =
      "# a sign on the shop window\r\n"
      "\n"
      "about = the shop sign\n"
      "  address   =  A7  \n"
      "line = 2400,o\n"
      "max-text = 80\n"
      "frame = \\x1b{address}\\t\\\\\\{}\\0{text}{crc16:raw}{sum16:hex:1234}\n"
      "init = \\x1bR{address}{sum8:hex}\n"
      "exit = \\x1bE\n"
      "ack = \\x06OK\n"
      "nak = NO\\r\n"
      "answer-within = 250\n"
      "tries = 5\n"
      "broadcast = FF\n";
  const auto read = ReadProfile(file, "shop.profile");
  // The error text is streamed only when the assertion fails, and then the variant does hold a
  // string. The test must stop here on failure, because std::get<Profile> on the next line would
  // throw.
  ASSERT_TRUE(std::holds_alternative<Profile>(read)) << std::get<std::string>(read);
  const Profile& profile = std::get<Profile>(read);
  EXPECT_EQ(profile.name, "shop.profile");
  EXPECT_EQ(profile.about, "the shop sign");
  EXPECT_EQ(profile.address, "A7");
  // The setting 2400,o names speed and parity only, so the expectation starts from the program's
  // own line settings and changes those two. Data bits and stop bits must come through untouched.
  SerialSettings line = ProgramLineSettings();
  line.speed = 2400;
  line.parity = Parity::kOdd;
  EXPECT_EQ(profile.line, line);
  EXPECT_EQ(profile.max_text, 80u);
  // Literal bytes between two fields are gathered into one part: \t, \\, \{, a bare } and \0 make
  // five bytes. The explicit length 5 is needed because a std::string built from the pointer alone
  // would stop at the NUL. A crc16 with no seed gets FFFF, while the sum16 takes its seed 1234 as
  // hex.
  const std::vector<FramePart> frame = {
      {Kind::kBytes, "\x1b", {}},
      {Kind::kAddress, "", {}},
      {Kind::kBytes, std::string("\t\\{}\0", 5), {}},
      {Kind::kText, "", {}},
      {Kind::kCheck, "", {CheckKind::kCrc16, CheckForm::kRaw, 0xFFFF}},
      {Kind::kCheck, "", {CheckKind::kSum16, CheckForm::kHex, 0x1234}},
  };
  EXPECT_EQ(profile.frame.parts, frame);
  // Source lines count from 1 and include comments and blank lines: the comment is 1, the blank 2,
  // about 3, and so frame is 7. The fault messages depend on this count.
  EXPECT_EQ(profile.frame.source_line, 7);
  // The empty braces give a default check, which must equal {sum8:hex}. With no {check-from} the
  // sum starts at the first byte: 1B + 52 + 41 + 37 = E5, so the frame ends in the two characters
  // E5.
  EXPECT_EQ(BuildFrame(profile.init, "A7", "").bytes, "\x1bRA7" + CheckText({}, "\x1bRA7"));
  // The literal is split because E is a hex digit: written as one piece, the \x escape would
  // swallow it and no longer mean ESC followed by E.
  EXPECT_EQ(BuildFrame(profile.exit, "A7", "").bytes,
            "\x1b"
            "E");
  EXPECT_EQ(profile.exit.source_line, 9);
  EXPECT_EQ(profile.ack, "\x06OK");
  // The \r here is an escape written in the value, so it is kept as a byte, unlike the CR of a CR
  // LF line end, which is dropped.
  EXPECT_EQ(profile.nak, "NO\r");
  EXPECT_EQ(profile.answer_within_ms, 250);
  EXPECT_EQ(profile.tries, 5);
  // The answer depends on the address as well as the profile: with ack set, A7 is waited for, but
  // FF equals the broadcast setting and is not.
  EXPECT_TRUE(WaitsForAnswer(profile, "A7"));
  EXPECT_FALSE(WaitsForAnswer(profile, "FF"));  // every sign hears it, none answers
}

// Runs each built-in through the same reader as a user's file, so a built-in with a fault fails
// here with the reader's own message. The second half pins the text of the list, including its
// column widths.
TEST(ProfileFileTest, EveryBuiltInReadsAndListsItsLine) {
  for (const BuiltInProfile& built_in : BuiltInProfiles()) {
    const auto read = ReadProfile(built_in.text, built_in.name);
    ASSERT_TRUE(std::holds_alternative<Profile>(read)) << std::get<std::string>(read);
    EXPECT_FALSE(std::get<Profile>(read).about.empty()) << built_in.name;
  }
  const std::string list = ProfileListText();
  // The name is padded to 13 columns: classic and 6 blanks, alpha and 8, am03127-ack and 2. A
  // longer built-in name could shift the column and break these matches.
  EXPECT_NE(list.find("classic      a space, a pause, the text, CR; line 9600,n,8,1\n"),
            std::string::npos)
      << list;
  EXPECT_NE(list.find("\nalpha        "), std::string::npos);
  // The profiles that wait for the sign's answer say so.
  EXPECT_NE(list.find("\nam03127-ack  Amplus AM03127 LED panels: page A, each frame answered; "
                      "line 9600,n,8,1; waits 1000 ms for ACK, 3 tries\n"),
            std::string::npos)
      << list;
  // An ack byte that is not printable is shown as an escape, here \x06, while the am03127 answer
  // is shown as its plain text ACK.
  EXPECT_NE(list.find("; waits 1000 ms for \\x06, 3 tries\n"), std::string::npos) << list;
  EXPECT_NE(list.find("; line 9600,e,7,1\n"), std::string::npos);
  EXPECT_NE(list.find("; line 1200,e,7,2\n"), std::string::npos);
  // Counts the line ends of the whole list, so adding or removing a built-in that has a line of
  // its own means changing this number.
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 9);
  std::size_t waiting = 0;
  // The step past each match is what ends the loop: without it, find would return the same
  // position again. It stops when find gives npos.
  for (std::size_t at = 0; (at = list.find("; waits ", at)) != std::string::npos; ++at) ++waiting;
  EXPECT_EQ(waiting, 2u) << "only the -ack variants wait";
}

// The manual shows the built-ins for users to copy: each as the program
// has it (but lf and crlf, which differ from cr by their line end alone).
TEST(ProfileFileTest, TheManualShowsTheBuiltIns) {
  std::ifstream file(VARN_SOURCE_DIR "/doc/varn.1");
  // The unit tests also run where the sources are not (the arm64 guest).
  if (!file) GTEST_SKIP() << "no manual at " VARN_SOURCE_DIR "/doc/varn.1";
  // Stream buffer iterators keep blanks and line ends, which the exact comparison below needs; the
  // empty braces stand for the end of the file.
  const std::string manual((std::istreambuf_iterator<char>(file)), {});
  ASSERT_FALSE(manual.empty());
  for (const BuiltInProfile& built_in : BuiltInProfiles()) {
    if (built_in.name == "lf" || built_in.name == "crlf") continue;
    std::string roff;
    // Puts the profile into the manual's roff spelling, where a backslash is \e and a hyphen is
    // \-. For example, max-text = \x02 becomes max\-text = \ex02.
    for (const char c : built_in.text)
      roff += c == '\\' ? "\\e" : c == '-' ? "\\-" : std::string(1, c);
    // The .EX and .EE around the text make the match cover a whole example block, so an extra or
    // missing line in the manual fails too. The built-in must end in a line end, or .EE would not
    // start its own line.
    EXPECT_NE(manual.find(".EX\n" + roff + ".EE\n"), std::string::npos) << built_in.name;
  }
}

// One faulty profile and the complete message expected for it, compared exactly, so rewording a
// message in the reader means changing the cases here.
struct Fault {
  std::string file;
  std::string error;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Fault.
// It names a failing case by its expected message.
void PrintTo(const Fault& f, std::ostream* os) { *os << f.error; }

class ProfileFaultTest : public ::testing::TestWithParam<Fault> {};

TEST_P(ProfileFaultTest, NamesTheFileTheLineAndTheFault) {
  const auto read = ReadProfile(GetParam().file, "my.profile");
  ASSERT_TRUE(std::holds_alternative<std::string>(read));
  EXPECT_EQ(std::get<std::string>(read), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ProfileFaultTest,
    ::testing::Values(
        Fault{"# nothing\n", "my.profile: no frame = ... line"},
        Fault{"frame = {text}\nack = \\x06{address}\n",
              "my.profile:2: an answer is bytes alone, with no field"},
        Fault{"frame = {text}\nack = \\x06\nanswer-within = 0\n",
              "my.profile:3: answer-within must be milliseconds, 1 to 60000"},
        Fault{"frame = {text}\nack = \\x06\ntries = many\n",
              "my.profile:3: tries must be a number, 1 to 100"},
        Fault{"frame = {text}\nnak = \\x15\n",
              "my.profile: nak, answer-within, tries and broadcast need ack = (the answer that "
              "takes a frame)"},
        Fault{"frame = {text}\nspeed = 9600\n",
              "my.profile:2: unknown setting 'speed': the settings are about, address, frame, "
              "init, exit, line, max-text, ack, nak, answer-within, tries, broadcast, map"},
        Fault{"frame {text}\n",
              "my.profile:1: not a setting: a line is NAME = VALUE, or a # comment"},
        Fault{"frame = {text}\nframe = {text}\r\n", "my.profile:2: frame given twice"},
        Fault{"\n\nframe = {txt}\n",
              "my.profile:3: unknown field {txt}: the fields are {text} {address} {pause} "
              "{check-from} and checks {KIND:FORM[:SEED]}"},
        Fault{"frame = {text}\\q\n",
              "my.profile:1: bad escape \\q: the escapes are \\xNN \\0 \\r \\n \\t \\\\ \\{"},
        Fault{"frame = {text}\\x4\n", "my.profile:1: bad escape \\x4: \\x takes two hex digits"},
        Fault{"# the sign\nframe = {text}\0\\r\n"s,
              "my.profile:2: a NUL byte: a profile file is text (write \\0 for the byte)"},
        Fault{"f\0r\0a\0m\0e\0"s,
              "my.profile:1: a NUL byte: a profile file is text (write \\0 for the byte)"},
        Fault{"frame = {text}\\\n",
              "my.profile:1: bad escape \\: the escapes are \\xNN \\0 \\r \\n \\t \\\\ \\{"},
        Fault{"frame = {text\n", "my.profile:1: a { without its }: write \\{ for the byte"},
        Fault{"frame = \\x02{address}\\x03\n", "my.profile:1: the frame has no {text}"},
        Fault{"frame = {text}{text}\n", "my.profile:1: {text} twice: a frame carries one text"},
        Fault{"frame = {text}\ninit = {text}\n", "my.profile:2: {text} is only in the frame"},
        Fault{"frame = {text}\nexit = {pause}\n", "my.profile:2: {pause} is only in the frame"},
        Fault{"frame = {check-from}{text}{check-from}\n", "my.profile:1: {check-from} twice"},
        Fault{"frame = {text}{sum8:hex}{check-from}\n",
              "my.profile:1: {check-from} after a check: it starts the range of the checks"},
        Fault{"frame = {text}{md5:hex}\n",
              "my.profile:1: unknown check {md5:hex}: the kinds are sum8, sum16, xor8, crc16"},
        Fault{"frame = {text}{sum8:dec}\n",
              "my.profile:1: check {sum8:dec}: the form must be hex or raw"},
        Fault{"frame = {text}{sum8:hex:100}\n",
              "my.profile:1: check {sum8:hex:100}: the seed must be hex, 00 to FF"},
        Fault{"frame = {text}{crc16:hex:1FFFF}\n",
              "my.profile:1: check {crc16:hex:1FFFF}: the seed must be hex, 0000 to FFFF"},
        Fault{"frame = {text}{crc16:hex:}\n",
              "my.profile:1: check {crc16:hex:}: the seed must be hex, 0000 to FFFF"},
        Fault{"frame = {text}\naddress =\n", "my.profile:2: the address is empty"},
        Fault{"frame = {address}{text}\naddress = a\x1b\n",
              "my.profile:2: address a\\x1b: an address is visible ASCII characters, ! to ~"},
        Fault{"frame = {text}\nmap = ab c\n",
              "my.profile:2: map is one byte, a blank, then the bytes sent for it: map = \\xFF "
              "\\xFE\\x01"},
        Fault{"frame = {text}\nmap = a b c\n",
              "my.profile:2: map is one byte, a blank, then the bytes sent for it: map = \\xFF "
              "\\xFE\\x01"},
        Fault{
            "frame = {text}\nmap = x " + std::string(32, 'y') + "\nmap = y " + std::string(33, 'x'),
            "my.profile:3: map of y: at most 32 bytes are sent for a byte"},
        Fault{"frame = {text}\nmap = \\x1b x\nmap = \\x1b y\n",
              "my.profile:3: map of \\x1b given twice"},
        Fault{"frame = {text}\nmap = \\q x\n",
              "my.profile:2: bad escape \\q: the escapes are \\xNN \\0 \\r \\n \\t \\\\ \\{"},
        Fault{"frame = {text}\nline = 9600,x\n",
              "my.profile:2: line 9600,x: parity must be n, e, o, m or s"},
        Fault{"frame = {text}\nmax-text = 0\n",
              "my.profile:2: max-text must be a number of bytes, 1 to 1000000"},
        Fault{"frame = {text}\nmax-text = 12x\n",
              "my.profile:2: max-text must be a number of bytes, 1 to 1000000"},
        // The raw checks whose top bits a 7-bit line drops; xor8 of 7-bit
        // bytes stays 7-bit.
        Fault{"line = 9600,e,7,1\n\nframe = {text}{sum16:raw}\n",
              "my.profile:3: a raw sum16 needs 8 data bits; a line of 7 would drop its top bits "
              "(write it as hex, or use --line with 8 data bits)"},
        Fault{"frame = {text}\ninit = {sum8:raw}\nline = 1200,e,7\n",
              "my.profile:2: a raw sum8 needs 8 data bits; a line of 7 would drop its top bits "
              "(write it as hex, or use --line with 8 data bits)"}));

// ChooseFraming reads the file --profile names.
class ChooseFramingTest : public ::testing::Test {
 protected:
  // Runs the real option parser first, so the tests give arguments as a user types them. The
  // program name is put in front as argv[0]. EXPECT is used because ASSERT cannot return from a
  // function with a result; if parsing fails, std::get then throws and the test still fails.
  std::variant<Framing, UsageError> Choose(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"varn"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto options = ParseOptions(argv);
    EXPECT_TRUE(std::holds_alternative<Options>(options));
    return ChooseFraming(std::get<Options>(options));
  }
  // Gives the message of a refused choice. An accepted one yields the marker "(accepted)", so the
  // caller's comparison fails readably and nothing throws. Each refusal is also checked for exit
  // status 2.
  std::string Error(const std::vector<std::string>& args) {
    const auto chosen = Choose(args);
    if (!std::holds_alternative<UsageError>(chosen)) return "(accepted)";
    EXPECT_EQ(std::get<UsageError>(chosen).status, 2);
    return std::get<UsageError>(chosen).line;
  }

  ScratchDir dir;
};

TEST_F(ChooseFramingTest, WithoutAProfileTheFrameIsClassicAndTheLineUntouched) {
  const Framing framing = std::get<Framing>(Choose({}));
  EXPECT_EQ(framing.profile, ClassicProfile());
  EXPECT_FALSE(framing.line.has_value());
  EXPECT_EQ(BuildFrame(framing.profile.frame, framing.address, "x").bytes, " x\r");
}

TEST_F(ChooseFramingTest, LineLeavesTheFieldsItOmitsAsTheProfileHasThem) {
  const Framing alpha = std::get<Framing>(Choose({"--profile", "alpha"}));
  EXPECT_EQ(LineSettingsText(*alpha.line), "9600,e,7,1");
  EXPECT_EQ(alpha.address, "00");
  // Only the speed is given, so e,7,1 stays from alpha and 9600,e,7,1 becomes 19200,e,7,1.
  const Framing faster = std::get<Framing>(Choose({"--profile", "alpha", "--line", "19200"}));
  EXPECT_EQ(LineSettingsText(*faster.line), "19200,e,7,1");
  // Also covers the --profile=NAME spelling beside the two-argument one. The given address
  // replaces alpha's own 00.
  const Framing addressed = std::get<Framing>(Choose({"--profile=alpha", "--address", "2A"}));
  EXPECT_EQ(addressed.address, "2A");
  const Framing classic = std::get<Framing>(Choose({"--line", "2400,e"}));
  EXPECT_EQ(LineSettingsText(*classic.line), "2400,e,8,1");
}

// The files are written step by step and used by the expectations that follow them, so a Write
// must stay above its first use. Nothing writes the file "none".
TEST_F(ChooseFramingTest, AFileIsReadAndItsFaultsNamed) {
  dir.Write("sign", "line = 4800\nframe = \\x02{text}\\x03{sum8:raw}\n");
  const Framing framing = std::get<Framing>(Choose({"--profile", dir.File("sign")}));
  // The profile's name is the path as given, which is why the fault messages below begin with that
  // path.
  EXPECT_EQ(framing.profile.name, dir.File("sign"));
  EXPECT_EQ(LineSettingsText(*framing.line), "4800,n,8,1");
  EXPECT_EQ(Error({"--profile", dir.File("sign"), "--line", "4800,e,7"}),
            "varn: " + dir.File("sign") +
                ":2: a raw sum8 needs 8 data bits; a line of 7 would drop its top bits (write it "
                "as hex, or use --line with 8 data bits)");
  EXPECT_EQ(Error({"--profile", dir.File("sign"), "--address", "01"}),
            "varn: --address: the profile " + dir.File("sign") + " has no {address}");
  EXPECT_EQ(Error({"--profile", "classic", "--address", "01"}),
            "varn: --address: the profile classic has no {address}");
  EXPECT_EQ(Error({"--profile", dir.File("none")}),
            "varn: --profile " + dir.File("none") +
                ": No such file or directory (the built-in profiles: --list-profiles)");
  EXPECT_EQ(Error({"--profile", dir.path()}),
            "varn: --profile " + dir.path() +
                ": not a regular file (the built-in profiles: --list-profiles)");
  // 65536 signs and a line end make 65537 bytes, one over the limit. The text is one long comment,
  // so if the size were not tested first the message would be the missing frame.
  dir.Write("huge", std::string(64 * 1024, '#') + "\n");
  EXPECT_EQ(
      Error({"--profile", dir.File("huge")}),
      "varn: --profile " + dir.File("huge") +
          ": larger than 64 KiB: not a profile file (the built-in profiles: --list-profiles)");
  // The ESC in the name must come out as \x1b in the message, or the terminal would obey it as a
  // colour change.
  EXPECT_EQ(Error({"--profile", "x\x1b[31m"}),
            "varn: --profile x\\x1b[31m: No such file or directory (the built-in profiles: "
            "--list-profiles)");
  // What {address} sends: visible ASCII, as long as the profile's own.
  EXPECT_EQ(Error({"--profile", "alpha", "--address", "\x04"}),
            "varn: --address \\x04: an address is visible ASCII characters, ! to ~");
  // A blank is 0x20, just below ! in ASCII, so it falls outside the allowed range.
  EXPECT_EQ(Error({"--profile", "alpha", "--address", "0 1"}),
            "varn: --address 0 1: an address is visible ASCII characters, ! to ~");
  // The two bytes are one accented letter in UTF-8; each is above ~ and is shown as its own
  // escape.
  EXPECT_EQ(Error({"--profile", "alpha", "--address", "\xC3\xA9"}),
            "varn: --address \\xc3\\xa9: an address is visible ASCII characters, ! to ~");
  // The needed length is that of the profile's own address, and the message quotes that address as
  // the example.
  EXPECT_EQ(Error({"--profile", "am03127", "--address", "1"}),
            "varn: --address 1: the profile am03127 takes an address of 2 characters, as 01");
  EXPECT_EQ(Error({"--profile", "alpha", "--address", "001"}),
            "varn: --address 001: the profile alpha takes an address of 2 characters, as 00");
  // This frame sends {address} but the file has no address line, so one must be given. With no
  // address of its own there is no length to match either, and the four characters of 1234 are
  // accepted.
  dir.Write("bus", "frame = \\x02{address}{text}\\x03\n");
  EXPECT_EQ(Error({"--profile", dir.File("bus")}),
            "varn: the profile " + dir.File("bus") +
                " sends {address} and gives none: give it with --address");
  EXPECT_EQ(std::get<Framing>(Choose({"--profile", dir.File("bus"), "--address", "1234"})).address,
            "1234");
  dir.Write("bad", "frame = {text}{sum8:hex:XY}\n");
  // A fault inside the file arrives as the reader words it, with only the program name put in
  // front.
  EXPECT_EQ(Error({"--profile", dir.File("bad")}),
            "varn: " + dir.File("bad") + ":1: check {sum8:hex:XY}: the seed must be hex, 00 to FF");
}

}  // namespace
}  // namespace varn
