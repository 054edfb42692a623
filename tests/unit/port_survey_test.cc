// The listing of serial ports and the checks behind it, on a fake machine:
// which ports there are, what each is, and why one would be passed over.
#include "devices/ports/port_survey.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "devices/ports/port_checks.h"
#include "devices/ports/port_texts.h"
#include "devices/ports/serial_port_choice.h"
#include "fake_system_view.h"

namespace varn {
namespace {

// Each row gives a driver's name, the start of its device names, the major number, the minor
// numbers and the kind. Major 4 is shared by ttyS (64 to 111) and the text consoles (1 to 63), so
// the major number alone does not tell a serial port.
constexpr char kDrivers[] =
    "/dev/tty             /dev/tty        5       0 system:/dev/tty\n"
    "/dev/console         /dev/console    5       1 system:console\n"
    "usbserial            /dev/ttyUSB   188 0-511 serial\n"
    "acm                  /dev/ttyACM   166 0-255 serial\n"
    "serial               /dev/ttyS       4 64-111 serial\n"
    "pty_slave            /dev/pts      136 0-1048575 pty:slave\n"
    "unknown              /dev/tty        4 1-63 console\n";

// The ports made by Usb() all hang under this one device and so share its IDs and product name: a
// test that changes the product changes it for each of them.
constexpr char kUsbDevice[] = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";

// A machine with a serial console on ttyS0, an empty UART slot on ttyS1,
// and USB adapters in every state a port can be in.
class PortSurveyTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so a test may change the machine as it likes
  // without harm to the others.
  void SetUp() override {
    view.AddFile("/proc/tty/drivers", kDrivers);
    // 4:64 is the device number given to ttyS0 below; that makes it the system console.
    view.AddFile("/proc/consoles", "ttyS0                -W- (EC p a)    4:64\n");
    view.AddFile("/proc/777/comm", "minicom\n");
    view.AddFile("/proc/888/comm", "picocom\n");
    // These are the processes that run. 9999 is not among them, which is what makes a lock file
    // with that PID stale.
    view.processes = {777, 778, 888};

    Uart("ttyS0", 4, 64, "4");
    // The type 0 marks a UART slot with nothing in it; any chip found there would give another
    // number, as for ttyS0.
    Uart("ttyS1", 4, 65, "0");
    Usb("ttyUSB0", 188, 0, "ftdi_sio");
    view.AddLink("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10-if00-port0", "/dev/ttyUSB0");
    view.AddLink("/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", "/dev/ttyUSB0");
    view.AddLink("/dev/serial0", "/dev/ttyAMA0");  // a dangling alias
    view.AddFile("/dev/ttyACM9", "");              // a plain file
    // No sysfs entries are made for this port, so its driver can only come from the table of
    // drivers: 166:0 gives "acm" in the listing, where ttyUSB0 shows its own driver, ftdi_sio.
    view.AddCharDevice("/dev/ttyACM0", makedev(166, 0));
    // The PID is padded with blanks to ten characters, the usual text layout of such lock files.
    view.AddFile("/var/lock/LCK..ttyACM0", "       888\n");  // live
    view.AddCharDevice("/dev/ttyACM1", makedev(166, 1));
    view.AddFile("/run/lock/LCK..ttyACM1", "      9999\n");  // stale
    view.AddCharDevice("/dev/ttyACM2", makedev(166, 2));
    view.AddFile("/run/lock/LCK..ttyACM2", "garbage");  // no PID: not known to be stale
    view.AddCharDevice("/dev/ttyUSB3", makedev(188, 3));
    view.access_errors["/dev/ttyUSB3"] = -EACCES;
    // Owned by a user and closed to the group, so joining a group would not help: the advice
    // expected for it is to ask the administrator.
    view.AddCharDevice("/dev/ttyUSB4", makedev(188, 4), 0600).owner = 1000;
    view.user_names[1000] = "ann";
    view.access_errors["/dev/ttyUSB4"] = -EACCES;
    view.AddCharDevice("/dev/ttyUSB5", makedev(188, 5));
    view.access_errors["/dev/ttyUSB5"] = -EACCES;
    // The mode alone does not tell who may open a port with an access control list, so its text
    // gets a '+' and points to getfacl in place of the group.
    view.acls.insert("/dev/ttyUSB5");
    // The name looks like a terminal's, but 1:3 is the null device, and sysfs places it under mem.
    view.AddCharDevice("/dev/ttyNULL", makedev(1, 3), 0666);
    view.AddLink("/sys/dev/char/1:3", "/sys/devices/virtual/mem/null");
    // ttyUSB1 is held by flock; a process only waits for ttyUSB2.
    const ino_t held = view.AddCharDevice("/dev/ttyUSB1", makedev(188, 1)).inode;
    const ino_t waited_for = view.AddCharDevice("/dev/ttyUSB2", makedev(188, 2)).inode;
    // The table of locks names a file by its inode, so the rows are built from the inodes that the
    // fake gave out. "->" marks a process that waits: 778 must not count as the holder of ttyUSB2.
    view.AddFile("/proc/locks", "1: FLOCK  ADVISORY  WRITE 777 00:05:" + std::to_string(held) +
                                    " 0 EOF\n"
                                    "1: -> FLOCK  ADVISORY  WRITE 778 00:05:" +
                                    std::to_string(waited_for) + " 0 EOF\n");
  }

  // Lays out the ways by which sysfs leads to a port: by number, by name, and from the name to its
  // device and back to the number. For ttyUSB0 the first is /sys/dev/char/188:0. The three places
  // must agree, or a lookup by number and one by name would find different ports.
  void Sysfs(const std::string& name, unsigned major_number, unsigned minor_number,
             const std::string& device) {
    view.AddLink(
        "/sys/dev/char/" + std::to_string(major_number) + ":" + std::to_string(minor_number),
        device + "/tty/" + name);
    view.AddLink("/sys/class/tty/" + name, device + "/tty/" + name);
    view.AddLink("/sys/class/tty/" + name + "/device", device);
    view.AddFile("/sys/class/tty/" + name + "/dev",
                 std::to_string(major_number) + ":" + std::to_string(minor_number) + "\n");
  }

  // Takes the digits after "ttyS", so it fits names with a prefix of four letters only: ttyS1 gets
  // the controller /sys/devices/pnp0/00:01.
  void Uart(const std::string& name, unsigned major_number, unsigned minor_number,
            const std::string& type) {
    const std::string controller = "/sys/devices/pnp0/00:0" + name.substr(4);
    const std::string port = controller + "/00:0" + name.substr(4) + ":0/00:00:0.0";
    Sysfs(name, major_number, minor_number, port);
    view.AddLink(port + "/subsystem", "/sys/bus/serial-base");
    // The port's nearest driver is the general "port" of the serial-base bus; the one worth
    // showing, "serial", belongs to the controller further up. The listing is expected to say
    // "serial".
    view.AddLink(port + "/driver", "/sys/bus/serial-base/drivers/port");
    view.AddLink(controller + "/driver", "/sys/bus/pnp/drivers/serial");
    view.AddFile("/sys/class/tty/" + name + "/type", type + "\n");
    view.AddCharDevice("/dev/" + name, makedev(major_number, minor_number));
  }

  void Usb(const std::string& name, unsigned major_number, unsigned minor_number,
           const std::string& driver) {
    // The port's folder lies two levels below the USB device, whose IDs and product name are
    // therefore found by going up: ttyUSB0, then 1-2:1.0, then 1-2.
    const std::string interface = std::string(kUsbDevice) + "/1-2:1.0/" + name;
    Sysfs(name, major_number, minor_number, interface);
    view.AddLink(interface + "/subsystem", "/sys/bus/usb-serial");
    view.AddLink(interface + "/driver", "/sys/bus/usb-serial/drivers/" + driver);
    view.AddFile(std::string(kUsbDevice) + "/idVendor", "0403\n");
    view.AddFile(std::string(kUsbDevice) + "/idProduct", "6001\n");
    view.AddFile(std::string(kUsbDevice) + "/product", "FT232R USB UART\n");
    view.AddCharDevice("/dev/" + name, makedev(major_number, minor_number));
  }

  // Takes a path through the same steps as the listing, without opening the port. The checks are
  // gathered anew on each call, so a change made to the view between two calls counts. `named`
  // says that the user gave the port, which lifts some objections and not others.
  std::string State(const std::string& path, bool named = false) {
    const PortChecks checks = ChecksFor(view, named);
    const Candidate candidate = LookAt(view, path);
    return ExplainVerdict(view, checks, candidate, ProbeWithoutOpening(view, checks, candidate));
  }

  FakeSystemView view;
};

TEST_F(PortSurveyTest, EachStateInWords) {
  struct Case {
    const char* path;
    const char* state;
  };
  // A link is judged by what it leads to: the by-id name is as usable as ttyUSB0, and
  // /dev/serial0, which leads nowhere, is missing like a name that does not exist.
  const Case cases[] = {
      {"/dev/ttyUSB0", "usable"},
      {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10-if00-port0", "usable"},
      {"/dev/ttyUSB7", "missing"},
      {"/dev/serial0", "missing"},
      {"/dev/ttyACM9", "not a terminal"},
      {"/dev/ttyNULL", "not a terminal"},
      {"/dev/ttyS0", "the system console"},
      {"/dev/ttyS1", "no hardware"},
      {"/dev/ttyUSB1", "held by another program: PID 777 (minicom)"},
      {"/dev/ttyUSB2", "usable"},  // a process waiting for a lock does not hold it
      {"/dev/ttyACM0",
       "held by another program: PID 888 (picocom), lock file /var/lock/LCK..ttyACM0"},
      {"/dev/ttyACM1", "usable"},  // a stale lock file is no obstacle
      {"/dev/ttyACM2",
       "held by another program: lock file /run/lock/LCK..ttyACM2, which holds no PID"},
      {"/dev/ttyUSB3",
       "no permission: crw-rw---- root dialout; join group dialout (sudo usermod -aG dialout "
       "$USER), then log in again"},
      {"/dev/ttyUSB4", "no permission: crw------- ann dialout; ask the administrator for access"},
      {"/dev/ttyUSB5",
       "no permission: crw-rw----+ root dialout; an access control list is set: see getfacl "
       "/dev/ttyUSB5"},
  };
  for (const Case& c : cases) EXPECT_EQ(State(c.path), c.state) << c.path;
}

TEST_F(PortSurveyTest, ExclusiveUseNamesAProcessThatHasThePortOpen) {
  const PortChecks checks = ChecksFor(view, true);
  // Filled in by hand: the test is about the words for a port in exclusive use, not about how that
  // is found out.
  CandidateProbe exclusive;
  exclusive.held_exclusive = true;
  // No process is seen with the port open yet, so the text names none.
  EXPECT_EQ(ExplainVerdict(view, checks, LookAt(view, "/dev/ttyUSB0"), exclusive),
            "held by another program: opened for its use alone");
  // A descriptor on another file must be passed over: it is the one on ttyUSB0 below that gives
  // PID 888 away.
  view.AddLink("/proc/888/fd/0", "/dev/null");
  view.AddLink("/proc/888/fd/5", "/dev/ttyUSB0");
  view.AddLink("/proc/4000/fd/3", "/dev/ttyUSB0");  // this process's own
  EXPECT_EQ(ExplainVerdict(view, checks, LookAt(view, "/dev/ttyUSB0"), exclusive),
            "held by another program: opened for its use alone by PID 888 (picocom)");
}

TEST_F(PortSurveyTest, LockFilesInOtherLayoutsUnreadableOrStuck) {
  struct Case {
    const char* name;  // of the port, and of its lock file in /run/lock
    const char* lock_text;
    bool unreadable;
    int remove_error;
    const char* state;
  };
  // After the PID a lock file may hold a program and a user, or end in CR LF; the PID counts in
  // each case. One that cannot be read is taken as held, since nothing shows it to be stale. A
  // stale one that cannot be removed leaves the port usable, with the reason in the text.
  const Case cases[] = {
      {"ttyACM3", "       888 picocom root\n", false, 0,
       "held by another program: PID 888 (picocom), lock file /run/lock/LCK..ttyACM3"},
      {"ttyACM4", "888\r\n", false, 0,
       "held by another program: PID 888 (picocom), lock file /run/lock/LCK..ttyACM4"},
      {"ttyACM5", "       888\n", true, 0,
       "held by another program: lock file /run/lock/LCK..ttyACM5, which cannot be read"},
      {"ttyACM6", "      9999 minicom ann\n", false, -EPERM,
       "usable: the stale lock file /run/lock/LCK..ttyACM6 of PID 9999 stays: Operation not "
       "permitted"},
      {"ttyACM7", "      9999\n", false, 0, "usable"},
  };
  for (const Case& c : cases) {
    const std::string lock = std::string("/run/lock/LCK..") + c.name;
    // The digit of the name gives the minor number: ttyACM3 becomes 13, clear of the 0 to 2 made
    // in SetUp. A name in the table must have a single digit at index 6.
    view.AddCharDevice(std::string("/dev/") + c.name, makedev(166, 10 + (c.name[6] - '0')));
    view.AddFile(lock, c.lock_text);
    if (c.unreadable) view.unreadable.insert(lock);
    if (c.remove_error != 0) view.remove_errors[lock] = c.remove_error;
    EXPECT_EQ(State(std::string("/dev/") + c.name), c.state) << c.name;
  }
}

TEST_F(PortSurveyTest, ThisTerminalAndPtyMastersAreNoPorts) {
  view.AddCharDevice("/dev/tty", makedev(5, 0), 0666);
  view.AddCharDevice("/dev/pts/ptmx", makedev(5, 2), 0666);
  view.AddLink("/dev/ptmx", "/dev/pts/ptmx");
  view.AddCharDevice("/dev/ttyACM3", makedev(166, 3));
  view.AddCharDevice("/dev/ttyACM4", makedev(166, 4));
  // Standard input is ttyUSB0; the controlling terminal ttyACM3 (166:3 as
  // the kernel encodes it), named in a command that holds ") ".
  view.standard_terminals = {makedev(188, 0)};
  // The terminal's number is the fifth field after the command, here 166 * 256 + 3 = 42499. The
  // command "my) (prog" holds a bracket and a blank itself, so the fields can be counted only from
  // the last ')'.
  view.AddFile("/proc/self/stat",
               "4000 (my) (prog) S 1 4000 4000 " + std::to_string((166 << 8) | 3) + " 4000 0\n");
  struct Case {
    const char* path;
    bool named;
    const char* state;
  };
  // Naming a port does not lift these refusals: ttyUSB0 and ttyACM3 stay "this terminal". ttyACM4
  // has the same driver as ttyACM3 and shows that only the very device is refused.
  const Case cases[] = {
      {"/dev/ttyUSB0", false, "this terminal"},
      {"/dev/ttyUSB0", true, "this terminal"},
      {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10-if00-port0", false, "this terminal"},
      {"/dev/ttyACM3", true, "this terminal"},
      {"/dev/tty", true, "this terminal"},
      {"/dev/ttyACM4", true, "usable"},
      {"/dev/ptmx", true,
       "not a terminal: a pseudo-terminal master, whose other side nobody reads"},
      {"/dev/pts/ptmx", true,
       "not a terminal: a pseudo-terminal master, whose other side nobody reads"},
  };
  for (const Case& c : cases) EXPECT_EQ(State(c.path, c.named), c.state) << c.path;
}

TEST_F(PortSurveyTest, ConsoleUnknownMakesSerialNamesSuspectUnlessNamed) {
  // Without this file nothing tells which device is the console, so a port found by search that
  // might be one is not taken.
  view.files.erase("/proc/consoles");
  EXPECT_EQ(State("/dev/ttyUSB0"),
            "possibly the system console: the system does not say which device its console is");
  EXPECT_EQ(State("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10-if00-port0"),
            "possibly the system console: the system does not say which device its console is");
  // The user's own choice settles the doubt, and the same port becomes usable.
  EXPECT_EQ(State("/dev/ttyUSB0", /*named=*/true), "usable");
  // ttyS0 was known only from /proc/consoles; a name that cannot be a serial
  // console is not suspect.
  view.AddCharDevice("/dev/ttyV0", makedev(136, 4), 0666);
  EXPECT_EQ(State("/dev/ttyV0"), "usable");
}

TEST_F(PortSurveyTest, ListsCandidatesLinksAndOtherTtysMarkingTheOneTaken) {
  // The listing keeps this order, and the first usable candidate is the one taken.
  const std::vector<std::string> candidates = {"/dev/ttyS0", "/dev/serial0", "/dev/ttyACM0",
                                               "/dev/ttyUSB0", "/dev/ttyACM1"};
  std::vector<std::string> lines;
  int usable = 0;
  for (const SurveyEntry& entry : SurveyPorts(view, candidates, false)) {
    lines.push_back(SurveyLine(entry));
    // Adds 1 for an entry that can be used and 0 for another.
    usable += entry.usable;
  }
  // The candidates come first, then the links, then what sysfs adds. The star stands at ttyUSB0
  // only: ttyACM1 is usable too, but comes later, and the links are other names for a port listed
  // already.
  const std::vector<std::string> expected = {
      "  /dev/ttyS0 (serial): the system console",
      "  /dev/serial0: missing",
      "  /dev/ttyACM0 (acm): held by another program: PID 888 (picocom), lock file "
      "/var/lock/LCK..ttyACM0",
      "* /dev/ttyUSB0 (ftdi_sio, USB 0403:6001 FT232R USB UART): usable",
      "  /dev/ttyACM1 (acm): usable",
      "  /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10-if00-port0 -> /dev/ttyUSB0 (ftdi_sio, "
      "USB 0403:6001 FT232R USB UART): usable",
      "  /dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0 -> /dev/ttyUSB0 (ftdi_sio, USB "
      "0403:6001 FT232R USB UART): usable",
      // From sysfs: ttyS0 and ttyUSB0 are listed already.
      "  /dev/ttyS1 (serial): no hardware",
  };
  EXPECT_EQ(lines, expected);
  // ttyUSB0, ttyACM1 and the two links to ttyUSB0: a link counts as an entry of its own.
  EXPECT_EQ(usable, 4);
}

TEST_F(PortSurveyTest, ANamedPortIsTheOnlyCandidate) {
  std::vector<SurveyEntry> entries = SurveyPorts(view, {"/dev/ttyACM1"}, true);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(SurveyLine(entries[0]), "* /dev/ttyACM1 (acm): usable");
  // The links to ttyUSB0 are usable, but with a port named nothing else may be taken in its place.
  for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_FALSE(entries[i].taken);
}

// "No hardware" is the 8250 family's empty slot alone: a usb-serial or
// cdc_acm port answers TIOCGSERIAL with type 0 too, and is taken. The run
// (the checks before its open, then what the open's TIOCGSERIAL says) and
// the listing (sysfs in place of the open) come to the same verdict.
TEST_F(PortSurveyTest, TheListingAndTheRunJudgeEveryPortAlike) {
  view.files["/proc/tty/drivers"] += "ttyAMA               /dev/ttyAMA   204 64-77 serial\n";
  Uart("ttyS2", 4, 66, "4");
  Usb("ttyUSB6", 188, 6, "cp210x");
  // For this driver the port hangs directly on the USB interface, with no folder of its own
  // between them as Usb() makes, so the driver's link sits on the interface.
  Sysfs("ttyACM3", 166, 3, std::string(kUsbDevice) + "/1-2:1.1");
  view.AddLink(std::string(kUsbDevice) + "/1-2:1.1/driver", "/sys/bus/usb/drivers/cdc_acm");
  view.AddCharDevice("/dev/ttyACM3", makedev(166, 3));
  // A serial-core port of another driver whose type reads 0.
  Sysfs("ttyAMA1", 204, 65, "/sys/devices/platform/fe201000.serial");
  view.AddFile("/sys/class/tty/ttyAMA1/type", "0\n");
  view.AddCharDevice("/dev/ttyAMA1", makedev(204, 65));
  // The flag is true for six of the seven kinds of port, but only the empty 8250 slot, ttyS1, may
  // be refused for it.
  struct Case {
    const char* path;
    bool tiocgserial_unknown;  // what the open's TIOCGSERIAL says
    CandidateVerdict verdict;
  };
  const Case cases[] = {
      {"/dev/ttyS1", true, CandidateVerdict::kNoHardware},
      {"/dev/ttyS2", false, CandidateVerdict::kUsable},
      {"/dev/ttyUSB0", true, CandidateVerdict::kUsable},
      {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10-if00-port0", true,
       CandidateVerdict::kUsable},
      {"/dev/ttyUSB6", true, CandidateVerdict::kUsable},
      {"/dev/ttyACM3", true, CandidateVerdict::kUsable},
      {"/dev/ttyAMA1", true, CandidateVerdict::kUsable},
  };
  const PortChecks checks = ChecksFor(view, /*named_port=*/true);
  for (const Case& c : cases) {
    const Candidate candidate = LookAt(view, c.path);
    const CandidateVerdict listed = JudgeCandidate(ProbeWithoutOpening(view, checks, candidate));
    CandidateProbe run;
    // The same two steps as in a run: first what can be seen from outside, then the answer of the
    // open port, set by hand here as there is no device to ask.
    CheckBeforeOpening(view, checks, candidate, run);
    run.port_type_unknown = c.tiocgserial_unknown;
    EXPECT_EQ(listed, c.verdict) << c.path;
    EXPECT_EQ(JudgeCandidate(run), listed) << c.path;
  }
}

TEST_F(PortSurveyTest, TextFromOutsideIsEscapedAndEachEntryStaysOneLine) {
  // A link's name, a USB device's own product string and a holder's command
  // name, each with a colour sequence and a line feed.
  view.AddLink("/dev/serial/by-id/usb-\x1b[31m0\nX", "/dev/ttyUSB0");
  // The line feed at the end is the file's own and is dropped; the control characters before it
  // belong to the name and must come out as \x1b and \x07.
  view.files[std::string(kUsbDevice) + "/product"] = "FT232R\x1b]0;pwned\x07\n";
  view.files["/proc/777/comm"] = "mini\x1b[2Jcom\n";
  std::vector<std::string> lines;
  for (const SurveyEntry& entry : SurveyPorts(view, {"/dev/ttyUSB1"}, true)) {
    lines.push_back(SurveyLine(entry));
  }
  ASSERT_GE(lines.size(), 2u);
  // The named port is held, so it gets no star, and neither does the usable link after it.
  EXPECT_EQ(lines[0],
            "  /dev/ttyUSB1 (usbserial): held by another program: PID 777 (mini\\x1b[2Jcom)");
  EXPECT_EQ(lines[1],
            "  /dev/serial/by-id/usb-\\x1b[31m0\\nX -> /dev/ttyUSB0 (ftdi_sio, USB 0403:6001 "
            "FT232R\\x1b]0;pwned\\x07): usable");
  for (const std::string& line : lines) {
    // Without the cast a byte from 0x80 up would be negative where char is signed, and so be
    // counted as a control character: 0xC3 would be -61.
    EXPECT_EQ(std::count_if(line.begin(), line.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x20; }),
              0)
        << line;
  }
}

// The modes as the listing shows them, and the ports in natural order.
TEST_F(PortSurveyTest, ModesAsLsShowsThemAndNamesInNaturalOrder) {
  // The first letter comes from the file's type, c for a character device and - for a plain file,
  // and each octal digit gives three more: 6 is rw- and 0 is ---.
  EXPECT_EQ(ModeText(S_IFCHR | 0660), "crw-rw----");
  EXPECT_EQ(ModeText(S_IFREG | 0644), "-rw-r--r--");

  std::vector<std::string> names = {"ttyS10", "ttyS2", "ttyAMA0", "ttyS1", "ttyS"};
  // Digits are compared as a number, so ttyS2 comes before ttyS10, which a plain comparison of
  // strings would turn round. A name that ends where another goes on comes first: ttyS before
  // ttyS1.
  std::sort(names.begin(), names.end(), NaturalLess);
  EXPECT_EQ(names, (std::vector<std::string>{"ttyAMA0", "ttyS", "ttyS1", "ttyS2", "ttyS10"}));
}

}  // namespace
}  // namespace varn
