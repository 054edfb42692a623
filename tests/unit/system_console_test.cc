// Which devices are the system console, from whichever of the three places
// that tell can be read, and what a name in them stands for.
#include "devices/ports/system_console.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <optional>
#include <string>
#include <vector>

#include "devices/ports/tty_drivers.h"
#include "fake_system_view.h"

namespace varn {
namespace {

// The columns are driver, path, major number, minor number or range, and type. Two rows share the
// path /dev/tty: a single device at 5:0 and the range 4:1 to 4:63.
constexpr char kDrivers[] =
    "/dev/tty             /dev/tty        5       0 system:/dev/tty\n"
    "/dev/console         /dev/console    5       1 system:console\n"
    "/dev/vc/0            /dev/vc/0       4       0 system:vtmaster\n"
    "ttyAMA               /dev/ttyAMA   204 64-77 serial\n"
    "serial               /dev/ttyS       4 64-111 serial\n"
    "pty_slave            /dev/pts      136 0-1048575 pty:slave\n"
    "unknown              /dev/tty        4 1-63 console\n";

TEST(SystemConsoleTest, GathersWhatEachPlaceSays) {
  struct Case {
    const char* name;
    // No value means the file cannot be read, and an empty text means it is there but says
    // nothing. Neither makes the consoles known.
    std::optional<std::string> active, consoles, cmdline;
    bool known;
    std::vector<dev_t> devices;  // besides /dev/console's
    std::vector<std::string> names;
  };
  const std::optional<std::string> none;
  const Case cases[] = {
      {"nothing readable", none, none, none, false, {}, {}},
      {"all empty", "", "", "", false, {}, {}},
      {"sysfs", "tty0 ttyS1\n", none, none, true, {makedev(4, 0), makedev(4, 65)}, {}},
      {"proc consoles",
       none,
       "ttyAMA0              -W- (EC p a)  204:64\ntty0                 -WU (E  p  )    4:1\n",
       none,
       true,
       {makedev(204, 64), makedev(4, 1)},
       {}},
      // Without sysfs the driver table gives the numbers; a name it lacks
      // is kept as a name. After "--" come the init's arguments.
      {"command line",
       none,
       none,
       "ro console=ttyS2,115200n8 console=/dev/ttyAMA1 console=hvc0 -- console=ttyS3",
       true,
       {makedev(4, 66), makedev(204, 65)},
       {"hvc0"}},
      {"command line without a console", none, none, "ro quiet", false, {}, {}},
  };
  for (const Case& c : cases) {
    // A fresh view for each case, with sysfs numbers for tty0 and ttyS1 only. ttyS2 on the command
    // line therefore goes through the driver table, where the range starts at 64, and comes out as
    // 4:66.
    FakeSystemView view;
    view.AddFile("/proc/tty/drivers", kDrivers);
    view.AddFile("/sys/class/tty/tty0/dev", "4:0\n");
    view.AddFile("/sys/class/tty/ttyS1/dev", "4:65\n");
    // A file is added only if the case has a text for it, so a place left out really is
    // unreadable.
    if (c.active) view.AddFile("/sys/class/tty/console/active", *c.active);
    if (c.consoles) view.AddFile("/proc/consoles", *c.consoles);
    if (c.cmdline) view.AddFile("/proc/cmdline", *c.cmdline);
    const SystemConsoles consoles =
        FindSystemConsoles(view, ReadTtyDrivers(view).value_or(std::vector<TtyDriver>{}));
    // /dev/console itself, 5:1, is expected first in every case, even where nothing is known. The
    // vectors are compared in order.
    std::vector<dev_t> devices = {makedev(5, 1)};
    devices.insert(devices.end(), c.devices.begin(), c.devices.end());
    EXPECT_EQ(consoles.known, c.known) << c.name;
    EXPECT_EQ(consoles.devices, devices) << c.name;
    EXPECT_EQ(consoles.names, c.names) << c.name;
  }
}

TEST(SystemConsoleTest, NamesInTheDriverTable) {
  // The number in a name counts from the start of the range: ttyS47 is 64 + 47 = 111, the last
  // minor, and ttyS48 falls outside. The virtual terminals start at 1, so tty1 is 4:1 and not 4:2.
  const std::vector<TtyDriver> drivers = ParseTtyDrivers(kDrivers);
  EXPECT_EQ(drivers.size(), 7u);
  struct Case {
    const char* name;
    std::optional<dev_t> device;
  };
  const Case cases[] = {
      {"ttyS0", makedev(4, 64)},     {"ttyS47", makedev(4, 111)}, {"ttyS48", std::nullopt},
      {"ttyAMA0", makedev(204, 64)}, {"tty1", makedev(4, 1)},     {"tty", makedev(5, 0)},
      {"pts/3", makedev(136, 3)},    {"ttyUSB0", std::nullopt},   {"ttySx", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(DeviceNamed(drivers, c.name), c.device) << c.name;
  // ASSERT, because the next line follows the pointer.
  ASSERT_NE(DriverOf(drivers, makedev(136, 9)), nullptr);
  EXPECT_EQ(DriverOf(drivers, makedev(136, 9))->driver, "pty_slave");
  // No row has major 188, so the answer is a null pointer that callers must check for.
  EXPECT_EQ(DriverOf(drivers, makedev(188, 0)), nullptr);
}

TEST(SystemConsoleTest, SerialConsoleNamesAndMatching) {
  for (const char* name : {"ttyS0", "ttyS12", "ttyAMA0", "serial0", "ttyUSB0", "ttyACM3"}) {
    EXPECT_TRUE(CouldBeSerialConsole(name)) << name;
  }
  // A known prefix is not enough: serial0 passes above, but serial1 does not, nor does ttyprintk
  // with its letters after "tty".
  for (const char* name : {"tty0", "tty1", "pts", "3", "serial1", "hvc0", "ttyprintk"}) {
    EXPECT_FALSE(CouldBeSerialConsole(name)) << name;
  }
  SystemConsoles consoles;
  consoles.devices = {makedev(4, 64)};
  consoles.names = {"hvc0"};
  // The device number alone is a match, even under another name.
  EXPECT_TRUE(IsSystemConsole(consoles, makedev(4, 64), "ttyS9"));
  // The reverse: the number is not listed, but the name is. This serves consoles whose number
  // could not be found.
  EXPECT_TRUE(IsSystemConsole(consoles, makedev(229, 0), "hvc0"));
  // ttyS0 is listed here only by its number, 4:64, so the name on a different device does not
  // match.
  EXPECT_FALSE(IsSystemConsole(consoles, makedev(136, 2), "ttyS0"));
}

}  // namespace
}  // namespace varn
