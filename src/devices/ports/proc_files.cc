#include "devices/ports/proc_files.h"

#include <sys/sysmacros.h>

#include "devices/core/text_fields.h"

namespace varn {

std::string KernelLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::optional<dev_t> ParseStatTerminal(std::string_view text) {
  // "PID (COMM) STATE PPID PGRP SESSION TTY_NR ...": COMM may hold spaces
  // and parentheses, so the fields are counted from the last ')'.
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  // After it: STATE PPID PGRP SESSION TTY_NR.
  const std::vector<std::string_view> fields = Words(text.substr(close + 1));
  if (fields.size() < 5) return std::nullopt;
  for (std::size_t i = 1; i < 4; ++i) {
    if (!ParseNumber<long long>(fields[i])) return std::nullopt;
  }
  const std::optional<unsigned long long> terminal = ParseNumber<unsigned long long>(fields[4]);
  if (!terminal || *terminal == 0) return std::nullopt;
  // The kernel's encoding: the minor number's low byte, the major number,
  // then the rest of the minor number.
  const unsigned long long number = *terminal;
  return makedev((number >> 8) & 0xfff, (number & 0xff) | ((number >> 12) & 0xfff00));
}

std::vector<FileLock> ParseProcLocks(std::string_view text) {
  std::vector<FileLock> locks;
  for (std::string_view line : Lines(text)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; "1: -> FLOCK ..."
    // waits for the lock and does not hold it.
    const std::vector<std::string_view> fields = Words(line);
    if (fields.size() < 6) continue;
    const std::string_view type = fields[1];
    if (type != "FLOCK" && type != "POSIX" && type != "OFDLCK") continue;
    const std::optional<long long> pid = ParseNumber<long long>(fields[4]);
    if (!pid) continue;
    // MAJOR:MINOR:INODE, the device numbers in hexadecimal.
    const std::string_view place = fields[5];
    const std::size_t first = place.find(':');
    const std::size_t second = first == std::string_view::npos ? first : place.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::optional<unsigned> major_number = ParseNumber<unsigned>(place.substr(0, first), 16);
    const std::optional<unsigned> minor_number =
        ParseNumber<unsigned>(place.substr(first + 1, second - first - 1), 16);
    const std::optional<unsigned long long> inode =
        ParseNumber<unsigned long long>(place.substr(second + 1));
    if (!major_number || !minor_number || !inode) continue;
    locks.push_back({static_cast<pid_t>(*pid), makedev(*major_number, *minor_number),
                     static_cast<ino_t>(*inode)});
  }
  return locks;
}

}  // namespace varn
