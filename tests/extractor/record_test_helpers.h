// Helpers shared by the output store tests: files below a folder, events as JSON lines (readable
// when an expectation fails), and a single-copy store fed records by a parser, as the session
// feeds it, in runs.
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
#include "extractor/output_store.h"
#include "extractor/record_parser.h"
#include "extractor/record_store.h"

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

// An OutputStore and the parser that feeds it records, wired as the session wires them.
class StoreParser {
 public:
  explicit StoreParser(const std::filesystem::path& output_dir, const OutputFs& fs = real_output_fs())
      : store_(output_dir, fs), feed_(store_), parser_(feed_, LossRule::read_across) {}

  void feed(std::span<const uint8_t> bytes, std::vector<ExtractionEvent>& events) {
    parser_.feed(bytes, events);
  }
  bool in_record() const { return parser_.in_record(); }
  // The stream lost data while this record was read (between records nothing is damaged).
  void mark_damaged() {
    if (parser_.in_record()) store_.mark_damaged();
  }
  bool has_pending_error() const { return store_.has_pending_error(); }
  // The store's outcome, with the parser's counters added.
  ParseOutcome finish() {
    const ParserEnd end = parser_.finish();
    ParseOutcome outcome = finish_store(store_);
    outcome.counters += end.counters;
    return outcome;
  }

 private:
  OutputStore store_;
  StoreFeed feed_;
  RecordParser parser_;
};

struct ParseRun {
  std::vector<std::string> events;  // JSON lines
  ParseOutcome outcome;
};

// Feeds `stream` to a fresh single-copy store through its parser in runs of `run_size` bytes (the
// last one shorter), then finishes it.
inline ParseRun parse_stream(const std::filesystem::path& output_dir, std::string_view stream,
                             size_t run_size = std::string_view::npos,
                             const OutputFs& fs = real_output_fs()) {
  StoreParser parser(output_dir, fs);
  std::vector<ExtractionEvent> events;
  for (size_t pos = 0; pos < stream.size(); pos += run_size) {
    parser.feed(as_bytes(stream.substr(pos, run_size)), events);
  }
  ParseRun run{as_json(events), parser.finish()};
  return run;
}

}  // namespace zelvan::test
