// What a port left out of the line settings asked of it, read back after
// they were set.
#include "devices/serial/serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

namespace varn {
namespace {

termios Line(speed_t speed, tcflag_t cflag) {
  termios line = {};
  cfsetispeed(&line, speed);
  cfsetospeed(&line, speed);
  // The flags are or-ed in because Linux keeps speed bits in c_cflag too, and a plain assignment
  // would wipe out the speed set above.
  line.c_cflag |= cflag | CREAD | CLOCAL;
  return line;
}

TEST(SerialPortTest, RefusedSettingsInWords) {
  struct Case {
    const char* name;
    termios wanted;
    std::function<void(termios&)> driver;  // what the driver made of it
    bool pseudo_terminal;
    std::string refused;
  };
  // Stands for a driver that takes all it was asked for.
  const auto kept = [](termios&) {};
  // A pseudo-terminal's kernel driver: 8 data bits, no parity, always.
  const auto pty = [](termios& line) { line.c_cflag = (line.c_cflag & ~(CSIZE | PARENB)) | CS8; };
  // An empty text means nothing was refused. An input speed of B0 counts as that, since termios
  // reads it as the same speed as the output.
  const Case cases[] = {
      {"all taken", Line(B2400, CS7 | PARENB), kept, false, ""},
      {"speed", Line(B4000000, CS8),
       [](termios& line) {
         // Both directions change, and the text names the speed asked for first, then the one the
         // port runs at.
         cfsetospeed(&line, B3000000);
         cfsetispeed(&line, B3000000);
       },
       false, "the port does not take 4000000 baud (it runs at 3000000)"},
      {"input speed same as output", Line(B9600, CS8),
       [](termios& line) { cfsetispeed(&line, B0); }, false, ""},
      {"data bits and parity", Line(B2400, CS7 | PARENB), pty, false,
       "the port does not take 7 data bits, even parity"},
      {"mark parity", Line(B9600, CS8 | PARENB | PARODD | CMSPAR),
       [](termios& line) { line.c_cflag &= ~CMSPAR; }, false, "the port does not take mark parity"},
      {"space parity", Line(B9600, CS8 | PARENB | CMSPAR),
       [](termios& line) { line.c_cflag &= ~CMSPAR; }, false,
       "the port does not take space parity"},
      {"stop bits", Line(B9600, CS8 | CSTOPB), [](termios& line) { line.c_cflag &= ~CSTOPB; },
       false, "the port does not take 2 stop bits"},
      {"pseudo-terminal framing", Line(B2400, CS7 | PARENB | PARODD | CSTOPB), pty, true, ""},
      {"pseudo-terminal speed", Line(B2400, CS7),
       [&](termios& line) {
         // The framing this changes is excused on a pseudo-terminal, but the speed is not. Only
         // the 2400 baud is reported, not the 7 data bits.
         pty(line);
         cfsetospeed(&line, B9600);
       },
       true, "the port does not take 2400 baud (it runs at 9600)"},
  };
  for (const Case& c : cases) {
    // Starts as a copy of the request, so the two differ only where the driver changed something.
    termios got = c.wanted;
    c.driver(got);
    EXPECT_EQ(RefusedSettings(c.wanted, got, c.pseudo_terminal), c.refused) << c.name;
  }
}

// A second setup of a port that already holds all it can take of the line
// (a pseudo-terminal another run set up) changes nothing, which tcsetattr
// reports as EINVAL: a pseudo-terminal must still be taken, and a port that
// leaves a setting out must be refused with it named, each time.
TEST(SerialPortTest, SetUpAgainOnAPortThatHoldsTheLine) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int fd = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  SerialSettings settings;
  settings.speed = 9600;
  settings.parity = Parity::kEven;
  settings.data_bits = 8;
  for (int run = 1; run <= 2; ++run) {
    const LineSetup setup = ConfigurePort(fd, settings, true);
    EXPECT_EQ(setup.error, 0) << "run " << run;
    EXPECT_EQ(setup.refused, "") << "run " << run;
  }
  // The same device judged as a UART whose driver drops the parity.
  for (int run = 1; run <= 2; ++run) {
    const LineSetup setup = ConfigurePort(fd, settings, false);
    EXPECT_EQ(setup.error, -EINVAL) << "run " << run;
    EXPECT_EQ(setup.refused, "the port does not take even parity") << "run " << run;
  }
  close(fd);
  close(master);
}

}  // namespace
}  // namespace varn
