// What the receiver could know of each file version, from which bytes of the data stream the
// generator let through.
//
// The data stream is the records one after another, as the broadcaster sends them, before PES
// and TS packets carry them. A copy's body bytes count only when the copy's head (magic, header
// and name) arrived whole: without it nothing ties those bytes to a file. Per version:
//  - covered: every body byte arrived in at least one such copy;
//  - bound:   every body byte arrived in at least two such copies (of this version), so a
//             byte can be taken where two copies agree;
//  - whole_copy: one copy arrived entirely, head and body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace zelvan::bench {

struct VersionCoverage {
  uint64_t copies = 0;
  bool covered = false;
  bool bound = false;
  bool whole_copy = false;
};

class CopyCoverage {
 public:
  // A file version of `size` body bytes; returns its id.
  size_t add_version(uint64_t size);
  // The next record of the data stream: `head_bytes` of magic, header and name, then the body
  // of `version`. Returns the stream offset where it starts.
  uint64_t add_record(uint64_t head_bytes, size_t version);
  // Stream bytes [begin, end) arrived (or were lost); ranges come in stream order.
  void mark(uint64_t begin, uint64_t end, bool received);
  VersionCoverage result(size_t version) const;

 private:
  struct Record {
    uint64_t start, head, body;
    size_t version;
    bool head_whole = true;
    bool body_whole = true;
  };
  struct Version {
    std::vector<uint8_t> holders;  // per body byte: copies tied to the file that hold it, up to 2
    uint64_t copies = 0;
    bool whole_copy = false;
  };
  void close(const Record& record);

  std::vector<Version> versions_;
  std::deque<Record> open_;
  uint64_t stream_end_ = 0;
  uint64_t marked_ = 0;  // stream bytes settled so far
};

}  // namespace zelvan::bench
