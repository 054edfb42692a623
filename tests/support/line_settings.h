// The check that a port was left as VARN's serial line: 9600 baud in and
// out, 8 data bits, no parity, one stop bit, no flow control, raw output.
#ifndef VARN_TESTS_SUPPORT_LINE_SETTINGS_H_
#define VARN_TESTS_SUPPORT_LINE_SETTINGS_H_

#include <gtest/gtest.h>
#include <termios.h>

namespace varn {

inline void ExpectSerialLine9600N81(const termios& line) {
  EXPECT_EQ(cfgetispeed(&line), B9600);
  EXPECT_EQ(cfgetospeed(&line), B9600);
  EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(line.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(line.c_iflag & (IXON | IXOFF | IXANY), 0u);
  EXPECT_EQ(line.c_oflag & OPOST, 0u);
}

}  // namespace varn

#endif  // VARN_TESTS_SUPPORT_LINE_SETTINGS_H_
