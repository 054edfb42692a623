// The send log as the tests read it back: its lines without their times,
// and the lines a run's messages made.
#ifndef VARN_TESTS_SUPPORT_LOG_READING_H_
#define VARN_TESTS_SUPPORT_LOG_READING_H_

#include <string>
#include <vector>

namespace varn {

// The lines of `log` without their times, each ended with a line end.
// Every line must have its time and end with a line end: a failure of the
// test where one does not.
std::string Untimed(const std::string& log);

// The untimed lines from the first message on: the start line and how the
// port was taken left out and, unless `with_end`, the exit line.
std::vector<std::string> LogBody(const std::string& log, bool with_end = false);

}  // namespace varn

#endif  // VARN_TESTS_SUPPORT_LOG_READING_H_
