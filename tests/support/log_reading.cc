#include "log_reading.h"

#include <sstream>

namespace varn {

std::vector<std::string> Untimed(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line.substr(line.find(' ') + 1));
  }
  return lines;
}

std::vector<std::string> LogBody(const std::string& log, bool with_end) {
  std::vector<std::string> lines = Untimed(log);
  while (!lines.empty() &&
         (lines.front().starts_with("start ") || lines.front().starts_with("open ") ||
          lines.front().starts_with("note "))) {
    lines.erase(lines.begin());
  }
  if (!with_end && !lines.empty() && lines.back().starts_with("exit ")) lines.pop_back();
  return lines;
}

}  // namespace varn
