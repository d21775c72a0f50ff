/*
 * Checks the coverage verdicts on small streams whose lost ranges are given as stream offsets. For
 * each case the test registers the versions, lays out the records, reports the stream as arrived
 * or lost in consecutive runs, and compares the result for each version.
 */
#include "copy_coverage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace zelvan::bench {
namespace {

constexpr uint64_t kHead = 40;
constexpr uint64_t kBody = 100;  // each record spans kHead + kBody = 140 stream bytes

struct Expected {
  bool covered, bound, whole_copy;
};

struct CoverageCase {
  const char* what;
  std::vector<size_t> records;  // the version of each record, in stream order
  // Half-open ranges [from, to).
  std::vector<std::pair<uint64_t, uint64_t>> lost;
  std::vector<Expected> versions;
};

TEST(CopyCoverage, TiesBytesToFilesOnlyThroughWholeHeads) {
  // The second record starts at 140 and its body at 180, so losses at 50 to 60 and 190 to 200 hit
  // the same body bytes, 10 to 20. With three copies the holes fall on body bytes 0 to 10, 20 to
  // 30 and 50 to 60, which leaves two holders for every byte.
  const CoverageCase cases[] = {
      {"two whole copies", {0, 0}, {}, {{true, true, true}}},
      {"the other copy holds what one lost", {0, 0}, {{50, 60}}, {{true, false, true}}},
      {"the same bytes lost in both copies", {0, 0}, {{50, 60}, {190, 200}}, {{false, false, false}}},
      {"a copy whose head is lost ties none of its bytes",
       {0, 0},
       {{10, 11}, {230, 240}},
       {{false, false, false}}},
      {"three copies with holes in different places",
       {0, 0, 0},
       {{40, 50}, {200, 210}, {370, 380}},
       {{true, true, false}}},
      {"one loss over the end of a copy and the head of the next",
       {0, 0},
       {{130, 150}},
       {{false, false, false}}},
      {"copies of two versions do not add up", {0, 1}, {}, {{true, false, true}, {true, false, true}}},
  };
  for (const CoverageCase& c : cases) {
    CopyCoverage coverage;
    // The records name versions by number, so this relies on ids being given from 0 in order.
    for (size_t k = 0; k < c.versions.size(); ++k) coverage.add_version(kBody);
    for (const size_t version : c.records) coverage.add_record(kHead, version);
    // As TS packets deliver them: runs of up to 184 bytes that may span two records, cut
    // where a loss starts or ends.
    const uint64_t end = c.records.size() * (kHead + kBody);
    for (uint64_t at = 0; at < end;) {
      // With 50 to 60 lost out of 280 bytes, the runs are 0 to 50, 50 to 60 (lost), 60 to 244 and
      // 244 to 280. Each cut lies beyond `at`, so the loop always moves on.
      uint64_t next = std::min(at + 184, end);
      bool received = true;
      for (const auto& [from, to] : c.lost) {
        if (at >= from && at < to) {
          received = false;
          next = std::min(next, to);
        }
        if (from > at) next = std::min(next, from);
      }
      coverage.mark(at, next, received);
      at = next;
    }
    for (size_t v = 0; v < c.versions.size(); ++v) {
      const VersionCoverage got = coverage.result(v);
      EXPECT_EQ(got.covered, c.versions[v].covered) << c.what;
      EXPECT_EQ(got.bound, c.versions[v].bound) << c.what;
      EXPECT_EQ(got.whole_copy, c.versions[v].whole_copy) << c.what;
    }
  }
}

}  // namespace
}  // namespace zelvan::bench
