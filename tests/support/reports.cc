/*
 * Builds the regular expressions from the program's own report text, escaped so that it matches
 * literally, around an unescaped pattern for the location.
 */
#include "reports.h"

#include <string_view>

#include "devices/ending/error_messages.h"

namespace varn {
namespace {

std::string RegexEscaped(std::string_view text) {
  constexpr std::string_view kSpecial = "\\^$.|?*+()[]{}";
  std::string escaped;
  for (char c : text) {
    if (kSpecial.find(c) != std::string_view::npos) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

constexpr char kLocation[] = "([0-9A-F]{4}):([0-9A-F]{4})";

}  // namespace

std::string ReportLead(std::string_view text) { return ReportText(text, ""); }

std::string ReportLinePattern(std::string_view text) {
  return RegexEscaped(ReportLead(text)) + kLocation;
}

std::string ReportPattern(std::string_view text) {
  // The report with no location, split where the location goes.
  const std::string report = FailureReport(text, "");
  // The cut falls right after the lead, which must occur in the report word for word. Each side is
  // escaped on its own so that kLocation stays a live pattern.
  const std::size_t location = report.find(ReportLead(text)) + ReportLead(text).size();
  return RegexEscaped(report.substr(0, location)) + kLocation +
         RegexEscaped(report.substr(location));
}

}  // namespace varn
