// Helpers shared by the record parser and output store tests: files below a folder, events as JSON
// lines (readable when an expectation fails), and a parser fed in runs.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "extractor/extraction_event.h"
#include "extractor/output_fs.h"
#include "extractor/record_parser.h"

namespace zelvan::test {

// Every regular file below `root`, relative, sorted ("a/b.txt").
inline std::vector<std::string> files_below(const std::filesystem::path& root) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) names.push_back(entry.path().lexically_relative(root).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline std::vector<std::string> as_json(const std::vector<ExtractionEvent>& events) {
  std::vector<std::string> lines;
  for (const auto& e : events) lines.push_back(to_json(e));
  return lines;
}

inline std::span<const uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Real writes, but no fsync: for tests that parse the same stream hundreds of times and do not
// look at durability.
inline const OutputFs& fs_without_sync() {
  struct WithoutSync final : RealOutputFs {
    int fsync_once(int) const override { return 0; }
  };
  static const WithoutSync fs;
  return fs;
}

struct ParseRun {
  std::vector<std::string> events;  // JSON lines
  ParseOutcome outcome;
};

// Feeds `stream` to a fresh parser in runs of `run_size` bytes (the last one shorter), then
// finishes it.
inline ParseRun parse_stream(const std::filesystem::path& output_dir, std::string_view stream,
                             size_t run_size = std::string_view::npos,
                             const OutputFs& fs = real_output_fs()) {
  RecordParser parser(output_dir, CopyRule::single_copy, fs);
  std::vector<ExtractionEvent> events;
  for (size_t pos = 0; pos < stream.size(); pos += run_size) {
    parser.feed(as_bytes(stream.substr(pos, run_size)), events);
  }
  ParseRun run{as_json(events), parser.finish()};
  return run;
}

}  // namespace zelvan::test
