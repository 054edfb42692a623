// The listing of input devices for --list-inputs: every event node under
// /dev/input/by-id and /dev/input/by-path whose device has keys a keyboard,
// a clicker or a pedal sends (sysfs's capability bitmap says; a mouse's
// buttons alone do not count), each with its name and whether this user may
// read it or why not. Nothing is opened: everything is read through a
// SystemView.
#ifndef VARN_DEVICES_INPUT_INPUT_SURVEY_H_
#define VARN_DEVICES_INPUT_INPUT_SURVEY_H_

#include <string>
#include <string_view>
#include <vector>

#include "devices/ports/port_checks.h"
#include "devices/ports/port_survey.h"
#include "devices/ports/system_view.h"

namespace varn {

// The folders of the links udev makes to input devices.
inline constexpr const char* kInputLinkFolders[] = {"/dev/input/by-id", "/dev/input/by-path"};

// Whether a key bitmap as sysfs shows it (capabilities/key: hex words, the
// highest first, `word_bits` bits each) holds a key of a keyboard, a
// clicker or a pedal: not only pointer, joystick or touch buttons.
bool HasOperatorKeys(std::string_view bitmap, unsigned word_bits);

// The entries, by-id first, each folder in name order.
std::vector<SurveyEntry> SurveyInputs(const SystemView& view);

// Why this user may not read an input device, naming the fix (the group
// the node belongs to).
std::string InputPermissionText(const SystemView& view, const Candidate& candidate);

}  // namespace varn

#endif  // VARN_DEVICES_INPUT_INPUT_SURVEY_H_
