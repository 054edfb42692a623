/*
 * Builds the list of serial ports in three passes: the paths the program tries, the links under
 * /dev/serial, then the remaining terminals sysfs ties to a device. One PortChecks is read at the
 * start and used for every entry, and a set of real paths shared by the passes keeps the last one
 * from repeating a port. Each path is looked at, probed without an open, judged and put into words
 * from that same look and probe.
 */
#include "devices/ports/port_survey.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <set>

#include "devices/core/escaped_bytes.h"
#include "devices/core/path_names.h"
#include "devices/core/text_fields.h"
#include "devices/ports/port_checks.h"
#include "devices/ports/port_texts.h"
#include "devices/ports/serial_port_choice.h"
#include "devices/ports/tty_drivers.h"

namespace varn {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The driver of the device at the sysfs folder `device`, passing over the
// serial core's own port and controller devices.
std::string DriverAt(const SystemView& view, std::string device) {
  // The device's own folder comes first, then each parent, until the path leaves /sys/devices/.
  // The nearest driver wins.
  for (; device.rfind("/sys/devices/", 0) == 0; device = FolderOf(device)) {
    std::optional<std::string> subsystem = view.RealPath(device + "/subsystem");
    // This test must stand before the driver is read: these devices can have a driver link of
    // their own, which would hide the hardware's driver one level further up.
    if (subsystem && BaseName(*subsystem) == "serial-base") continue;
    if (std::optional<std::string> driver = view.RealPath(device + "/driver")) {
      return BaseName(*driver);
    }
  }
  return "";
}

// "USB 0403:6001 FT232R USB UART" from the first USB device above `device`.
std::string UsbAt(const SystemView& view, std::string device) {
  // A USB terminal's device is an interface or a port below the USB device, and only the USB
  // device has idVendor, hence the climb. Stopping at the first match matters, since the hubs
  // above it have an idVendor too.
  for (; device.rfind("/sys/devices/", 0) == 0; device = FolderOf(device)) {
    std::string vendor = FirstLine(view.Read(device + "/idVendor").value_or(""));
    if (vendor.empty()) continue;
    std::string text =
        "USB " + vendor + ":" + FirstLine(view.Read(device + "/idProduct").value_or(""));
    std::string product = FirstLine(view.Read(device + "/product").value_or(""));
    return product.empty() ? text : text + " " + product;
  }
  return "";
}

// ExplainVerdict judges the same probe again, so `usable` and `state` agree. `target` and `taken`
// are left for SurveyPorts to set.
SurveyEntry Entry(const SystemView& view, const PortChecks& checks, const Candidate& candidate) {
  SurveyEntry entry;
  entry.path = candidate.path;
  const CandidateProbe probe = ProbeWithoutOpening(view, checks, candidate);
  entry.usable = JudgeCandidate(probe) == CandidateVerdict::kUsable;
  entry.state = ExplainVerdict(view, checks, candidate, probe);
  entry.what = DescribeDevice(view, checks, candidate);
  return entry;
}

}  // namespace

std::string DescribeDevice(const SystemView& view, const PortChecks& checks,
                           const Candidate& candidate) {
  const NodeStatus& node = candidate.node;
  if (node.error != 0 || !node.is_char_device) return "";
  // Once sysfs knows the device its answer is final: without a device link the text is empty, and
  // the driver table is not asked.
  if (candidate.sysfs) {
    std::optional<std::string> device =
        view.RealPath("/sys/class/tty/" + BaseName(*candidate.sysfs) + "/device");
    if (!device) return "";
    const std::string driver = DriverAt(view, *device);
    const std::string usb = UsbAt(view, *device);
    // With driver "ftdi_sio" and USB text "USB 0403:6001" the result is "ftdi_sio, USB 0403:6001";
    // either one alone stands without the comma.
    if (usb.empty()) return driver;
    return driver.empty() ? usb : driver + ", " + usb;
  }
  if (!checks.drivers) return "";
  const TtyDriver* driver = DriverOf(*checks.drivers, node.device);
  return driver ? driver->driver : "";
}

std::vector<SurveyEntry> SurveyPorts(const SystemView& view,
                                     const std::vector<std::string>& candidates, bool named) {
  const PortChecks checks = ChecksFor(view, named);
  std::vector<SurveyEntry> entries;
  std::set<std::string> shown;  // real paths
  bool taken = false;
  for (const std::string& path : candidates) {
    const Candidate candidate = LookAt(view, path);
    SurveyEntry entry = Entry(view, checks, candidate);
    // Only the first usable candidate gets the star. Later ones keep `usable`, and a link to the
    // taken port is listed without a star.
    entry.taken = entry.usable && !taken;
    taken = taken || entry.taken;
    shown.insert(candidate.real_path);
    entries.push_back(std::move(entry));
  }
  for (const char* folder : {"/dev/serial/by-id", "/dev/serial/by-path"}) {
    for (const std::string& name : view.List(folder)) {
      const Candidate candidate = LookAt(view, std::string(folder) + "/" + name);
      SurveyEntry entry = Entry(view, checks, candidate);
      // Two links to one port are both listed. Recording where they lead keeps the pass over sysfs
      // from listing the port again.
      entry.target = candidate.real_path;
      shown.insert(entry.target);
      entries.push_back(std::move(entry));
    }
  }
  std::vector<std::string> ttys;
  for (const std::string& name : view.List("/sys/class/tty")) {
    // A terminal without a device link, such as a virtual console, has no hardware behind it and
    // is left out.
    if (view.RealPath("/sys/class/tty/" + name + "/device")) ttys.push_back(name);
  }
  std::sort(ttys.begin(), ttys.end(), NaturalLess);
  for (const std::string& name : ttys) {
    const Candidate candidate = LookAt(view, "/dev/" + name);
    // The insert both tests and records, so two names that lead to one node give one entry.
    if (!shown.insert(candidate.real_path).second) continue;
    entries.push_back(Entry(view, checks, candidate));
  }
  return entries;
}

std::string SurveyLine(const SurveyEntry& entry) {
  std::string line = entry.taken ? "* " : "  ";
  line += entry.path;
  if (!entry.target.empty()) line += " -> " + entry.target;
  if (!entry.what.empty()) line += " (" + entry.what + ")";
  // Paths, a USB device's own product name and a holder's command name
  // come from outside: one entry stays one line, and shows no escape.
  return EscapedBytes(line + ": " + entry.state);
}

bool NaturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      std::size_t end_a = i, end_b = j;
      while (end_a < a.size() && IsDigit(a[end_a])) ++end_a;
      while (end_b < b.size() && IsDigit(b[end_b])) ++end_b;
      std::string_view number_a = std::string_view(a).substr(i, end_a - i);
      std::string_view number_b = std::string_view(b).substr(j, end_b - j);
      while (number_a.size() > 1 && number_a.front() == '0') number_a.remove_prefix(1);
      while (number_b.size() > 1 && number_b.front() == '0') number_b.remove_prefix(1);
      // Without leading zeros the longer run of digits is the larger number, so runs of any length
      // compare without overflow. For "ttyS2" and "ttyS10" the runs are "2" and "10", and 1 < 2
      // digits puts ttyS2 first.
      if (number_a.size() != number_b.size()) return number_a.size() < number_b.size();
      if (number_a != number_b) return number_a < number_b;
      i = end_a;
      j = end_b;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i;
    ++j;
  }
  // What remains is compared, not the whole length, because leading zeros can move i and j apart:
  // "a01" is used up while "a1b" has "b" left, so "a01" comes first. "a01" and "a1" are
  // equivalent, neither less than the other.
  return a.size() - i < b.size() - j;
}

}  // namespace varn
