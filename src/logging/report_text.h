// The report's text form: two-space pretty JSON, members in the report's order, "[]" for an empty
// list, UTF-8 written as is with only what JSON requires escaped, and no newline at the end.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "logging/report.h"

namespace zelvan {

[[nodiscard]] Result<std::string> report_text(const Report& report);

// The same text handed to `out` in pieces (the file list one entry at a time), so that a report
// of tens of thousands of files never stands whole in memory. False when the report could not be
// serialised (nothing handed over) or `out` refused a piece.
using TextOut = std::function<bool(std::string_view piece)>;
[[nodiscard]] bool write_report_text(const Report& report, const TextOut& out);
// The same with `on_disk` in place of the report's own list, which is then left out (the final
// list of a finished event need not be copied into the report to be written).
[[nodiscard]] bool write_report_text(const Report& report, std::span<const FolderFile> on_disk,
                                     const TextOut& out);
// The other way, for those who read a report back (the share marks the files it calls
// truncated): the `files` of a report text, with the members report_text writes for each. An
// entry without a text `name` is left out; a missing member keeps its default. An error when the
// text is no JSON object or has no `files` list.
[[nodiscard]] Result<std::vector<FileSummary>> report_files_from_text(std::string_view text);

// The compact JSON payload of "diagnostic-report-ready": {"sessionId":..,"reportPath":..,"logDir":..}.
std::string to_json(const DiagnosticReportReady& ready);

}  // namespace zelvan
