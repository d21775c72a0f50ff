/*
 * Collects the matching entries of one directory with their modification times, sorts them newest
 * first and removes those from position `keep` on. The listing ends before the first removal, so
 * deleting never disturbs the iterator. A listing cut short by an error is still pruned, since
 * whatever falls past `keep` has at least that many logs ranked ahead of it.
 */
#include "logging/log_pruning.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/utf8_text.h"
#include "logging/report.h"

namespace zelvan {
namespace {

struct Candidate {
  std::filesystem::path path;
  std::filesystem::file_time_type modified;
};

bool is_session_log_name(const std::string& name) {
  constexpr std::string_view kExtension = ".jsonl";
  constexpr std::string_view kPrefix = "session-";
  if (!is_valid_utf8(name) || name.size() <= kExtension.size()) return false;
  const std::string_view view(name);
  if (!view.ends_with(kExtension)) return false;
  return view.substr(0, view.size() - kExtension.size()).starts_with(kPrefix);
}

}  // namespace

void prune_session_logs(const std::filesystem::path& log_dir, size_t keep) {
  std::error_code ec;
  std::filesystem::directory_iterator it(log_dir, ec);
  if (ec) return;
  std::vector<Candidate> candidates;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::filesystem::path& path = it->path();
    if (!is_session_log_name(path.filename().string())) continue;
    std::error_code time_error;
    const auto modified = std::filesystem::last_write_time(path, time_error);
    // Without a time the entry cannot be ranked, so it neither counts towards `keep` nor gets
    // deleted.
    if (time_error) continue;
    candidates.push_back({path, modified});
  }
  if (candidates.size() <= keep) return;
  // Newest first; equal times fall back to the name, so that the order does not depend on the
  // directory listing.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.modified != b.modified) return a.modified > b.modified;
    return a.path.filename() > b.path.filename();
  });
  // With 32 logs and a `keep` of 30, positions 30 and 31 go; "session-17.jsonl" takes
  // "session-17.report.json" with it.
  for (size_t k = keep; k < candidates.size(); ++k) {
    const std::filesystem::path& log = candidates[k].path;
    std::filesystem::remove(log, ec);
    std::filesystem::remove(log.parent_path() / session_report_name(log.stem().string()), ec);
  }
}

}  // namespace zelvan
