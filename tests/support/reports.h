// The stop and failure reports as the tests look for them, built from the
// program's own texts (devices/ending/error_messages.h), so that a test
// never spells the report out itself.
#ifndef VARN_TESTS_SUPPORT_REPORTS_H_
#define VARN_TESTS_SUPPORT_REPORTS_H_

#include <string>
#include <string_view>

namespace varn {

// The report of `text` up to its location: "STOP in module VARN     at
// address ".
std::string ReportLead(std::string_view text);

// A regular expression for the report of `text` with its location
// "XXXX:XXXX", the two groups captured.
std::string ReportLinePattern(std::string_view text);

// A regular expression for the whole report of `text` on a line of its
// own: a line end, the lead, the location "XXXX:XXXX" (its two groups
// captured), a line end.
std::string ReportPattern(std::string_view text);

}  // namespace varn

#endif  // VARN_TESTS_SUPPORT_REPORTS_H_
