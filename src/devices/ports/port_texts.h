// The words that explain why a port is taken or passed over, as the port
// listing and the failure to take a port show them: the verdict, and what
// names the holder ("PID 1234 (minicom), lock file /run/lock/LCK..ttyUSB0")
// or the fix ("join group dialout ..."). Read through a SystemView, after
// the checks (port_checks.h) have judged the port.
#ifndef VARN_DEVICES_PORTS_PORT_TEXTS_H_
#define VARN_DEVICES_PORTS_PORT_TEXTS_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "devices/ports/port_checks.h"
#include "devices/ports/serial_port_choice.h"
#include "devices/ports/system_view.h"

namespace varn {

// A verdict in words: "held by another program: PID 1234 (minicom)".
std::string ExplainVerdict(const SystemView& view, const PortChecks& checks,
                           const Candidate& candidate, const CandidateProbe& probe);

// Why this user may not open a candidate, and the fix: its mode, owner and
// group, then "join group dialout (sudo usermod -aG dialout $USER), then
// log in again" when the group has what is needed (`group_needs`: the
// group's mode bits) and the user is not in it.
std::string PermissionText(const SystemView& view, const Candidate& candidate,
                           mode_t group_needs = S_IRGRP | S_IWGRP);

// "crw-rw----" for a node's mode.
std::string ModeText(mode_t mode);

}  // namespace varn

#endif  // VARN_DEVICES_PORTS_PORT_TEXTS_H_
