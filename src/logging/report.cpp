#include "logging/report.h"

#include <algorithm>
#include <set>
#include <type_traits>

namespace zelvan {
namespace {

uint64_t shortfall(uint64_t expected, uint64_t got) { return expected > got ? expected - got : 0; }

}  // namespace

void ReportAccumulator::add(const ExtractionEvent& event) {
  std::visit(
      [this](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, event::Started>) {
          pid_ = e.pid;
        } else if constexpr (std::is_same_v<E, event::SourceOpened>) {
          sources_.push_back({e.path, e.size, e.index});
        } else if constexpr (std::is_same_v<E, event::FileStarted>) {
          auto [it, inserted] = files_.try_emplace(e.name);
          FileSummary& file = it->second;
          file.declared_size = e.expected_size;
          if (inserted) {
            // Started and never completed: all of it missing until a completion says otherwise.
            file.name = e.name;
            file.final_size = 0;
            file.missing_bytes = e.expected_size;
            file.truncated = true;
          }
        } else if constexpr (std::is_same_v<E, event::FileCompleted>) {
          files_[e.name] = {e.name, e.expected_size, e.size, e.truncated, shortfall(e.expected_size, e.size)};
        } else if constexpr (std::is_same_v<E, event::HeaderRejected>) {
          details_.rejected_headers.push_back(e);
        } else if constexpr (std::is_same_v<E, event::SkippedRepeat>) {
          details_.skipped_repeats.push_back(e.name);
        } else if constexpr (std::is_same_v<E, event::Promoted>) {
          details_.promotions.push_back(e);
        } else if constexpr (std::is_same_v<E, event::Resynced>) {
          details_.resyncs.push_back(
              {e.dropped_name, e.kept_bytes, e.declared_bytes, shortfall(e.declared_bytes, e.kept_bytes)});
        } else if constexpr (std::is_same_v<E, event::FalsePositiveMagic>) {
          details_.false_positives.push_back(e);
        } else if constexpr (std::is_same_v<E, event::DamagedName>) {
          details_.damaged_names.push_back(e);
        } else if constexpr (std::is_same_v<E, event::FileRepaired>) {
          details_.repaired_files.push_back(e);
        } else if constexpr (std::is_same_v<E, event::NameClash>) {
          details_.name_clashes.push_back(e);
        } else if constexpr (std::is_same_v<E, event::SourceChanged>) {
          details_.changed_sources.push_back(e);
        } else if constexpr (std::is_same_v<E, event::SourceSkipped>) {
          details_.skipped_sources.push_back(e);
        } else if constexpr (std::is_same_v<E, event::StateRefused>) {
          details_.refused_states.push_back(e);
        }
      },
      event);
}

Report ReportAccumulator::build(const event::Finished& finished, const SessionIdentity& identity) const {
  // std::map orders by the names' bytes, which is the order the report lists them in.
  std::map<std::string, FileSummary> files = files_;
  Details details = details_;
  std::set<std::string> repaired_by_event;
  for (const RepairedFileEntry& e : details.repaired_files) repaired_by_event.insert(e.name);
  uint64_t truncated_count = 0;
  for (const ExtractedFile& f : finished.files) {
    if (f.truncated) ++truncated_count;
    auto it = files.find(f.name);
    if (it != files.end()) {
      it->second.final_size = f.size;
      it->second.truncated = f.truncated;
      // An assembled file keeps its full length with holes in it, so its size alone hides what
      // is missing; the final list counts the holes.
      it->second.missing_bytes = std::max(shortfall(it->second.declared_size, f.size), f.missing_bytes);
    } else {
      files.emplace(f.name, FileSummary{f.name, f.size, f.size, f.truncated, f.missing_bytes});
    }
    if (f.repaired && !repaired_by_event.contains(f.name)) details.repaired_files.push_back({f.name, f.size, 0});
    if (f.missing_range_count > 0) {
      details.missing_ranges.push_back({f.name, f.missing_bytes, f.missing_range_count, f.first_missing_ranges});
    }
  }

  Report report;
  report.session_id = identity.session_id;
  report.app_version = std::string(kAppVersion);
  report.started_unix_ms = identity.started_unix_ms;
  report.elapsed_ms = finished.elapsed_ms;
  report.output_dir = identity.output_dir;
  report.pid = pid_;
  report.sources = sources_;
  Totals& t = report.totals;
  t.total_bytes_read = finished.total_bytes_read;
  t.counters = finished.counters;
  t.end_state = finished.end_state;
  t.file_count = finished.files.size();
  t.truncated_count = truncated_count;
  report.files.reserve(files.size());
  for (auto& [name, summary] : files) report.files.push_back(std::move(summary));
  report.on_disk = finished.folder_files;
  report.details = std::move(details);
  return report;
}

}  // namespace zelvan
