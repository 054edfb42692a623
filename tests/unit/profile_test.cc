// The frame of a message: the built-in profiles against the vectors their
// families' protocol documents give, the checks against their standard
// check values, and where the pauses and the text fall.
#include "sender/profile.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "built_in_profiles.h"
#include "sender/profile_file.h"

namespace varn {
namespace {

using namespace std::string_literals;

struct FrameCase {
  std::string profile;
  std::string address;  // empty: the profile's own
  std::string text;
  std::string bytes;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.profile << " '" << c.text << "'"; }

class BuiltInFrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(BuiltInFrameTest, GivesTheBytes) {
  const Profile profile = BuiltIn(GetParam().profile);
  const std::string address = GetParam().address.empty() ? profile.address : GetParam().address;
  const Frame frame = BuildFrame(profile.frame, address, GetParam().text);
  EXPECT_EQ(frame.bytes, GetParam().bytes);
  EXPECT_EQ(frame.bytes.substr(frame.text_begin, frame.text_end - frame.text_begin),
            GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, BuiltInFrameTest,
    ::testing::Values(FrameCase{"classic", "", "Hello", " Hello\r"},
                      FrameCase{"classic", "", "", " \r"},
                      // The sum of STX through ETX of "AAHELLO": 01FB, every sign (00).
                      FrameCase{"alpha", "", "HELLO",
                                "\0\0\0\0\0\x01Z00\x02"s
                                "AAHELLO\x03"s
                                "01FB\x04"s},
                      FrameCase{"alpha", "1F", "HELLO",
                                "\0\0\0\0\0\x01Z1F\x02"s
                                "AAHELLO\x03"s
                                "01FB\x04"s},
                      FrameCase{"alpha", "", "",
                                "\0\0\0\0\0\x01Z00\x02"s
                                "AA\x03"s
                                "0087\x04"s},
                      // The XOR after <IDnn> through the text of "HELLO": 36.
                      FrameCase{"am03127", "", "HELLO", "<ID01><L1><PA><FE><MA><WC><FE>HELLO36<E>"},
                      FrameCase{"am03127", "07", "HELLO",
                                "<ID07><L1><PA><FE><MA><WC><FE>HELLO36<E>"},
                      // 0x7F XOR the text and the CR of "z123": 0x38.
                      FrameCase{"ibis", "", "z123", "z123\r\x38"},
                      FrameCase{"ibis", "", "", "\r\x72"}, FrameCase{"cr", "", "Hi", "Hi\r"},
                      FrameCase{"lf", "", "Hi", "Hi\n"}, FrameCase{"crlf", "", "Hi", "Hi\r\n"}));

TEST(BuiltInFrameTest, ClassicPausesAfterTheSpaceOnly) {
  const Frame frame = BuildFrame(ClassicProfile().frame, "", "Hello");
  EXPECT_EQ(frame.pauses, std::vector<std::size_t>{1});
  EXPECT_EQ(frame.text_begin, 1u);
  EXPECT_EQ(frame.text_end, 6u);
  for (const char* name : {"alpha", "am03127", "ibis", "cr", "lf", "crlf"}) {
    EXPECT_TRUE(BuildFrame(BuiltIn(name).frame, "00", "x").pauses.empty()) << name;
  }
}

struct CheckCase {
  CheckKind kind;
  std::uint16_t seed;
  std::uint16_t value;
};

TEST(CheckTest, StandardCheckValuesOf123456789) {
  const CheckCase cases[] = {
      {CheckKind::kSum8, 0, 0xDD},         {CheckKind::kSum16, 0, 0x01DD},
      {CheckKind::kXor8, 0, 0x31},         {CheckKind::kXor8, 0xFF, 0xCE},
      {CheckKind::kSum8, 0x30, 0x0D},       // wraps at 8 bits
      {CheckKind::kCrc16, 0xFFFF, 0x29B1},  // CCITT from FFFF
      {CheckKind::kCrc16, 0, 0x31C3},       // the same from 0 (XMODEM)
  };
  for (const CheckCase& c : cases) {
    EXPECT_EQ(CheckValue(c.kind, c.seed, "123456789"), c.value)
        << static_cast<int>(c.kind) << " seed " << c.seed;
  }
  EXPECT_EQ(CheckValue(CheckKind::kSum16, 0xFFFF, "\x02"), 0x0001);  // wraps at 16 bits
}

TEST(CheckTest, FormsAreMostSignificantFirst) {
  EXPECT_EQ(CheckText({CheckKind::kCrc16, CheckForm::kHex, 0xFFFF}, "123456789"), "29B1");
  EXPECT_EQ(CheckText({CheckKind::kCrc16, CheckForm::kRaw, 0xFFFF}, "123456789"), "\x29\xB1");
  EXPECT_EQ(CheckText({CheckKind::kSum8, CheckForm::kHex, 0}, "\x0A"), "0A");
  EXPECT_EQ(CheckText({CheckKind::kSum8, CheckForm::kRaw, 0}, "\x0A"), "\x0A");
}

TEST(BuildFrameTest, ChecksCoverFromCheckFromToJustBeforeThem) {
  const std::string file =
      "frame = \\x16\\x16{check-from}\\x01{address}{pause}{text}{sum8:raw}{xor8:hex}\\x17\n";
  const Profile profile = std::get<Profile>(ReadProfile(file, "user"));
  const Frame frame = BuildFrame(profile.frame, "7", "AB");
  // sum8 of 01 '7' 'A' 'B' = 01+37+41+42 = BB; xor8 of those and BB.
  const char xor8 = 0x01 ^ 0x37 ^ 0x41 ^ 0x42 ^ static_cast<char>(0xBB);
  EXPECT_EQ(frame.bytes,
            "\x16\x16\x01"
            "7AB\xBB"s +
                CheckText({CheckKind::kXor8},
                          "\x01"
                          "7AB\xBB") +
                "\x17");
  EXPECT_EQ(CheckValue(CheckKind::kXor8, 0,
                       "\x01"
                       "7AB\xBB"),
            static_cast<unsigned char>(xor8));
  EXPECT_EQ(frame.pauses, std::vector<std::size_t>{4});
  EXPECT_EQ(frame.text_begin, 4u);
  EXPECT_EQ(frame.text_end, 6u);
}

TEST(BuildFrameTest, TheTextMapStuffsAndMapsTheTextOnlyAndTheChecksCoverWhatIsSent) {
  const Profile profile = std::get<Profile>(ReadProfile(
      "frame = \\xFF{text}{sum8:raw}\\xFF\nmap = \\xFF \\xFE\\x01\nmap = \\xFE \\xFE\\x00\n"
      "map = \\x8E \\x5B\nmap = \\t\n",
      "stuffed"));
  const Frame frame = BuildFrame(profile.frame, "", "a\xFF\xFE\x8E\tb", profile.text_map);
  const std::string sent = "a\xFE\x01\xFE\x00\x5B"s + "b";
  EXPECT_EQ(frame.bytes,
            "\xFF" + sent + CheckText({CheckKind::kSum8, CheckForm::kRaw}, "\xFF" + sent) + "\xFF");
  EXPECT_EQ(frame.text_begin, 1u);
  EXPECT_EQ(frame.text_end, 1 + sent.size());
}

TEST(TextRefusalTest, OnlyTextLongerThanMaxTextIsRefused) {
  Profile profile = ClassicProfile();
  EXPECT_EQ(TextRefusal(profile, std::string(5000, 'x')), std::nullopt);  // no max-text
  profile.max_text = 4;
  EXPECT_EQ(TextRefusal(profile, "four"), std::nullopt);
  EXPECT_EQ(TextRefusal(profile, ""), std::nullopt);  // a blank frame
  EXPECT_EQ(TextRefusal(profile, "fives"), "5 bytes, more than max-text 4");
}

// A 7-bit line drops the top bit of each byte, and the sign then finds the
// check wrong: such a text goes out in no checked frame, as mapped.
TEST(TextRefusalTest, TextThatDoesNotFitTheDataBitsOfACheckedFrameIsRefused) {
  Profile alpha = BuiltIn("alpha");  // 9600,e,7,1
  EXPECT_EQ(TextRefusal(alpha, "Gr\xC3\xBC\xC3\x9F"),
            "byte 0xC3 does not fit 7 data bits, and the device would find the check wrong");
  EXPECT_EQ(TextRefusal(alpha, "Gruss ~\x7F"), std::nullopt);
  alpha.text_map = {{'\xFC', "\x7D"}};  // the sign's own code
  EXPECT_EQ(TextRefusal(alpha, "Gr\xFC"), std::nullopt);
  alpha.line->data_bits = 8;
  EXPECT_EQ(TextRefusal(alpha, "Gr\xC3\xBC"), std::nullopt);
  Profile classic = ClassicProfile();  // no check: the bytes go as they always have
  classic.line = ProgramLineSettings();
  classic.line->data_bits = 7;
  EXPECT_EQ(TextRefusal(classic, "Gr\xC3\xBC"), std::nullopt);
  Profile ibis = BuiltIn("ibis");
  ibis.line->data_bits = 6;
  EXPECT_EQ(TextRefusal(ibis, "12"), std::nullopt);
  EXPECT_EQ(TextRefusal(ibis, "z"),
            "byte 0x7A does not fit 6 data bits, and the device would find the check wrong");
}

}  // namespace
}  // namespace varn
