/*
 * Builds lists that pair terminal byte sequences with PC scan codes, one from fixed tables and one
 * from a terminfo entry. KeyDecoder takes such a list and lets a later entry replace an earlier
 * one with the same bytes, so the order in which lists are joined decides conflicts.
 */
#include "devices/console/key_sequences.h"

#include "devices/console/terminfo_entry.h"

namespace varn {

std::vector<KeySequence> BuiltinKeySequences() {
  std::vector<KeySequence> sequences = {
      // xterm, normal and application cursor mode.
      {"\x1b[A", kScanUp},
      {"\x1b[B", kScanDown},
      {"\x1b[C", kScanRight},
      {"\x1b[D", kScanLeft},
      {"\x1b[H", kScanHome},
      {"\x1b[F", kScanEnd},
      {"\x1bOA", kScanUp},
      {"\x1bOB", kScanDown},
      {"\x1bOC", kScanRight},
      {"\x1bOD", kScanLeft},
      {"\x1bOH", kScanHome},
      {"\x1bOF", kScanEnd},
      // VT220 editing keypad: Find and Select sit where Home and End are.
      {"\x1b[1~", kScanHome},
      {"\x1b[2~", kScanInsert},
      {"\x1b[3~", kScanDelete},
      {"\x1b[4~", kScanEnd},
      {"\x1b[5~", kScanPageUp},
      {"\x1b[6~", kScanPageDown},
      // rxvt.
      {"\x1b[7~", kScanHome},
      {"\x1b[8~", kScanEnd},
  };
  // Function keys: xterm and VT100 F1-F4, rxvt F1-F4, the Linux console
  // F1-F5, and the VT220 numbering for F5-F12 (16 and 22 are not used).
  const char* const kSs3Finals = "PQRS";
  const char* const kLinuxFinals = "ABCDE";
  for (int n = 1; n <= 4; ++n) {
    sequences.push_back({std::string("\x1bO") + kSs3Finals[n - 1], FunctionKeyScanCode(n)});
    sequences.push_back({"\x1b[" + std::to_string(10 + n) + "~", FunctionKeyScanCode(n)});
  }
  for (int n = 1; n <= 5; ++n) {
    sequences.push_back({std::string("\x1b[[") + kLinuxFinals[n - 1], FunctionKeyScanCode(n)});
  }
  const int kVt220Numbers[] = {15, 17, 18, 19, 20, 21, 23, 24};
  // The table starts at F5, hence n - 5: F5 is ESC [ 15 ~ with scan code 63, F11 is ESC [ 23 ~
  // with 133.
  for (int n = 5; n <= 12; ++n) {
    sequences.push_back(
        {"\x1b[" + std::to_string(kVt220Numbers[n - 5]) + "~", FunctionKeyScanCode(n)});
  }
  return sequences;
}

std::vector<KeySequence> TerminfoKeySequences(const char* term) {
  struct Capability {
    const char* name;
    std::uint8_t scan_code;
  };
  static constexpr Capability kCapabilities[] = {
      {"kcuu1", kScanUp},   {"kcud1", kScanDown},   {"kcub1", kScanLeft},   {"kcuf1", kScanRight},
      {"khome", kScanHome}, {"kend", kScanEnd},     {"kich1", kScanInsert}, {"kdch1", kScanDelete},
      {"kpp", kScanPageUp}, {"knp", kScanPageDown},
  };

  std::vector<KeySequence> sequences;
  const auto add = [&sequences](const char* name, std::uint8_t scan_code) {
    const char* value = TerminfoString(name);
    // A capability that is null or empty adds nothing, so the result can hold fewer keys than were
    // asked for. The bytes are copied into the KeySequence, which therefore does not depend on the
    // terminfo string afterwards.
    if (value != nullptr && *value != '\0') sequences.push_back({value, scan_code});
  };
  // The lookups run inside the callback, while the entry for `term` is the one being read; if the
  // callback is not run, the list stays empty.
  ReadTerminfoEntry(term, [&add] {
    for (const Capability& capability : kCapabilities) add(capability.name, capability.scan_code);
    for (int n = 1; n <= 12; ++n) add(("kf" + std::to_string(n)).c_str(), FunctionKeyScanCode(n));
  });
  return sequences;
}

}  // namespace varn
