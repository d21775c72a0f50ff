#include "extractor/stream_aligner.h"

#include <algorithm>
#include <cstring>

#include "extractor/ts_packet.h"

namespace zelvan {
namespace {

constexpr uint64_t kFullPayload = kTsPacketSize - 4;
// The largest PES packet holds 65535 bytes after its length field; a packet more is room for a
// PES packet that claims less than it carries.
constexpr size_t kBufferSize = 65536 + kTsPacketSize;

uint64_t packets_for(uint64_t bytes) { return (bytes + kFullPayload - 1) / kFullPayload; }

}  // namespace

StreamAligner::StreamAligner() {
  for (auto& buffer : buffers_) buffer = std::make_unique_for_overwrite<uint8_t[]>(kBufferSize);
}

void StreamAligner::skip_unknown(uint8_t lost, uint64_t below, uint64_t above) {
  epoch_ = next_epoch_++;
  next_offset_ += lost * kFullPayload;
  pending_below_ = below;
  pending_above_ = above;
  pending_break_ = pending_break_ || lost != 0;
}

// A loss of `lost` packets (mod 16) that nothing bounds: each carried at least one byte, and
// together no more than a long burst.
void StreamAligner::skip_unbounded(uint8_t lost) {
  const uint64_t estimate = lost * kFullPayload;
  skip_unknown(lost, estimate - lost, kMaxUnboundedLoss);
}

void StreamAligner::emit(std::span<const uint8_t> bytes) {
  ready_.push_back(
      DataPiece{bytes, {epoch_, next_offset_}, pending_below_, pending_above_, pending_break_});
  pending_below_ = pending_above_ = 0;
  pending_break_ = false;
  next_offset_ += bytes.size();
}

void StreamAligner::add(const FilterVerdict& verdict) {
  if (verdict.pes_start) {
    std::optional<Loss> tail;
    if (verdict.continuity_break || verdict.burst_nearby) {
      tail = Loss{verdict.lost_packets, verdict.burst_nearby};
    }
    if (collecting_) {
      close_pes(tail, false);
    } else if (tail) {
      // The end of a PES packet of unknown length was lost: its size is not known.
      skip_unbounded(tail->lost);
    }
    pes_seen_ = true;
    if (verdict.pes_data_length) {
      open_pes(verdict);
      return;
    }
    FilterVerdict data_only;
    data_only.followed = true;
    data_only.data = verdict.data;
    pass_through(data_only);
    return;
  }
  if (collecting_) {
    collect(verdict);
  } else {
    pass_through(verdict);
  }
}

void StreamAligner::open_pes(const FilterVerdict& verdict) {
  collecting_ = true;
  at_pes_boundary_ = false;
  if (headers_seen_++ == 0) {
    header_bytes_ = verdict.pes_header_bytes;
  } else if (verdict.pes_header_bytes != header_bytes_) {
    header_lengths_vary_ = true;
  }
  pes_length_ = *verdict.pes_data_length;
  pes_start_ = {epoch_, next_offset_};
  buffer_ ^= 1;  // the other buffer may still hold the pieces of the PES packet just closed
  fragments_.clear();
  std::memcpy(buffers_[buffer_].get(), verdict.data.data(), verdict.data.size());
  fragments_.push_back({0, verdict.data.size(), 0, false});
  if (verdict.data.size() >= pes_length_) close_pes(std::nullopt, false);
}

void StreamAligner::collect(const FilterVerdict& verdict) {
  const Fragment& last = fragments_.back();
  const size_t at = last.at + last.size;
  if (at + verdict.data.size() > kBufferSize) {
    // More data than any PES packet holds: its start was lost somewhere.
    close_pes(std::nullopt, true);
    pass_through(verdict);
    return;
  }
  std::memcpy(buffers_[buffer_].get() + at, verdict.data.data(), verdict.data.size());
  if (verdict.continuity_break || verdict.burst_nearby) {
    // A burst without a break in the counter may have taken 16 n packets: a boundary of its own.
    fragments_.push_back({at, verdict.data.size(), verdict.lost_packets, verdict.burst_nearby});
  } else {
    fragments_.back().size += verdict.data.size();
  }
  const size_t received = at + verdict.data.size();
  if (received >= pes_length_ && fragments_.size() == 1) close_pes(std::nullopt, false);
}

void StreamAligner::close_pes(std::optional<Loss> tail, bool ended) {
  collecting_ = false;
  uint64_t received = 0, lost_inside = 0;
  bool burst = tail && tail->burst;
  for (size_t i = 0; i < fragments_.size(); ++i) {
    received += fragments_[i].size;
    if (i > 0) lost_inside += fragments_[i].lost * kFullPayload;
    burst = burst || fragments_[i].burst;
  }
  const uint64_t missing = pes_length_ > received ? pes_length_ - received : 0;
  const bool overrun = received > pes_length_;
  bool exact = false;
  if (overrun || burst) {
    exact = false;
  } else if (ended) {
    exact = fragments_.size() == 1;  // the tail never came; inner losses cannot be checked
  } else if (tail) {
    exact = missing > lost_inside && packets_for(missing - lost_inside) == tail->lost;
  } else {
    exact = missing == lost_inside;
  }

  epoch_ = pes_start_.epoch;
  next_offset_ = pes_start_.offset;
  const uint8_t* data = buffers_[buffer_].get();
  for (size_t i = 0; i < fragments_.size(); ++i) {
    const Fragment& f = fragments_[i];
    if (i > 0) {
      if (exact) {
        skip_exact(f.lost * kFullPayload, f.lost);
      } else {
        skip_unbounded(f.lost);
      }
    }
    emit({data + f.at, f.size});
  }
  if (ended) return;
  const uint8_t tail_lost = tail ? tail->lost : 0;
  at_pes_boundary_ = exact;
  if (exact) {
    const uint64_t end = pes_start_.offset + pes_length_;
    skip_exact(end - next_offset_, tail_lost);
  } else if (tail) {
    skip_unbounded(tail_lost);
  } else {
    // The next PES packet follows the data received, but what was lost inside this one is not
    // known: it may have held another PES packet's start. It begins no earlier than this one's
    // declared end.
    const uint64_t end = pes_start_.offset + pes_length_;
    const uint64_t estimate = std::max(next_offset_, end);
    skip_unknown(0, 0, kMaxUnboundedLoss);
    next_offset_ = estimate;
    pending_below_ = estimate - end;
  }
}

void StreamAligner::pass_through(const FilterVerdict& verdict) {
  if (verdict.continuity_break || verdict.burst_nearby) {
    const bool bare_full_stream = !pes_seen_ && full_packets_ && verdict.data.size() == kFullPayload;
    if (bare_full_stream && !verdict.burst_nearby) {
      skip_exact(verdict.lost_packets * kFullPayload, verdict.lost_packets);
    } else if (at_pes_boundary_ && verdict.lost_packets == 1 && !verdict.burst_nearby &&
               headers_seen_ >= 2 && !header_lengths_vary_) {
      skip_exact(kFullPayload - header_bytes_, 1);
    } else if (at_pes_boundary_ && verdict.lost_packets > 0 && !verdict.burst_nearby) {
      // The lost packets began with the next PES packet's start, which most likely had a header
      // as long as the last one: the best estimate, to be confirmed by content.
      const uint64_t estimate = verdict.lost_packets * kFullPayload - header_bytes_;
      skip_unknown(verdict.lost_packets, 0, 0);
      next_offset_ -= header_bytes_;
      pending_below_ = std::min<uint64_t>(estimate, 255 + 7 + 9);
      pending_above_ = kMaxUnboundedLoss;
    } else {
      skip_unbounded(verdict.lost_packets);
    }
  }
  if (verdict.data.size() != kFullPayload) full_packets_ = false;
  at_pes_boundary_ = false;
  emit(verdict.data);
}

void StreamAligner::flush() {
  if (collecting_) close_pes(std::nullopt, true);
}

}  // namespace zelvan
