// Which candidate stands for the first serial port, and what is reported
// when none can be had.
#include "devices/ports/serial_port_choice.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "devices/core/error_number.h"

namespace varn {
namespace {

// Feeds hand-made probes to the choice of a port, so the tests open no device. A
// default-constructed probe stands for a port with nothing against it, and each test changes
// single fields to give a candidate its reason to be passed over. The first table judges one probe
// at a time with JudgeCandidate. The other tests give ChoosePort a count and a callback that
// returns the probe for an index, then check the chosen index, the error number and how many
// verdicts were recorded.
CandidateProbe Usable() { return {}; }

struct VerdictCase {
  const char* name;
  CandidateProbe probe;
  CandidateVerdict verdict;
};

TEST(SerialPortChoiceTest, EachReasonToPassOver) {
  // Each call changes a fresh default probe, so a row differs from a usable port only in the
  // fields its lambda sets, and no row can affect another. Errors are set as negative errno
  // values.
  auto probe = [](auto change) {
    CandidateProbe p;
    change(p);
    return p;
  };
  const VerdictCase cases[] = {
      {"usable", Usable(), CandidateVerdict::kUsable},
      {"missing", probe([](auto& p) { p.stat_error = -ENOENT; }), CandidateVerdict::kMissing},
      {"folder refused", probe([](auto& p) { p.stat_error = -EACCES; }),
       CandidateVerdict::kRefused},
      {"regular file", probe([](auto& p) { p.is_char_device = false; }),
       CandidateVerdict::kNotATerminal},
      {"pty master", probe([](auto& p) { p.is_pty_master = true; }),
       CandidateVerdict::kNotATerminal},
      {"own terminal", probe([](auto& p) { p.is_own_terminal = true; }),
       CandidateVerdict::kOwnTerminal},
      {"console", probe([](auto& p) { p.is_system_console = true; }),
       CandidateVerdict::kSystemConsole},
      {"console not known", probe([](auto& p) { p.is_possible_console = true; }),
       CandidateVerdict::kPossibleConsole},
      {"live lock file", probe([](auto& p) { p.held_by_lock_file = true; }),
       CandidateVerdict::kHeld},
      {"open EIO", probe([](auto& p) { p.open_error = -EIO; }), CandidateVerdict::kNoHardware},
      {"open ENXIO", probe([](auto& p) { p.open_error = -ENXIO; }), CandidateVerdict::kNoHardware},
      {"open ENODEV", probe([](auto& p) { p.open_error = -ENODEV; }),
       CandidateVerdict::kNoHardware},
      {"open EBUSY", probe([](auto& p) { p.open_error = -EBUSY; }), CandidateVerdict::kHeld},
      {"open EACCES", probe([](auto& p) { p.open_error = -EACCES; }), CandidateVerdict::kRefused},
      {"open EPERM", probe([](auto& p) { p.open_error = -EPERM; }), CandidateVerdict::kRefused},
      {"open EMFILE", probe([](auto& p) { p.open_error = -EMFILE; }),
       CandidateVerdict::kTooManyFiles},
      {"open ENFILE", probe([](auto& p) { p.open_error = -ENFILE; }),
       CandidateVerdict::kTooManyFiles},
      {"open other", probe([](auto& p) { p.open_error = -ELOOP; }), CandidateVerdict::kFailed},
      {"flock held", probe([](auto& p) { p.lock_error = -EWOULDBLOCK; }), CandidateVerdict::kHeld},
      {"exclusive", probe([](auto& p) { p.held_exclusive = true; }), CandidateVerdict::kHeld},
      {"tcgetattr EIO", probe([](auto& p) { p.tcgetattr_error = -EIO; }),
       CandidateVerdict::kNoHardware},
      {"tcgetattr ENOTTY", probe([](auto& p) { p.tcgetattr_error = -ENOTTY; }),
       CandidateVerdict::kNotATerminal},
      {"PORT_UNKNOWN of an 8250 slot", probe([](auto& p) {
         // Both flags are needed for this verdict: the same port_type_unknown without
         // uart_slot_driver is kUsable in the next row.
         p.uart_slot_driver = true;
         p.port_type_unknown = true;
       }),
       CandidateVerdict::kNoHardware},
      // usb-serial and cdc_acm answer type 0 with a device behind them.
      {"PORT_UNKNOWN of another driver", probe([](auto& p) { p.port_type_unknown = true; }),
       CandidateVerdict::kUsable},
      {"mode failed", probe([](auto& p) { p.mode_error = -EIO; }), CandidateVerdict::kFailed},
  };
  for (const VerdictCase& c : cases) {
    EXPECT_EQ(JudgeCandidate(c.probe), c.verdict) << c.name;
  }
}

TEST(SerialPortChoiceTest, FirstUsableWinsAndLaterOnesAreNotTried) {
  // All four start out usable. Spoiling 0 and 1 makes 2 the first usable one and leaves 3 as a
  // usable candidate that must not be reached.
  std::vector<CandidateProbe> probes(4);
  probes[0].stat_error = -ENOENT;
  probes[1].is_system_console = true;
  // Records the index of each callback call, so the comparison with {0, 1, 2} proves both the
  // order of the search and that it stops at the first usable candidate.
  std::vector<std::size_t> tried;
  PortChoice choice = ChoosePort(probes.size(), [&](std::size_t i) {
    tried.push_back(i);
    return probes[i];
  });
  // ASSERT rather than EXPECT, because the next line dereferences the optional, which is undefined
  // when it is empty.
  ASSERT_TRUE(choice.index.has_value());
  EXPECT_EQ(*choice.index, 2u);
  EXPECT_EQ(tried, (std::vector<std::size_t>{0, 1, 2}));
  // The two candidates passed over leave no error behind once a port has been chosen.
  EXPECT_FALSE(choice.error_number.has_value());
}

TEST(SerialPortChoiceTest, ErrorWhenNoneUsable) {
  CandidateProbe missing, busy, refused, no_hardware;
  missing.stat_error = -ENOENT;
  busy.open_error = -EBUSY;
  refused.open_error = -EACCES;
  no_hardware.open_error = -EIO;
  struct Case {
    std::vector<CandidateProbe> probes;
    ErrorNumber error_number;
  };
  const Case cases[] = {
      {{}, kDeviceUnavailable},
      {{missing, missing}, kDeviceUnavailable},
      {{missing, busy, no_hardware}, kDeviceUnavailable},
      // One refusal anywhere names the real reason.
      {{no_hardware, refused, missing}, kPermissionDenied},
      {{refused}, kPermissionDenied},
  };
  for (const Case& c : cases) {
    // With no candidates the count is 0, so the callback has nothing to index; that row still has
    // to yield kDeviceUnavailable.
    PortChoice choice = ChoosePort(c.probes.size(), [&](std::size_t i) { return c.probes[i]; });
    EXPECT_FALSE(choice.index.has_value());
    EXPECT_EQ(choice.error_number, c.error_number);
    // One verdict for each candidate means that the search went through the whole list. In
    // {no_hardware, refused, missing} the refusal decides the error but does not end the search.
    EXPECT_EQ(choice.verdicts.size(), c.probes.size());
  }
}

TEST(SerialPortChoiceTest, OutOfDescriptorsEndsTheChoiceWithTooManyFiles) {
  CandidateProbe missing, out_of_descriptors, refused;
  missing.stat_error = -ENOENT;
  out_of_descriptors.open_error = -EMFILE;
  refused.open_error = -EACCES;
  // A refused and a usable candidate follow the one that ran out of descriptors. If the search
  // went on, it would choose index 3 and the checks below would fail.
  const std::vector<CandidateProbe> probes = {missing, out_of_descriptors, refused, {}};
  PortChoice choice = ChoosePort(probes.size(), [&](std::size_t i) { return probes[i]; });
  EXPECT_FALSE(choice.index.has_value());
  EXPECT_EQ(choice.error_number, kTooManyFiles);
  // The candidate that ended the search has its own verdict: missing, then out_of_descriptors,
  // makes 2.
  EXPECT_EQ(choice.verdicts.size(), 2u);
}

}  // namespace
}  // namespace varn
