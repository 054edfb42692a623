/*
 * Cuts the time off the front of each line of a send log, so that tests can compare the rest. One
 * reader is strict and fails the test on a malformed line; the other accepts a log still being
 * written and trims the lines around the messages.
 */
#include "log_reading.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace varn {

std::string Untimed(const std::string& log) {
  static const std::regex kTimed(
      "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d (.*)$");
  std::string untimed;
  std::size_t start = 0;
  for (std::size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = log.substr(start, end - start);
    std::smatch match;
    if (!std::regex_match(line, match, kTimed)) {
      ADD_FAILURE() << "a line without its time: " << line;
      continue;
    }
    untimed += match[1].str() + "\n";
  }
  // After the loop `start` is one past the last line end, so it equals the size only when nothing
  // follows.
  EXPECT_EQ(start, log.size()) << "the log ends inside a line";
  return untimed;
}

std::vector<std::string> LogBody(const std::string& log, bool with_end) {
  // Read while the program may still write it, so not held to Untimed's
  // checks: each line is taken from after its time.
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    // Without a space, find gives npos and npos + 1 wraps to 0: the line is kept whole.
    lines.push_back(line.substr(line.find(' ') + 1));
  }
  while (!lines.empty() &&
         (lines.front().starts_with("start ") || lines.front().starts_with("open ") ||
          lines.front().starts_with("note "))) {
    lines.erase(lines.begin());
  }
  if (!with_end && !lines.empty() && lines.back().starts_with("exit ")) lines.pop_back();
  return lines;
}

}  // namespace varn
