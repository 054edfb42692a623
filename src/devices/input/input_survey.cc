/*
 * Lists input devices an operator could use and says whether each can be read. SurveyInputs
 * resolves each link, looks up its event node in sysfs by base name, and passes the key bitmap to
 * HasOperatorKeys, which decides whether the device is listed. The state text then comes from the
 * node's status and a read-access check, all through the SystemView.
 */
#include "devices/input/input_survey.h"

#include <linux/input-event-codes.h>
#include <sys/stat.h>

#include "devices/core/error_number.h"
#include "devices/core/path_names.h"
#include "devices/core/text_fields.h"
#include "devices/ports/port_checks.h"
#include "devices/ports/port_texts.h"

namespace varn {
namespace {

// The key codes that count: a keyboard's keys and the extra keys of remote
// controls and clickers, and the numbered buttons foot pedals send. Mouse,
// joystick, gamepad and digitiser buttons lie between them.
struct CodeRange {
  unsigned first;
  unsigned end;
};
// Each range is half-open, so BTN_9 needs the + 1 to count; code 0 is in none of them.
constexpr CodeRange kOperatorKeys[] = {
    {KEY_ESC, BTN_MISC},
    {BTN_0, BTN_9 + 1},
    {KEY_OK, BTN_DPAD_UP},
};

constexpr unsigned kWordBits = sizeof(unsigned long) * 8;  // the kernel's long

}  // namespace

// The last word holds codes from 0, so a word's base is the number of words after it times
// `word_bits`. With 64-bit words, "10000 0 0 0 0" sets bit 16 above base 256: code 272, BTN_LEFT,
// which no range holds, so the result is false.
bool HasOperatorKeys(std::string_view bitmap, unsigned word_bits) {
  const std::vector<std::string_view> words = Words(bitmap);
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::optional<unsigned long long> word = ParseNumber<unsigned long long>(words[i], 16);
    // A word that does not parse is skipped but still counts as a position, so the other words
    // keep their codes.
    if (!word || *word == 0) continue;
    const unsigned base = static_cast<unsigned>(words.size() - 1 - i) * word_bits;
    // The 64 limit keeps the shift within the parsed word, whatever `word_bits` is.
    for (unsigned bit = 0; bit < word_bits && bit < 64; ++bit) {
      if ((*word >> bit & 1) == 0) continue;
      const unsigned code = base + bit;
      for (const CodeRange& range : kOperatorKeys) {
        if (code >= range.first && code < range.end) return true;
      }
    }
  }
  return false;
}

std::string InputPermissionText(const SystemView& view, const Candidate& candidate) {
  return PermissionText(view, candidate, S_IRGRP);
}

// A device linked in both folders gets an entry for each link.
std::vector<SurveyEntry> SurveyInputs(const SystemView& view) {
  std::vector<SurveyEntry> entries;
  for (const char* folder : kInputLinkFolders) {
    for (const std::string& name : view.List(folder)) {
      const std::string path = std::string(folder) + "/" + name;
      const Candidate candidate = LookAt(view, path);
      const std::string& target = candidate.real_path;
      const std::string node = BaseName(target);
      if (node.rfind("event", 0) != 0) continue;  // a mouse or joystick node of the old interfaces
      const std::string sysfs = "/sys/class/input/" + node + "/device/";
      const std::optional<std::string> keys = view.Read(sysfs + "capabilities/key");
      // Unknown to sysfs: listed, as it may be one.
      if (keys && !HasOperatorKeys(*keys, kWordBits)) continue;
      SurveyEntry entry;
      entry.path = path;
      entry.target = target;
      entry.what = FirstLine(view.Read(sysfs + "name").value_or(""));
      const NodeStatus& status = candidate.node;
      if (status.error != 0) {
        entry.state = "cannot be read: " + SystemErrorText(status.error);
      } else if (!status.is_char_device) {
        entry.state = "cannot be read: not a device node";
      } else if (const int error = view.ReadAccessError(path); error != 0) {
        entry.state = "cannot be read: " + SystemErrorText(error) + ": " +
                      InputPermissionText(view, candidate);
      } else {
        entry.state = "can be read";
        entry.usable = true;
      }
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

}  // namespace varn
