// Helpers shared by the store and session tests: files below a folder, the event that ends a
// session, events as JSON lines (readable when an expectation fails), and copies of records handed to a store as the parser hands them on.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "extractor/extraction_event.h"
#include "extractor/output_fs.h"
#include "extractor/output_store.h"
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

// The `finished` event that ends a session's `events`; a test failure, and an empty event, when
// they end otherwise.
inline const event::Finished& finished_of(const std::vector<ExtractionEvent>& events) {
  const auto* f = events.empty() ? nullptr : std::get_if<event::Finished>(&events.back());
  if (!f)
    ADD_FAILURE() << "the last event is not finished: "
                  << (events.empty() ? "no events" : to_json(events.back()));
  static const event::Finished none;
  return f ? *f : none;
}

inline std::vector<std::string> as_json(const std::vector<ExtractionEvent>& events) {
  std::vector<std::string> lines;
  for (const auto& e : events) lines.push_back(to_json(e));
  return lines;
}

inline std::span<const uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Real writes, but no fsync: for tests that write the same files hundreds of times and do not
// look at durability.
inline const OutputFs& fs_without_sync() {
  struct WithoutSync final : RealOutputFs {
    int fsync_once(int) const override { return 0; }
  };
  static const WithoutSync fs;
  return fs;
}

// One copy of a record as a store is handed it: its name, declared size, the body bytes that
// came and how the copy ended. `damaged_at`: the body offsets (in `body`, in order) where the
// stream lost data that could not be placed.
struct StoreCopy {
  std::string name;
  uint64_t declared = 0;
  std::string body;
  RecordEnd end = RecordEnd::complete;
  std::vector<size_t> damaged_at;
};

inline StoreCopy whole_copy(std::string name, std::string body) {
  StoreCopy copy;
  copy.name = std::move(name);
  copy.declared = body.size();
  copy.body = std::move(body);
  return copy;
}

// The first bytes of a `declared`-byte copy, cut short by the next record.
inline StoreCopy cut_copy(std::string name, uint64_t declared, std::string body) {
  StoreCopy copy = whole_copy(std::move(name), std::move(body));
  copy.declared = declared;
  copy.end = RecordEnd::cut_by_record;
  return copy;
}

inline std::vector<StoreCopy> operator+(std::vector<StoreCopy> a, const std::vector<StoreCopy>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Hands each copy to `store` as the parser would (record values through a StoreFeed), the body
// in runs of the lengths `next_run` gives.
inline void hand_copies(RecordStore& store, const std::vector<StoreCopy>& copies,
                        std::vector<ExtractionEvent>& events, const std::function<size_t()>& next_run) {
  StoreFeed feed(store);
  for (const StoreCopy& c : copies) {
    if (!feed.take(RecordBegin{c.name, c.declared, std::nullopt}, events).accepted) {
      feed.take(RecordDropped{}, events);
      continue;
    }
    const std::string_view body = c.body;
    size_t damage = 0;  // the next of damaged_at
    for (size_t pos = 0;;) {
      for (; damage < c.damaged_at.size() && c.damaged_at[damage] <= pos; ++damage) {
        feed.take(RecordDamaged{}, events);
      }
      if (pos >= body.size()) break;
      size_t run = std::min(next_run(), body.size() - pos);
      if (damage < c.damaged_at.size()) run = std::min(run, c.damaged_at[damage] - pos);
      feed.take(RecordBody{as_bytes(body.substr(pos, run))}, events);
      pos += run;
    }
    feed.take(RecordEnded{c.end}, events);
  }
}

// The same, in runs of `run_size` bytes.
inline void hand_copies(RecordStore& store, const std::vector<StoreCopy>& copies,
                        std::vector<ExtractionEvent>& events, size_t run_size = std::string_view::npos) {
  hand_copies(store, copies, events, [run_size] { return run_size; });
}

struct ParseRun {
  std::vector<std::string> events;  // JSON lines
  ParseOutcome outcome;
};

// A fresh single-copy store in `output_dir`, handed `copies` (hand_copies), then finished.
inline ParseRun store_copies(const std::filesystem::path& output_dir, const std::vector<StoreCopy>& copies,
                             size_t run_size = std::string_view::npos,
                             const OutputFs& fs = real_output_fs()) {
  OutputStore store(output_dir, fs);
  std::vector<ExtractionEvent> events;
  hand_copies(store, copies, events, run_size);
  ParseOutcome outcome = finish_store(store);
  return ParseRun{as_json(events), std::move(outcome)};
}

}  // namespace zelvan::test
