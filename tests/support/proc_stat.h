// The fields of /proc/PID/stat the tests, the benchmarks and the VM's guest
// helper read: the state, the parent and the CPU time. Header only and
// needing nothing but the standard library, so that the static guest
// helper (tests/vm/guest) includes it too.
#ifndef VARN_TESTS_SUPPORT_PROC_STAT_H_
#define VARN_TESTS_SUPPORT_PROC_STAT_H_

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace varn {

struct ProcStat {
  std::string name;    // the command name, without its parentheses
  char state = '?';    // R, S, D, T, Z, X, ...
  long parent = 0;     // the parent's pid
  long cpu_ticks = 0;  // user + system time, in clock ticks
};

// "PID (NAME) STATE PPID PGRP SESSION TTY TPGID FLAGS MINFLT CMINFLT MAJFLT
// CMAJFLT UTIME STIME ...": NAME may hold spaces and parentheses, so the
// fields are counted from the last ')'.
inline std::optional<ProcStat> ParseProcStat(std::string_view text) {
  const std::size_t open = text.find('(');
  const std::size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  ProcStat stat;
  stat.name = std::string(text.substr(open + 1, close - open - 1));
  const std::string rest(text.substr(close + 1));
  long utime = 0, stime = 0;
  if (std::sscanf(rest.c_str(), " %c %ld %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &stat.state,
                  &stat.parent, &utime, &stime) != 4) {
    return std::nullopt;
  }
  stat.cpu_ticks = utime + stime;
  return stat;
}

}  // namespace varn

#endif  // VARN_TESTS_SUPPORT_PROC_STAT_H_
