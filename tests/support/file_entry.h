// Entries of a final file list for tests, written out whole: a brace list that stops before the
// last member draws -Wmissing-field-initializers, and these entries have grown several.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "extractor/extraction_event.h"

namespace zelvan::test {

// The arguments follow ExtractedFile's members, in order.
inline ExtractedFile file_entry(std::string name, uint64_t size, bool truncated, uint64_t missing_bytes = 0,
                                bool repaired = false, uint64_t missing_range_count = 0,
                                std::vector<MissingRange> first_missing_ranges = {}) {
  ExtractedFile f;
  f.name = std::move(name);
  f.size = size;
  f.truncated = truncated;
  f.missing_bytes = missing_bytes;
  f.repaired = repaired;
  f.missing_range_count = missing_range_count;
  f.first_missing_ranges = std::move(first_missing_ranges);
  return f;
}

}  // namespace zelvan::test
