// The report's text form: two-space pretty JSON, members in the report's order, "[]" for an empty
// list, UTF-8 written as is with only what JSON requires escaped, and no newline at the end.
#pragma once

#include <string>

#include "common/result.h"
#include "logging/report.h"

namespace zelvan {

[[nodiscard]] Result<std::string> report_text(const Report& report);

// The compact JSON payload of "diagnostic-report-ready": {"sessionId":..,"reportPath":..,"logDir":..}.
std::string to_json(const DiagnosticReportReady& ready);

}  // namespace zelvan
