/*
 * Decides what a probe's findings mean and which port to take, without touching the system itself:
 * the findings arrive in a CandidateProbe, from a real open or from the checks that stand for one.
 * JudgeCandidate reduces a probe to one verdict, and ChoosePort asks for probes one by one until a
 * verdict ends the search. Errors are negated errno values, with 0 for success.
 */
#include "devices/ports/serial_port_choice.h"

#include <cerrno>

#include "devices/core/error_number.h"

namespace varn {
namespace {

bool IsRefusal(int error) { return error == -EACCES || error == -EPERM; }

CandidateVerdict JudgeOpenError(int error) {
  switch (error) {
    case -EIO:
    case -ENXIO:
    case -ENODEV:
      return CandidateVerdict::kNoHardware;
    // The open of a terminal in exclusive use (TIOCEXCL) fails with EBUSY.
    case -EBUSY:
      return CandidateVerdict::kHeld;
    case -ENOENT:
      return CandidateVerdict::kMissing;  // gone since it was looked at
    case -EMFILE:
    case -ENFILE:
      return CandidateVerdict::kTooManyFiles;
    default:
      return IsRefusal(error) ? CandidateVerdict::kRefused : CandidateVerdict::kFailed;
  }
}

}  // namespace

std::vector<std::string> DefaultSerialCandidates() {
  std::vector<std::string> candidates;
  for (const SerialPortKind& kind : kSerialPortKinds) {
    candidates.push_back("/dev/" + std::string(kind.first));
  }
  return candidates;
}

// The first test that matches decides, so the order is part of the result: a probe made without an
// open may carry several findings at once. This program's own terminal that is also locked is
// reported as "this terminal", not as held.
CandidateVerdict JudgeCandidate(const CandidateProbe& probe) {
  // After a failed stat nothing else in the probe is known, so this must come first.
  if (probe.stat_error != 0) {
    if (IsRefusal(probe.stat_error)) return CandidateVerdict::kRefused;
    return CandidateVerdict::kMissing;
  }
  if (!probe.is_char_device || probe.is_pty_master) return CandidateVerdict::kNotATerminal;
  if (probe.is_own_terminal) return CandidateVerdict::kOwnTerminal;
  if (probe.is_system_console) return CandidateVerdict::kSystemConsole;
  if (probe.is_possible_console) return CandidateVerdict::kPossibleConsole;
  if (probe.held_by_lock_file) return CandidateVerdict::kHeld;
  if (probe.open_error != 0) return JudgeOpenError(probe.open_error);
  // Only -EWOULDBLOCK means that another holds the flock; another lock error says nothing of a
  // holder and counts as a failure.
  if (probe.lock_error == -EWOULDBLOCK || probe.held_exclusive) return CandidateVerdict::kHeld;
  if (probe.lock_error != 0) return CandidateVerdict::kFailed;
  switch (probe.tcgetattr_error) {
    case 0:
      break;
    case -ENOTTY:
    case -EINVAL:
      return CandidateVerdict::kNotATerminal;
    case -EIO:
      return CandidateVerdict::kNoHardware;
    default:
      return CandidateVerdict::kFailed;
  }
  // Both are needed: a port type of 0 means an empty slot only under the slot driver, so a port of
  // another driver that shows 0 stays usable.
  if (probe.uart_slot_driver && probe.port_type_unknown) return CandidateVerdict::kNoHardware;
  if (probe.mode_error != 0) return CandidateVerdict::kFailed;
  return CandidateVerdict::kUsable;
}

const char* VerdictText(CandidateVerdict verdict) {
  switch (verdict) {
    case CandidateVerdict::kUsable:
      return "usable";
    case CandidateVerdict::kMissing:
      return "missing";
    case CandidateVerdict::kNotATerminal:
      return "not a terminal";
    case CandidateVerdict::kOwnTerminal:
      return "this terminal";
    case CandidateVerdict::kSystemConsole:
      return "the system console";
    case CandidateVerdict::kPossibleConsole:
      return "possibly the system console";
    case CandidateVerdict::kNoHardware:
      return "no hardware";
    case CandidateVerdict::kHeld:
      return "held by another program";
    case CandidateVerdict::kRefused:
      return "no permission";
    case CandidateVerdict::kTooManyFiles:
      return "too many open files";
    case CandidateVerdict::kFailed:
      return "failed";
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
  // when a new verdict lacks its words.
  return "failed";
}

// `probe` is called in order and no further than needed, so a port after the chosen one is never
// probed. `verdicts` may thus be shorter than the list: refused, then usable, out of three gives
// two verdicts and index 1. With no candidates the result is kDeviceUnavailable.
PortChoice ChoosePort(std::size_t candidate_count,
                      const std::function<CandidateProbe(std::size_t)>& probe) {
  PortChoice choice;
  bool refused = false;
  for (std::size_t i = 0; i < candidate_count; ++i) {
    CandidateVerdict verdict = JudgeCandidate(probe(i));
    choice.verdicts.push_back(verdict);
    if (verdict == CandidateVerdict::kUsable) {
      choice.index = i;
      return choice;
    }
    if (verdict == CandidateVerdict::kTooManyFiles) {
      // Every further open would fail the same way; "unavailable" would send
      // the user looking for hardware.
      choice.error_number = kTooManyFiles;
      return choice;
    }
    // One refusal is remembered to the end: refused, then missing, gives kPermissionDenied. A
    // usable port later in the list still wins.
    refused = refused || verdict == CandidateVerdict::kRefused;
  }
  // A refusal names the fix (the port's group); "unavailable" would send
  // the user looking for hardware that is there.
  choice.error_number = refused ? kPermissionDenied : kDeviceUnavailable;
  return choice;
}

}  // namespace varn
