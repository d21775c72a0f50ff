// The report's text form: two-space pretty JSON, members in the report's order, "[]" for an empty
// list, UTF-8 written as is with only what JSON requires escaped, and no newline at the end.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "logging/report.h"

namespace zelvan {

[[nodiscard]] Result<std::string> report_text(const Report& report);

// The same text handed to `out` in pieces (the file list one entry at a time), so that a report
// of tens of thousands of files never stands whole in memory. False when the report could not be
// serialised (nothing handed over) or `out` refused a piece.
using TextOut = std::function<bool(std::string_view piece)>;
[[nodiscard]] bool write_report_text(const Report& report, const TextOut& out);

// The compact JSON payload of "diagnostic-report-ready": {"sessionId":..,"reportPath":..,"logDir":..}.
std::string to_json(const DiagnosticReportReady& ready);

}  // namespace zelvan
