// The listing of serial ports: every candidate in the order they are
// tried, every link under /dev/serial/by-id and /dev/serial/by-path, and
// every other serial terminal sysfs knows, each with what it is and
// whether it would be taken or why not. No port is opened (an open raises
// DTR, which resets many boards): the checks that stand for the open read
// the system through a SystemView.
#ifndef VARN_DEVICES_PORTS_PORT_SURVEY_H_
#define VARN_DEVICES_PORTS_PORT_SURVEY_H_

#include <string>
#include <vector>

#include "devices/ports/port_checks.h"
#include "devices/ports/system_view.h"

namespace varn {

struct SurveyEntry {
  std::string path;
  std::string target;  // where a link leads; empty for a node
  std::string what;    // the driver; for USB vendor:product and the product's name
  std::string state;   // "usable", or why it is passed over
  bool usable = false;
  bool taken = false;  // the one the program takes
};

// `candidates` are the paths the program tries, in order; `named` when the
// user named the one port to use.
std::vector<SurveyEntry> SurveyPorts(const SystemView& view,
                                     const std::vector<std::string>& candidates, bool named);

// "* /dev/ttyUSB0 (ftdi_sio, USB 0403:6001 FT232R USB UART): usable"; the
// star marks the port taken. Bytes outside printable ASCII are escaped.
std::string SurveyLine(const SurveyEntry& entry);

// What the device of a candidate is, as sysfs or the driver table (read
// into `checks`) says; empty when neither knows.
std::string DescribeDevice(const SystemView& view, const PortChecks& checks,
                           const Candidate& candidate);

// "ttyS2" before "ttyS10".
bool NaturalLess(const std::string& a, const std::string& b);

}  // namespace varn

#endif  // VARN_DEVICES_PORTS_PORT_SURVEY_H_
