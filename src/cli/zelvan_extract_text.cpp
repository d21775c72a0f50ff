/*
 * Turns byte counts, durations and extraction events into text for a terminal, returned as strings
 * for the caller to print. Small formatters handle single values, and the progress line and the
 * summary are assembled from them. The summary first settles which list and which counts to use,
 * since the notes can override sizes taken from the final event. It then appends its lines in a
 * fixed order, leaving out those for special conditions that did not occur.
 */
#include "zelvan_extract_text.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <vector>

namespace zelvan::cli {
namespace {

// The arguments go through C varargs unchecked, so their types must match the format exactly; the
// uint64_t callers use PRIu64 for this reason.
template <class... Args>
std::string printf_text(const char* format, Args... args) {
  char buffer[128];
  const int n = std::snprintf(buffer, sizeof buffer, format, args...);
  // snprintf returns the length the full text would have had, not what it stored. The clamp keeps
  // the string inside the buffer: a 200-character result comes back as its first 127. An encoding
  // error gives an empty string.
  return n < 0 ? std::string()
               : std::string(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1));
}

std::string plural(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string format_bytes(uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  static constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  // The first division has already reached kB, which is why the unit index starts at 0. For
  // example, 999,950 bytes become 999.95 kB, pass the threshold and print as "1.0 MB". The largest
  // uint64_t is about 18.4 EB, so the table covers the whole range.
  double value = static_cast<double>(bytes) / 1000.0;
  size_t unit = 0;
  // 999.95 and up would print as "1000.0"; move to the next unit instead.
  while (value >= 999.95 && unit + 1 < std::size(kUnits)) {
    value /= 1000.0;
    ++unit;
  }
  return printf_text("%.1f %s", value, kUnits[unit]);
}

std::string format_duration(uint64_t ms) {
  if (ms < 1000) return std::to_string(ms) + " ms";
  if (ms < 60'000) {
    // Tenths rounded down, so 59 999 ms stays below a minute.
    return printf_text("%" PRIu64 ".%" PRIu64 " s", ms / 1000, (ms % 1000) / 100);
  }
  // From here on fractions of a second are dropped: 125,999 ms gives 125 seconds, shown as "2 min
  // 05 s". From one hour the seconds go too, and hours are not split into days, so 90,000 seconds
  // read "25 h 00 min".
  const uint64_t seconds = ms / 1000;
  if (seconds < 3600) return printf_text("%" PRIu64 " min %02" PRIu64 " s", seconds / 60, seconds % 60);
  return printf_text("%" PRIu64 " h %02" PRIu64 " min", seconds / 3600, (seconds % 3600) / 60);
}

std::string format_progress_line(const event::Progress& p, const std::string& current_file) {
  // The percentage is padded to five characters, so the columns after it do not shift between 9.9%
  // and 100.0%.
  std::string line = printf_text("%5.1f%%", p.percent) + "  " + format_bytes(p.bytes_read) + " of " +
                     format_bytes(p.total_bytes) + "  " + printf_text("%.1f MB/s", p.mbps);
  if (!current_file.empty()) line += "  " + current_file;
  return line;
}

std::string format_summary(const event::Finished& f, const std::string& report_path, bool verbose,
                           const RecordingNotes& notes) {
  const RunCounters& c = f.counters;
  // The incomplete files as the folder holds them: a file this run left incomplete may be
  // complete on disk from an earlier run, and one this run never saw may still lack bytes.
  struct Incomplete {
    // Points into the lists of the event passed in, which outlives this local vector, so no name
    // is copied.
    const std::string* name;
    uint64_t missing_bytes;
  };
  std::vector<Incomplete> incomplete;
  // The count from the notes wins because the list in the event may have been shortened. Zero
  // means there is no folder list to go by, and the run's own files are used instead.
  const uint64_t folder_count = notes.folder_file_count.value_or(f.folder_files.size());
  if (folder_count == 0) {
    for (const auto& file : f.files) {
      if (file.truncated) incomplete.push_back({&file.name, file.missing_bytes});
    }
  } else {
    for (const auto& file : f.folder_files) {
      if (file.state == OnDisk::incomplete) incomplete.push_back({&file.name, file.missing_bytes});
    }
  }
  // Counted apart from the vector above, which may describe the whole folder, because the "Files"
  // line speaks of this run alone.
  uint64_t this_run_incomplete = 0;
  for (const auto& file : f.files) this_run_incomplete += file.truncated ? 1 : 0;
  const bool cancelled = f.end_state == "cancelled";
  const uint64_t file_count = notes.file_count.value_or(f.files.size());
  // Without a folder list the vector may hold only the first incomplete files, so the total from
  // the notes is preferred. With one, the vector already holds every incomplete file.
  const uint64_t incomplete_count =
      folder_count == 0 ? notes.incomplete_count.value_or(incomplete.size()) : incomplete.size();
  const bool stopped = f.end_state == "output-failed";
  std::string text;
  // The order of these cases matters: a failed output folder is reported first, even when no file
  // was found, and the two messages for an empty result leave cancelled runs to their own case.
  if (stopped) {
    text += "Extraction stopped: the output folder failed.\n";
    text += "  Stopped:     " + f.stop_message + "\n";
    text +=
        "  Kept:        the files listed complete are in the output folder; a later run into the same "
        "folder keeps them and adds the rest\n";
  } else if (file_count == 0 && !cancelled && f.counters.skipped_recordings > 0 && f.total_bytes_read == 0) {
    // Reached only if recordings were skipped and not one byte was read. Had anything been read
    // without finding a file, the next case would apply.
    text += std::string(kAllReadText) + "\n";
  } else if (file_count == 0 && !cancelled) {
    text += std::string(kNoRecordsText) + "\n";
  } else if (cancelled) {
    text += "Extraction cancelled.\n";
  } else if (f.end_state == "clean") {
    text += "Extraction finished.\n";
  } else {
    // The recording stopped inside a record: the rest of that file was never recorded.
    text += "Extraction finished; the recording ended in the middle of a file.\n";
  }
  text += "  Files:       " + plural(file_count, "file", "files") + ", " +
          std::to_string(notes.incomplete_count.value_or(this_run_incomplete)) + " incomplete, " +
          std::to_string(c.repaired_files) + " repaired\n";
  if (folder_count > 0) {
    uint64_t newer = 0;
    for (const auto& file : f.folder_files) newer += file.state == OnDisk::complete_newer_under_way ? 1 : 0;
    // A shortened folder list holds only incomplete files, so the loop would count none here; the
    // number from the notes replaces it.
    newer = notes.folder_newer_count.value_or(newer);
    text += "  In folder:   " + plural(folder_count, "file", "files") + ", " +
            std::to_string(incomplete.size()) + " incomplete";
    if (newer > 0) text += ", " + std::to_string(newer) + " with a newer version under way";
    text += "\n";
  }
  if (c.completed_earlier > 0) {
    text += "  Earlier:     " + std::to_string(c.completed_earlier) + " completed from earlier recordings\n";
  }
  if (c.skipped_recordings > 0) {
    text += "  Skipped:     " + plural(c.skipped_recordings, "recording", "recordings") +
            " an earlier run read to the end (--reread reads them again)\n";
  }
  text += "  Time:        " + format_duration(f.elapsed_ms) + "\n";
  text += "  Data read:   " + format_bytes(f.total_bytes_read) + "\n";
  if (verbose) {
    text += "  Packets:     " + std::to_string(c.total_packets) + ", " +
            std::to_string(c.matched_pid_packets) + " of the data stream (end state " + f.end_state + ")\n";
    text += "  Recovery:    " + plural(c.resync_count, "resync", "resyncs") + ", " +
            plural(c.false_positive_magics, "false magic", "false magics") + ", " +
            plural(c.rejected_headers, "rejected header", "rejected headers") + ", " +
            plural(c.damaged_names, "damaged name", "damaged names") + ",\n";
    text += "               " + plural(c.skipped_repeats, "skipped repeat", "skipped repeats") + ", " +
            plural(c.promotions, "promotion", "promotions") + ", " +
            plural(c.cc_discontinuities, "continuity break", "continuity breaks") + ", " +
            plural(c.duplicate_packets_skipped, "duplicate packet", "duplicate packets") + "\n";
  }
  if (!incomplete.empty()) {
    const size_t named = std::min(incomplete.size(), kNamedIncompleteFiles);
    for (size_t k = 0; k < named; ++k) {
      const Incomplete& file = incomplete[k];
      text += k == 0 ? "  Incomplete:  " : "               ";
      text += *file.name;
      // An unknown or zero amount prints the name alone rather than "0 B missing".
      if (file.missing_bytes > 0) text += " (" + format_bytes(file.missing_bytes) + " missing)";
      text += "\n";
    }
    // The comparison also keeps the unsigned subtraction from wrapping. With 250 incomplete files
    // and ten named, this adds "and 240 more".
    if (incomplete_count > named) {
      text += "               and " + std::to_string(incomplete_count - named) + " more\n";
    }
    text += "  " + std::string(kIncompleteAdvice) + "\n";
  }
  if (c.name_clashes > 0) {
    text += "  Renamed:     " + plural(c.name_clashes, "file", "files") +
            " whose name clashed with a file or folder (see the report)\n";
  }
  if (c.failed_files > 0) {
    text += "  Not written: " + plural(c.failed_files, "file", "files") +
            " that the output folder's file system refused (see the report); the others were written\n";
  }
  for (const event::SourceUnreadable& s : notes.unreadable_sources) {
    text += "  Unreadable:  " + s.path + " could not be opened (" + s.message + "); the others were read\n";
  }
  if (c.unreadable_ranges > 0) {
    text += "  Unreadable:  the recordings have unreadable areas: " + format_bytes(c.unreadable_bytes) +
            " could not be read in " + plural(c.unreadable_ranges, "place", "places") +
            " and were skipped (see the report); the stick may be failing\n";
  }
  for (const event::SourceChanged& s : notes.changed_sources) {
    // Reading past the size seen at opening counts as growth too, whatever the size at the end.
    // Other differences, such as a file that shrank, are worded as "changed".
    const bool grew = s.size_at_end > s.size || s.bytes_read > s.size;
    text += "  Warning:     " + s.path + (grew ? " grew" : " changed") + " while it was read (" +
            format_bytes(s.size) + " when opened, " + format_bytes(s.bytes_read) + " read)\n";
    text += "               " + std::string(kChangedAdvice) + "\n";
  }
  for (const event::PidChanged& p : notes.pid_changes) {
    text += "  Data moved:  the broadcast moved its data from PID " + std::to_string(p.from) + " to PID " +
            std::to_string(p.to) + "; the run followed it\n";
  }
  if (!report_path.empty()) text += "  Report:      " + report_path + "\n";
  return text;
}

}  // namespace zelvan::cli
