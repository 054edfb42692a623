/*
 * Turns a probe into the words shown to the user: the verdict is judged anew from the probe, and a
 * detail is added where one helps. The details on holders and permissions are read from the system
 * when the text is made, later than the probe, so a holder may have gone by then and the text
 * falls back to less. Errors are negated errno values, as the probe holds them.
 */
#include "devices/ports/port_texts.h"

#include <sys/stat.h>

#include <cerrno>

#include "devices/core/error_number.h"
#include "devices/core/text_fields.h"
#include "devices/ports/port_checks.h"
#include "devices/ports/proc_files.h"
#include "devices/ports/uucp_lock.h"

namespace varn {
namespace {

// /proc/locks shows PID -1 for an open-file lock, which belongs to no one process; the text is
// then empty. A process that has ended since, or whose name cannot be read, is shown by its PID
// alone.
std::string ProcessText(const SystemView& view, pid_t pid) {
  if (pid <= 0) return "";
  std::string text = "PID " + std::to_string(pid);
  if (std::optional<std::string> name = view.Read("/proc/" + std::to_string(pid) + "/comm")) {
    text += " (" + KernelLine(*name) + ")";
  }
  return text;
}

// A process other than this one with the device of `node` open, as
// /proc/PID/fd shows (only this user's processes, unless privileged).
std::optional<pid_t> OpenerOf(const SystemView& view, const NodeStatus& node) {
  for (const std::string& name : view.List("/proc")) {
    // A process's folder is named by its PID; the rest of /proc is not.
    const std::optional<pid_t> pid = ParseNumber<pid_t>(name);
    // This program may have the port open itself, and must not be named as its own obstacle.
    if (!pid || *pid <= 0 || *pid == view.OwnPid()) continue;
    const std::string folder = "/proc/" + name + "/fd";
    for (const std::string& fd : view.List(folder)) {
      const NodeStatus open = view.Status(folder + "/" + fd);
      // Comparing device numbers finds the opener whichever path or link it used. A descriptor
      // closed in the meantime gives an error and is passed over.
      if (open.error == 0 && open.is_char_device && open.device == node.device) return *pid;
    }
  }
  return std::nullopt;
}

std::string HolderText(const SystemView& view, const PortChecks& checks, const Candidate& candidate,
                       const CandidateProbe& probe) {
  const NodeStatus& node = candidate.node;
  // The lock file comes first here as in JudgeCandidate, so the holder named is the one that
  // decided the verdict.
  if (probe.held_by_lock_file) {
    std::optional<LockFileHolder> holder =
        FindLockFileHolder(view, checks.lock_folders, candidate.real_path);
    if (!holder) return "";
    if (holder->unreadable) return "lock file " + holder->path + ", which cannot be read";
    if (!holder->pid) return "lock file " + holder->path + ", which holds no PID";
    return ProcessText(view, *holder->pid) + ", lock file " + holder->path;
  }
  // FlockHolder never returns this process. When it finds no one, the verdict stands without a
  // name.
  if (probe.lock_error != 0) {
    std::optional<pid_t> pid = node.error == 0 ? FlockHolder(view, node) : std::nullopt;
    return pid ? ProcessText(view, *pid) : "";
  }
  // Exclusive use (TIOCEXCL) names no one; a process that has the port
  // open is most likely the one.
  std::optional<pid_t> opener = node.error == 0 ? OpenerOf(view, node) : std::nullopt;
  return opener ? "opened for its use alone by " + ProcessText(view, *opener)
                : "opened for its use alone";
}

// The errors stand in the order JudgeCandidate tests them, so for kFailed the first one that is
// not zero is the one that led to the verdict.
int FirstError(const CandidateProbe& probe) {
  for (int error : {probe.stat_error, probe.open_error, probe.lock_error, probe.tcgetattr_error,
                    probe.mode_error}) {
    if (error != 0) return error;
  }
  return 0;
}

}  // namespace

std::string PermissionText(const SystemView& view, const Candidate& candidate, mode_t group_needs) {
  const NodeStatus& node = candidate.node;
  // When stat itself was refused there is no mode, owner or group to show.
  if (node.error != 0) return "a folder on the way to it may not be searched";
  const bool acl = view.HasAcl(candidate.path);
  const std::string group = view.GroupName(node.group);
  std::string text =
      ModeText(node.mode) + (acl ? "+" : "") + " " + view.UserName(node.owner) + " " + group + "; ";
  // With an access control list the mode's group bits show the list's mask rather than the group's
  // rights, so advice to join the group could mislead.
  if (acl) return text + "an access control list is set: see getfacl " + candidate.real_path;
  // Every needed bit must be there: for read and write, mode 0660 leads to the advice to join,
  // while 0640 does not. A user already in the group is refused for some other reason, which
  // joining would not cure.
  if ((node.mode & group_needs) == group_needs && !view.InGroup(node.group)) {
    return text + "join group " + group + " (sudo usermod -aG " + group +
           " $USER), then log in again";
  }
  return text + "ask the administrator for access";
}

std::string ExplainVerdict(const SystemView& view, const PortChecks& checks,
                           const Candidate& candidate, const CandidateProbe& probe) {
  const CandidateVerdict verdict = JudgeCandidate(probe);
  std::string detail;
  switch (verdict) {
    case CandidateVerdict::kUsable:
      // The port can be taken all the same; the text only tells of the old lock file that stays
      // behind.
      if (std::optional<StaleLockFile> stale =
              FindStaleLockFileThatStays(view, checks.lock_folders, candidate.real_path)) {
        detail = StaleLockFileText(*stale);
      }
      break;
    case CandidateVerdict::kHeld:
      detail = HolderText(view, checks, candidate, probe);
      break;
    case CandidateVerdict::kRefused:
      detail = PermissionText(view, candidate);
      break;
    case CandidateVerdict::kPossibleConsole:
      detail = "the system does not say which device its console is";
      break;
    case CandidateVerdict::kNotATerminal:
      if (probe.is_pty_master) detail = "a pseudo-terminal master, whose other side nobody reads";
      break;
    case CandidateVerdict::kMissing:
      // For -ENOENT the word "missing" says enough. Zero occurs when stat succeeded and the open
      // then found the node gone.
      if (probe.stat_error != -ENOENT && probe.stat_error != 0) {
        detail = SystemErrorText(probe.stat_error);
      }
      break;
    case CandidateVerdict::kFailed:
      detail = SystemErrorText(FirstError(probe));
      break;
    // The other verdicts, such as "no hardware" or "this terminal", need no detail.
    default:
      break;
  }
  std::string text = VerdictText(verdict);
  return detail.empty() ? text : text + ": " + detail;
}

std::string ModeText(mode_t mode) {
  std::string text = S_ISCHR(mode)    ? "c"
                     : S_ISBLK(mode)  ? "b"
                     : S_ISDIR(mode)  ? "d"
                     : S_ISLNK(mode)  ? "l"
                     : S_ISFIFO(mode) ? "p"
                     : S_ISSOCK(mode) ? "s"
                                      : "-";
  const char* letters = "rwxrwxrwx";
  for (int bit = 0; bit < 9; ++bit) {
    // 0400 >> bit runs from the owner's read bit down to 0001, the others' execute bit. Mode 0660
    // has bits 0, 1, 3 and 4 set, giving "rw-rw----". Set-ID and sticky bits are not shown.
    text += (mode & (0400 >> bit)) ? letters[bit] : '-';
  }
  return text;
}

}  // namespace varn
