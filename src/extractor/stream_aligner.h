// StreamAligner: gives every data byte of the followed stream its place in the stream, as far as
// the evidence of lost packets allows, so that the bytes after a loss can be put where they
// belong instead of where they happen to arrive.
//
// A continuity break says how many packets were lost modulo 16, not how many bytes. A PES packet
// says exactly how many data bytes it holds, so the aligner collects each PES packet of known
// length and only hands out its data once the packet is over:
//  - if the losses inside it add up (each lost packet inside a PES packet carries 184 bytes, so
//    the bytes missing must be 184 times the packets lost), every piece gets its exact place;
//  - if the PES packet's tail was lost, the missing bytes are the tail, and they must fill just
//    as many packets as the counter says were lost;
//  - otherwise the pieces after each loss start new epochs: places within one epoch are exact
//    relative to each other, between epochs they are estimates with a range. (A lost PES start
//    lets the next PES packet's data in after a loss.) A PES packet that does not add up
//    without any loss seen lost 16 n packets with its counter in order, somewhere: none of its
//    packets after the first is trusted to follow the one before it.
// A wrong "adds up" needs a loss of 17 packets or more in a row (the mislaid data would have to
// come from a whole PES packet of 16 n packets whose start was lost); such a burst also shows in
// the counters of the other PIDs (FilterVerdict::burst_nearby), and then nothing is taken as
// exact. Data outside PES packets of known length is passed on at once: in a stream without any
// PES framing whose packets all carry 184 bytes, a loss of k packets (mod 16) is 184 k bytes
// unless a burst was seen; anything else starts a new epoch.
//
// One more case is taken as exact: a single packet lost right after a PES packet that ended
// whole, followed by a packet that starts no PES packet. The lost packet must have been the next
// PES packet's start, holding its header and 184 bytes less the header of data. Its header's
// length is assumed to be the one every PES header of the stream has had so far (a multiplexer
// writes them alike); a stream whose header lengths varied never gets this assumption.
//
//   StreamAligner aligner;
//   aligner.add(verdict);             // each accepted packet of the followed PID with data
//   for (const DataPiece& p : aligner.ready()) parser.feed(p, events);
//   aligner.clear_ready();
//   ...
//   aligner.flush();                  // end of data: what is still collected becomes ready
//
// Threading: one thread owns an aligner. It allocates its two PES buffers once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "extractor/payload_filter.h"

namespace zelvan {

// Where a data byte lies in the followed stream.
struct StreamPosition {
  uint32_t epoch = 0;   // offsets within one epoch are exact relative to each other
  uint64_t offset = 0;  // across epochs an estimate
  bool operator==(const StreamPosition&) const = default;
};

struct DataPiece {
  std::span<const uint8_t> bytes;
  StreamPosition at;
  // When the piece opens a new epoch: how far the true offset may lie below and above
  // `at.offset`, counted from the end of the data before it. 0 otherwise.
  uint64_t below = 0;
  uint64_t above = 0;
  // A continuity break of the followed PID lies right before the piece (not only a burst on
  // other PIDs, or the return to an earlier epoch).
  bool after_break = false;
};

// The most data a lost stretch is assumed to have carried when nothing bounds it: a burst of
// 256 full packets.
inline constexpr uint64_t kMaxUnboundedLoss = 256 * 184;

class StreamAligner {
 public:
  StreamAligner();

  // The data of an accepted packet of the followed PID (verdict.data not empty).
  void add(const FilterVerdict& verdict);
  // End of data: the PES packet being collected becomes ready.
  void flush();

  // Pieces in stream order; views into the aligner's buffers or the last packet given to add,
  // valid until the next add, flush or clear_ready.
  const std::vector<DataPiece>& ready() const { return ready_; }
  void clear_ready() { ready_.clear(); }

 private:
  // One packet's data in the PES packet being collected.
  struct Fragment {
    size_t at = 0;
    size_t size = 0;
    uint8_t lost = 0;  // packets lost before it (mod 16); 0 for the first
    bool burst = false;
    bool after_loss() const { return lost != 0 || burst; }
  };
  struct Loss {
    uint8_t lost = 0;
    bool burst = false;
  };

  void open_pes(const FilterVerdict& verdict);
  void collect(const FilterVerdict& verdict);
  // Ends the PES packet being collected; `tail` is the loss right before the packet that ended
  // it (the next PES packet's start), `ended` that the data ended instead.
  void close_pes(std::optional<Loss> tail, bool ended);
  // A burst was seen: the last packet collected is cut off from the one before it too.
  void mark_burst_before_last();
  void pass_through(const FilterVerdict& verdict);
  // The next byte lies `bytes` further on in the same epoch, after `lost` lost packets.
  void skip_exact(uint64_t bytes, uint8_t lost) {
    next_offset_ += bytes;
    pending_break_ = pending_break_ || lost != 0;
  }
  // The next byte opens a new epoch, about `lost` packets (mod 16) further on.
  void skip_unknown(uint8_t lost, uint64_t below, uint64_t above);
  void skip_unbounded(uint8_t lost);
  void emit(std::span<const uint8_t> bytes);

  std::unique_ptr<uint8_t[]> buffers_[2];
  int buffer_ = 0;  // the buffer the current PES packet is collected in
  std::vector<Fragment> fragments_;
  size_t losses_in_pes_ = 0;
  bool collecting_ = false;       // a PES packet of known length is being collected
  uint32_t pes_length_ = 0;       // its declared data bytes
  StreamPosition pes_start_;      // where its data begins
  bool pes_seen_ = false;         // the stream has PES framing
  bool full_packets_ = true;      // every packet passed through carried 184 bytes
  bool at_pes_boundary_ = false;  // the last PES packet ended with all its data
  uint16_t header_bytes_ = 0;     // PES header bytes of the PES packets' starts so far
  uint64_t headers_seen_ = 0;
  bool header_lengths_vary_ = false;

  uint32_t epoch_ = 0;
  uint32_t next_epoch_ = 1;
  uint64_t next_offset_ = 0;  // where the next byte handed out lies
  uint64_t pending_below_ = 0, pending_above_ = 0;
  bool pending_break_ = false;

  std::vector<DataPiece> ready_;
};

}  // namespace zelvan
