// Reading a serial channel's device string into its settings.
#include "devices/serial/device_string.h"

#include <gtest/gtest.h>

#include <string>

namespace varn {
namespace {

// What the program's own string gives, whatever its spelling.
SerialSettings ProgramSettings() {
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
    SerialSettings expected;
    c.expect(expected);
    EXPECT_EQ(ReadDeviceString(c.text), expected);
  }
}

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

}  // namespace
}  // namespace varn
