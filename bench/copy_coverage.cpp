/*
 * Replays the fate of the stream's bytes against the records laid out in it. add_record places
 * each record directly after the previous one, mark walks the records a range touches and updates
 * their flags and the per-byte counts of their versions, and result sums this up. Versions must
 * exist before records refer to them, and records before their bytes are marked.
 */
#include "copy_coverage.h"

#include <algorithm>

namespace zelvan::bench {

size_t CopyCoverage::add_version(uint64_t size) {
  versions_.push_back({std::vector<uint8_t>(static_cast<size_t>(size), 0), 0, false});
  return versions_.size() - 1;
}

uint64_t CopyCoverage::add_record(uint64_t head_bytes, size_t version) {
  const uint64_t start = stream_end_;
  // An unknown version makes at() throw before anything has changed.
  open_.push_back({start, head_bytes, versions_.at(version).holders.size(), version});
  ++versions_[version].copies;
  stream_end_ += head_bytes + versions_[version].holders.size();
  return start;
}

void CopyCoverage::close(const Record& record) {
  if (record.head_whole && record.body_whole) versions_[record.version].whole_copy = true;
}

void CopyCoverage::mark(uint64_t begin, uint64_t end, bool received) {
  marked_ = std::max(marked_, end);
  // Records lie in stream order, so the first one starting at or after `end` stops the walk.
  for (auto it = open_.begin(); it != open_.end() && it->start < end;) {
    Record& r = *it;
    const uint64_t body_start = r.start + r.head;
    const uint64_t record_end = body_start + r.body;
    // Ranges come in order, so no later one can reach this record and it can be retired.
    if (record_end <= begin) {
      close(r);
      it = open_.erase(it);
      continue;
    }
    if (!received) {
      if (begin < body_start) r.head_whole = false;
      if (end > body_start) r.body_whole = false;
    } else if (r.head_whole && end > body_start) {
      // The head lies before the body, so it is settled by the time body bytes arrive.
      std::vector<uint8_t>& holders = versions_[r.version].holders;
      const uint64_t from = std::max(begin, body_start) - body_start;
      const uint64_t to = std::min(end, record_end) - body_start;
      // Stopping at 2 is enough for `bound` and keeps the byte from wrapping after many copies.
      for (uint64_t k = from; k < to; ++k) holders[k] = static_cast<uint8_t>(std::min(holders[k] + 1, 2));
    }
    ++it;
  }
}

VersionCoverage CopyCoverage::result(size_t version) const {
  const Version& v = versions_.at(version);
  VersionCoverage out;
  out.copies = v.copies;
  out.covered = std::all_of(v.holders.begin(), v.holders.end(), [](uint8_t h) { return h >= 1; });
  out.bound = std::all_of(v.holders.begin(), v.holders.end(), [](uint8_t h) { return h >= 2; });
  out.whole_copy = v.whole_copy;
  for (const Record& r : open_) {
    // The flags start out true, so a record not yet marked to its end would otherwise pass for a
    // whole copy.
    const bool settled = r.start + r.head + r.body <= marked_;
    if (r.version == version && settled && r.head_whole && r.body_whole) out.whole_copy = true;
  }
  return out;
}

}  // namespace zelvan::bench
