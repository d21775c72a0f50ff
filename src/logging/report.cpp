/*
 * Folds the events of one session into figures per file name, a count per repeated name and capped
 * incident lists, then joins them with the final file list into a Report. Events go through add()
 * as they come; a build call at the end hands the collected state to build_from, where the final
 * list overrides the sizes and flags gathered on the way. The const build copies that state and
 * can be called again, while the rvalue ones move it out and reset the accumulator.
 */
#include "logging/report.h"

#include <algorithm>
#include <set>
#include <type_traits>
#include <utility>

namespace zelvan {
namespace {

// The subtraction is unsigned and would wrap, so getting more than expected counts as nothing
// missing: 100 expected and 60 got gives 40, 60 expected and 100 got gives 0.
uint64_t shortfall(uint64_t expected, uint64_t got) { return expected > got ? expected - got : 0; }

// Appends `entry` while the list is below the limit; counts it as not listed otherwise.
template <class List, class Entry>
void add_capped(List& list, Entry&& entry, Details& details, const char* list_name) {
  if (list.size() < kReportListLimit) {
    list.push_back(std::forward<Entry>(entry));
  } else {
    // The name has to be spelled as in kDetailLists of report_text.cpp, which looks the counts up
    // by it; under another spelling the count would never be written.
    ++details.not_listed[list_name];
  }
}

}  // namespace

// The branch is chosen at compile time by the event's type. A type without a branch does nothing
// here, so a new kind of event needs its own branch to reach the report.
void ReportAccumulator::add(const ExtractionEvent& event) {
  std::visit(
      [this](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, event::Started>) {
          pid_ = e.pid;
        } else if constexpr (std::is_same_v<E, event::SourceOpened>) {
          sources_.push_back({e.path, e.size, e.index});
        } else if constexpr (std::is_same_v<E, event::FileStarted>) {
          // A second start of a known name changes only the declared size; the other figures of
          // the earlier copy stand until a completion or the final list replaces them.
          auto [it, inserted] = files_.try_emplace(e.name);
          FileTally& file = it->second;
          file.declared_size = e.expected_size;
          if (inserted) {
            // Started and never completed: all of it missing until a completion says otherwise.
            file.final_size = 0;
            file.missing_bytes = e.expected_size;
            file.truncated = true;
          }
        } else if constexpr (std::is_same_v<E, event::FileCompleted>) {
          // The latest completion replaces the whole tally. The values follow FileTally's member
          // order (declared, final, missing, truncated), and three of them share a type, so a swap
          // would still compile. With 500 expected and 300 written, 200 are missing.
          files_[e.name] = {e.expected_size, e.size, shortfall(e.expected_size, e.size), e.truncated};
        } else if constexpr (std::is_same_v<E, event::HeaderRejected>) {
          add_capped(details_.rejected_headers, e, details_, "rejected_headers");
        } else if constexpr (std::is_same_v<E, event::SkippedRepeat>) {
          // A count per name, not an entry per repeat.
          if (auto it = skipped_counts_.find(e.name); it != skipped_counts_.end()) {
            ++it->second;
          } else if (skipped_counts_.size() < kReportListLimit) {
            skipped_counts_.emplace(e.name, 1);
          } else {
            ++details_.not_listed["skipped_repeats"];
          }
        } else if constexpr (std::is_same_v<E, event::Promoted>) {
          add_capped(details_.promotions, e, details_, "promotions");
        } else if constexpr (std::is_same_v<E, event::Resynced>) {
          add_capped(details_.resyncs,
                     ResyncEntry{e.dropped_name, e.kept_bytes, e.declared_bytes,
                                 shortfall(e.declared_bytes, e.kept_bytes)},
                     details_, "resyncs");
        } else if constexpr (std::is_same_v<E, event::FalsePositiveMagic>) {
          add_capped(details_.false_positives, e, details_, "false_positives");
        } else if constexpr (std::is_same_v<E, event::DamagedName>) {
          add_capped(details_.damaged_names, e, details_, "damaged_names");
        } else if constexpr (std::is_same_v<E, event::FileRepaired>) {
          add_capped(details_.repaired_files, e, details_, "repaired_files");
        } else if constexpr (std::is_same_v<E, event::NameClash>) {
          add_capped(details_.name_clashes, e, details_, "name_clashes");
        } else if constexpr (std::is_same_v<E, event::SourceChanged>) {
          add_capped(details_.changed_sources, e, details_, "changed_sources");
        } else if constexpr (std::is_same_v<E, event::SourceUnreadable>) {
          add_capped(details_.unreadable_sources, e, details_, "unreadable_sources");
        } else if constexpr (std::is_same_v<E, event::UnreadableRange>) {
          add_capped(details_.unreadable_ranges, e, details_, "unreadable_ranges");
        } else if constexpr (std::is_same_v<E, event::PidChanged>) {
          add_capped(details_.pid_changes, e, details_, "pid_changes");
        } else if constexpr (std::is_same_v<E, event::FileFailed>) {
          add_capped(details_.failed_files, e, details_, "failed_files");
        } else if constexpr (std::is_same_v<E, event::SourceSkipped>) {
          add_capped(details_.skipped_sources, e, details_, "skipped_sources");
        } else if constexpr (std::is_same_v<E, event::StateRefused>) {
          add_capped(details_.refused_states, e, details_, "refused_states");
        }
      },
      event);
}

Report ReportAccumulator::build(const event::Finished& finished, const SessionIdentity& identity) const& {
  return build_from(files_, details_, skipped_counts_, pid_, sources_, finished, identity);
}

Report ReportAccumulator::build(const event::Finished& finished, const SessionIdentity& identity) && {
  // The skipped counts are passed by reference, so the reset has to wait until build_from has
  // returned.
  Report report = build_from(std::move(files_), std::move(details_), skipped_counts_, pid_,
                             std::move(sources_), finished, identity);
  *this = ReportAccumulator();
  return report;
}

Report ReportAccumulator::build_without_on_disk(const event::Finished& finished,
                                                const SessionIdentity& identity) && {
  Report report = build_from(std::move(files_), std::move(details_), skipped_counts_, pid_,
                             std::move(sources_), finished, identity, false);
  *this = ReportAccumulator();
  return report;
}

Report ReportAccumulator::build_from(std::map<std::string, FileTally> files, Details details,
                                     const std::map<std::string, uint64_t>& skipped_counts, uint16_t pid,
                                     std::vector<SourceEntry> sources, const event::Finished& finished,
                                     const SessionIdentity& identity, bool with_on_disk) {
  // std::map orders by the names' bytes, which is the order the report lists them in.
  details.skipped_repeats.reserve(skipped_counts.size());
  // No cap is needed here, as add() stops taking new names at the limit.
  for (const auto& [name, count] : skipped_counts) details.skipped_repeats.push_back({name, count});
  std::set<std::string> repaired_by_event;
  for (const RepairedFileEntry& e : details.repaired_files) repaired_by_event.insert(e.name);
  uint64_t truncated_count = 0;
  for (const ExtractedFile& f : finished.files) {
    if (f.truncated) ++truncated_count;
    auto it = files.find(f.name);
    // The final list has the last word on size and truncation. The larger of the two missing
    // figures is taken, not their sum, as both may describe the same bytes: 1000 declared, size
    // 1000 and 200 in holes gives 200; 1000 declared, size 700 and no holes gives 300.
    if (it != files.end()) {
      it->second.final_size = f.size;
      it->second.truncated = f.truncated;
      // An assembled file keeps its full length with holes in it, so its size alone hides what
      // is missing; the final list counts the holes.
      it->second.missing_bytes = std::max(shortfall(it->second.declared_size, f.size), f.missing_bytes);
    } else {
      // No event gave this file a declared size, so its final size stands in for it.
      files.emplace(f.name, FileTally{f.size, f.size, f.missing_bytes, f.truncated});
    }
    // A file already listed from its own event keeps that entry, which has the number of copies,
    // and gets no second one.
    if (f.repaired && !repaired_by_event.contains(f.name)) {
      add_capped(details.repaired_files, RepairedFileEntry{f.name, f.size, 0}, details, "repaired_files");
    }
    if (f.missing_range_count > 0) {
      add_capped(details.missing_ranges,
                 MissingRangesEntry{f.name, f.missing_bytes, f.missing_range_count, f.first_missing_ranges},
                 details, "missing_ranges");
    }
  }

  Report report;
  report.session_id = identity.session_id;
  report.app_version = std::string(kAppVersion);
  report.started_unix_ms = identity.started_unix_ms;
  report.elapsed_ms = finished.elapsed_ms;
  report.output_dir = identity.output_dir;
  report.pid = pid;
  report.sources = std::move(sources);
  Totals& t = report.totals;
  t.total_bytes_read = finished.total_bytes_read;
  t.counters = finished.counters;
  t.end_state = finished.end_state;
  t.stop_message = finished.stop_message;
  // This counts the final list alone. report.files can be longer, because a name known only from
  // events keeps its tally there.
  t.file_count = finished.files.size();
  t.truncated_count = truncated_count;
  report.files.reserve(files.size());
  while (!files.empty()) {
    // Node by node, so that the map and the list never both hold every entry.
    auto node = files.extract(files.begin());
    const FileTally& f = node.mapped();
    // A node taken out of the map gives its key as non-const, so the name can be moved instead of
    // copied. Taking the first node each time keeps the names ascending.
    report.files.push_back(
        {std::move(node.key()), f.declared_size, f.final_size, f.truncated, f.missing_bytes});
  }
  if (with_on_disk) report.on_disk = finished.folder_files;
  report.details = std::move(details);
  return report;
}

}  // namespace zelvan
