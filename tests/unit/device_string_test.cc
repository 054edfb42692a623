// Reading a serial channel's device string into its settings.
#include "devices/serial/device_string.h"

#include <gtest/gtest.h>

#include <string>

#include "devices/serial/baud_rates.h"

namespace varn {
namespace {

// What the program's own string gives, whatever its spelling.
SerialSettings ProgramSettings() {
  // The cs and ds options leave no trace in these settings, so a string with cs0,ds0 compares
  // equal to one with cs,ds. None of the spellings sets a transmit queue, so 512 is what the
  // reader gives without tb.
  SerialSettings s;
  s.port = 1;
  s.speed = 9600;
  s.parity = Parity::kNone;
  s.data_bits = 8;
  s.stop_bits = 1;
  s.rts_suppressed = false;
  s.transmit_queue = 512;
  return s;
}

TEST(DeviceStringTest, ProgramStringInAnySpelling) {
  for (const char* text : {
           "com1:9600,n,8,1,cs,ds",
           "COM1:9600,N,8,1,CS,DS",
           "Com1: 9600, n, 8, 1, cs, ds",
           "COM1:\t9600 ,\tN , 8,1 ,CS ,  DS ",
           "com1:96 00,n,8,1,c s,d s",  // blanks are skipped inside fields too
           "com1:9600,n,8,1,cs0,ds0",
       }) {
    EXPECT_EQ(ReadDeviceString(text), ProgramSettings()) << text;
  }
}

// Comparing with SerialSettings() ties the reader's defaults to those of the struct; the values
// after it pin what they are. Other tests here start from SerialSettings() and rely on this.
TEST(DeviceStringTest, DefaultsWhenLeftOut) {
  std::optional<SerialSettings> s = ReadDeviceString("com1:");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*s, SerialSettings());
  EXPECT_EQ(s->speed, 300);
  EXPECT_EQ(s->parity, Parity::kEven);
  EXPECT_EQ(s->data_bits, 7);
  EXPECT_EQ(s->stop_bits, 1);
}

TEST(DeviceStringTest, FieldsAndOptionWords) {
  struct Case {
    const char* text;
    void (*expect)(SerialSettings&);  // changes from the settings of "com1:"
  };
  // Leaving out the stop bits gives 1, except at 110 baud, where it gives 2 unless the string says
  // otherwise. Empty fields keep their defaults, so ",o" changes the parity alone. Of rs, lf, pe
  // and asc only rs and pe show up in the settings.
  const Case cases[] = {
      {"com2:1200", [](SerialSettings& s) { s.port = 2, s.speed = 1200; }},
      {"com1:110", [](SerialSettings& s) { s.speed = 110, s.stop_bits = 2; }},
      {"com1:110,,,1", [](SerialSettings& s) { s.speed = 110; }},
      {"com1:,o", [](SerialSettings& s) { s.parity = Parity::kOdd; }},
      {"com1:2400,m,5,2",
       [](SerialSettings& s) {
         s.speed = 2400, s.parity = Parity::kMark, s.data_bits = 5, s.stop_bits = 2;
       }},
      {"com1:9600,s,6",
       [](SerialSettings& s) { s.speed = 9600, s.parity = Parity::kSpace, s.data_bits = 6; }},
      // Options may follow fewer than four positional fields.
      {"com1:9600,cs250", [](SerialSettings& s) { s.speed = 9600; }},
      {"com1:,,,,cd3000,ds100,op500", [](SerialSettings&) {}},  // read, but nothing acts on them
      {"com1:,,,,rs,lf,pe,asc",
       [](SerialSettings& s) { s.rts_suppressed = s.parity_checked = true; }},
      {"com1:,,,,tb2048,rb100,bin", [](SerialSettings& s) { s.transmit_queue = 2048; }},
      {"com1:,,,,tb,rb", [](SerialSettings&) {}},  // 0 keeps the default sizes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case starts from the defaults and applies only its own changes, so a field that a
    // string alters unexpectedly fails the comparison too.
    SerialSettings expected;
    c.expect(expected);
    EXPECT_EQ(ReadDeviceString(c.text), expected);
  }
}

// One bad field makes the whole string unreadable; no partly filled settings come back. The
// numbers sit just past their limits: 65536 is one more than 16 bits hold, and 32768 one more than
// a signed 16-bit number holds.
TEST(DeviceStringTest, UnreadableStrings) {
  for (const char* text : {
           "",
           "com1",       // no colon
           "lpt1:9600",  // not a serial port
           "com:9600",   // no port number
           "com0:9600",
           "com1 :9600",     // blanks only after the colon
           "com1:9601",      // no such speed
           "com1:9600,x",    // no such parity
           "com1:9600,n,9",  // data bits 5 to 8
           "com1:9600,n,4",
           "com1:9600,n,8,3",  // stop bits 1 or 2
           "com1:9600,n,8,1,xx",
           "com1:9600,n,8,1,cs,,ds",  // an empty option
           "com1:9600,cs,n",          // a positional field after an option
           "com1:9600,n,8,1,cs65536",
           "com1:9600,n,8,1,cs1x",
           "com1:9600,n,8,1,rs1",  // takes no number
           "com1:9600,n,8,1,tb32768",
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ReadDeviceString(text).has_value());
  }
}

TEST(DeviceStringTest, EverySpeedTermiosOffersAndNoOther) {
  for (const BaudRate& rate : kBaudRates) {
    const std::string text = "com1:" + std::to_string(rate.speed);
    // Stops the test before the next line would read through an empty optional.
    ASSERT_TRUE(ReadDeviceString(text).has_value()) << text;
    EXPECT_EQ(ReadDeviceString(text)->speed, rate.speed);
  }
  // 49 and 4000001 lie just outside the ends of the list, 50 and 4000000. A fraction is not read
  // either: the rate is written 134, not 134.5.
  for (const char* text : {"com1:0", "com1:49", "com1:134.5", "com1:4000001", "com1:40000000"}) {
    EXPECT_FALSE(ReadDeviceString(text).has_value()) << text;
  }
}

TEST(DeviceStringTest, LineSettingsAreReadAsTheDeviceStringReadsItsFields) {
  for (const char* text : {"2400,e,7,1", "19200,o,8,2", "115200", "110", "75,,,1", ",m,5",
                           "300, S ,6", "9600,n,8,1", "4000000"}) {
    SCOPED_TRACE(text);
    SerialSettings settings;
    // Here nullopt means success and a text is the problem, the reverse of ReadDeviceString, where
    // nullopt means failure.
    ASSERT_EQ(ReadLineSettings(text, settings), std::nullopt);
    // The same fields behind "com1:" must give the same settings. The port agrees because a
    // default SerialSettings is already that of com1.
    EXPECT_EQ(std::optional(settings), ReadDeviceString(std::string("com1:") + text));
  }
}

TEST(DeviceStringTest, BadLineSettingsNameTheFieldAndChangeNothing) {
  struct Case {
    const char* text;
    const char* problem;
  };
  const Case cases[] = {
      {"9600,x", "parity must be n, e, o, m or s"},
      {"9600,ev", "parity must be n, e, o, m or s"},
      {"9600,n,9", "data bits must be 5, 6, 7 or 8"},
      {"9600,n,8,0", "stop bits must be 1 or 2"},
      {"9600,n,8,1,cs", "too many fields: SPEED[,PARITY[,DATA[,STOP]]]"},
      {" ", "no settings given: SPEED[,PARITY[,DATA[,STOP]]]"},
  };
  for (const Case& c : cases) {
    SerialSettings settings;
    EXPECT_EQ(ReadLineSettings(c.text, settings), std::optional<std::string>(c.problem)) << c.text;
    // A failure leaves the settings untouched, even for fields read before the bad one: "9600,x"
    // has a good speed, yet the speed stays at its default of 300.
    EXPECT_EQ(settings, SerialSettings());
  }
  SerialSettings settings;
  std::optional<std::string> problem = ReadLineSettings("9601", settings);
  ASSERT_TRUE(problem.has_value());
  // Finding the text at position 0, with the search held to 0, means that the message starts with
  // it. Only the two ends of the list of speeds are pinned, not the rates between.
  EXPECT_EQ(problem->rfind("speed must be one of 50, 75, 110, 134, ", 0), 0u) << *problem;
  EXPECT_TRUE(problem->ends_with(", 3500000, 4000000")) << *problem;
}

TEST(DeviceStringTest, LineSettingsText) {
  EXPECT_EQ(LineSettingsText(ProgramSettings()), "9600,n,8,1");
  // The text spells out all four fields, including one the string left to its default: 110 baud
  // brings the 2 stop bits.
  EXPECT_EQ(LineSettingsText(*ReadDeviceString("com1:110,m,5")), "110,m,5,2");
  EXPECT_EQ(LineSettingsText(*ReadDeviceString("com1:4000000,s,6,2")), "4000000,s,6,2");
}

}  // namespace
}  // namespace varn
