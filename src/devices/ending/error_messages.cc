/*
 * Holds the table of error texts and builds the report strings from it. ErrorText picks the text
 * and FormatFailureLocation the address; ReportText joins the two into one line, and FailureReport
 * puts line ends around that line.
 */
#include "devices/ending/error_messages.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "devices/core/console.h"

namespace varn {

// The row for 255 has to stay last, because ErrorText falls back on the last row, whatever its
// number.
const ErrorMessage ErrorMessageTable[] = {
    {2, "Syntax error"},
    {3, "RETURN without GOSUB"},
    {4, "Out of DATA"},
    {5, "Illegal function call"},
    {6, "Overflow"},
    {7, "Out of memory"},
    {9, "Subscript out of range"},
    {10, "Duplicate definition"},
    {11, "Division by zero"},
    {13, "Type mismatch"},
    {14, "Out of string space"},
    {16, "String formula too complex"},
    {19, "No RESUME"},
    {20, "RESUME without error"},
    {24, "Device timeout"},
    {25, "Device fault"},
    {27, "Out of paper"},
    {40, "Variable required"},
    {50, "FIELD overflow"},
    {51, "Internal error"},
    {52, "Bad file name or number"},
    {53, "File not found"},
    {54, "Bad file mode"},
    {55, "File already open"},
    {56, "FIELD statement active"},
    {57, "Device I/O error"},
    {58, "File already exists"},
    {59, "Bad record length"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {63, "Bad record number"},
    {64, "Bad file name"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {69, "Communication-buffer overflow"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {72, "Disk-media error"},
    {73, "Feature unavailable"},
    {74, "Rename across disks"},
    {75, "Path/File access error"},
    {76, "Path not found"},
    {80, "Feature removed"},
    {255, "Unprintable error"},
};
// Counted here, where the array's bound is known; the header declares the array without one.
const std::size_t kErrorMessageCount = std::size(ErrorMessageTable);

std::string_view ErrorText(int number) {
  const ErrorMessage* end = ErrorMessageTable + kErrorMessageCount;
  const ErrorMessage* row = std::find_if(
      ErrorMessageTable, end, [number](const ErrorMessage& m) { return m.number == number; });
  // The search stops at end when no row matches: 8 has no row, so it gets end[-1], "Unprintable
  // error".
  return row == end ? end[-1].text : row->text;
}

std::string FormatFailureLocation(std::uint16_t code_area, std::uint16_t call_site) {
  // Four digits, a colon, four digits and the closing NUL make exactly 10; a 16-bit value never
  // needs a fifth digit. 0x1 and 0x2A4 give "0001:02A4".
  char buffer[10];
  std::snprintf(buffer, sizeof buffer, "%04X:%04X", code_area, call_site);
  return buffer;
}

std::string ReportText(std::string_view text, std::string_view location) {
  // The module name is an 8-byte field: "VARN" and four blanks.
  std::string report;
  report.append(text);
  report.append(" in ");
  report.append("module ");
  report.append("VARN    ");
  // The leading blank comes on top of the four that pad the name, so five stand before "at".
  report.append(" at address ");
  report.append(location);
  return report;
}

std::string FailureReport(std::string_view text, std::string_view location) {
  std::string report;
  report.append(kLineEnd);
  // The line ends are added here and not in ReportText, whose result also goes to the end watcher
  // as a single line.
  report.append(ReportText(text, location));
  report.append(kLineEnd);
  return report;
}

}  // namespace varn
