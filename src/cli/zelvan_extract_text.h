// What zelvan-extract shows a person: byte counts, durations, the live progress line and the
// closing summary. Pure functions of their inputs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "extractor/extraction_event.h"

namespace zelvan::cli {

// Decimal units, like the speed: "999 B", "1.5 kB", "2.0 GB".
std::string format_bytes(uint64_t bytes);

// "850 ms", "3.4 s", "2 min 05 s", "1 h 02 min".
std::string format_duration(uint64_t milliseconds);

// One line without line ending: " 42.5%  850.0 MB of 2.0 GB  95.2 MB/s  photo.jpg".
// `current_file` may be empty.
std::string format_progress_line(const event::Progress& progress, const std::string& current_file);

// The closing summary, several lines each ending in a line feed. `report_path` may be empty when
// no report was announced. Each recording in `changed_sources` gets a warning line.
std::string format_summary(const event::Finished& finished, const std::string& report_path,
                           const std::vector<event::SourceChanged>& changed_sources = {});

}  // namespace zelvan::cli
