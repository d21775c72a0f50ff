#include "extractor/stream_aligner.h"

#include <algorithm>
#include <cstring>

#include "extractor/ts_packet.h"

namespace zelvan {
namespace {

constexpr uint64_t kFullPayload = kTsPacketSize - 4;
// The most bytes a PES packet's start holds before its data: the fixed 9-byte PES header, up to
// 255 bytes of optional header fields (its header data length is one byte), and the 7-byte AC-3
// style prefix.
constexpr uint64_t kPesFixedHeader = 9;
constexpr uint64_t kMaxPesHeaderData = 255;
constexpr uint64_t kAc3StylePrefix = 7;
constexpr uint64_t kMaxPesStartBytes = kPesFixedHeader + kMaxPesHeaderData + kAc3StylePrefix;
// The largest PES packet holds 65535 bytes after its length field; a packet more is room for a
// PES packet that claims less than it carries.
constexpr size_t kBufferSize = 65536 + kTsPacketSize;

uint64_t packets_for(uint64_t bytes) { return (bytes + kFullPayload - 1) / kFullPayload; }

}  // namespace

StreamAligner::StreamAligner() {
  for (auto& buffer : buffers_) buffer = std::make_unique_for_overwrite<uint8_t[]>(kBufferSize);
  // Room for a PES packet of full packets, so that none of an ordinary stream allocates.
  fragments_.reserve(kBufferSize / kFullPayload + 1);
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
  ready_.push_back(DataPiece{bytes, {epoch_, next_offset_}, pending_below_, pending_above_, pending_break_});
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
  losses_in_pes_ = 0;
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
  // Nearly every packet carries a full payload: a copy of that fixed size is a few vector moves,
  // where one of any size is a call.
  if (verdict.data.size() == kFullPayload) {
    std::memcpy(buffers_[buffer_].get() + at, verdict.data.data(), kFullPayload);
  } else {
    std::memcpy(buffers_[buffer_].get() + at, verdict.data.data(), verdict.data.size());
  }
  // A burst without a break in the counter may have taken 16 n packets: a loss of its own. The
  // other PIDs show a burst only once their packets come again, which may be a packet of the
  // followed PID late: the packet before may lie beyond the loss as well.
  if (verdict.burst_nearby) mark_burst_before_last();
  // Filled in place: a Fragment built aside and copied in stalls on its byte-sized fields.
  Fragment& fragment = fragments_.emplace_back();
  fragment.at = at;
  fragment.size = verdict.data.size();
  fragment.lost = verdict.lost_packets;
  fragment.burst = verdict.burst_nearby;
  if (fragment.after_loss()) ++losses_in_pes_;
  const size_t received = at + verdict.data.size();
  if (received >= pes_length_ && losses_in_pes_ == 0) close_pes(std::nullopt, false);
}

void StreamAligner::mark_burst_before_last() {
  if (fragments_.size() < 2 || fragments_.back().after_loss()) return;
  fragments_.back().burst = true;
  ++losses_in_pes_;
}

void StreamAligner::close_pes(std::optional<Loss> tail, bool ended) {
  if (tail && tail->burst) mark_burst_before_last();
  collecting_ = false;
  uint64_t received = 0, lost_inside = 0;
  bool burst = tail && tail->burst;
  for (const Fragment& f : fragments_) {
    received += f.size;
    lost_inside += f.lost * kFullPayload;
    burst = burst || f.burst;
  }
  const uint64_t missing = pes_length_ > received ? pes_length_ - received : 0;
  const bool overrun = received > pes_length_;
  bool exact = false;
  if (overrun || burst) {
    exact = false;
  } else if (ended) {
    exact = losses_in_pes_ == 0;  // the tail never came; inner losses cannot be checked
  } else if (tail) {
    exact = missing > lost_inside && packets_for(missing - lost_inside) == tail->lost;
  } else {
    exact = missing == lost_inside;
  }

  epoch_ = pes_start_.epoch;
  next_offset_ = pes_start_.offset;
  // Without any loss to explain it, a PES packet that does not add up lost 16 n packets
  // somewhere inside, between any two of its packets.
  const bool silent_loss = !exact && losses_in_pes_ == 0;
  const uint8_t* data = buffers_[buffer_].get();
  for (size_t i = 0; i < fragments_.size();) {
    const Fragment& f = fragments_[i];
    if (i > 0) {
      if (exact) {
        skip_exact(f.lost * kFullPayload, f.lost);
      } else if (f.after_loss()) {
        skip_unbounded(f.lost);
      } else {
        skip_unknown(0, 0, kMaxUnboundedLoss);
      }
    }
    // Packets that follow one another go out as one piece.
    size_t size = f.size;
    for (++i; !silent_loss && i < fragments_.size() && !fragments_[i].after_loss(); ++i) {
      size += fragments_[i].size;
    }
    emit({data + f.at, size});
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
    // known: it may have held another PES packet's start, whose data came in as this one's. Most
    // likely it begins at this one's declared end; anywhere from right after the data received.
    const uint64_t received_end = next_offset_;
    const uint64_t estimate = std::max(received_end, pes_start_.offset + pes_length_);
    skip_unknown(0, 0, kMaxUnboundedLoss);
    next_offset_ = estimate;
    pending_below_ = estimate - received_end;
  }
}

void StreamAligner::pass_through(const FilterVerdict& verdict) {
  if (verdict.continuity_break || verdict.burst_nearby) {
    const bool bare_full_stream = !pes_seen_ && full_packets_ && verdict.data.size() == kFullPayload;
    if (bare_full_stream && !verdict.burst_nearby) {
      skip_exact(verdict.lost_packets * kFullPayload, verdict.lost_packets);
    } else if (at_pes_boundary_ && verdict.lost_packets == 1 && !verdict.burst_nearby && headers_seen_ >= 2 &&
               !header_lengths_vary_) {
      skip_exact(kFullPayload - header_bytes_, 1);
    } else if (at_pes_boundary_ && verdict.lost_packets > 0 && !verdict.burst_nearby) {
      // The lost packets began with the next PES packet's start, which most likely had a header
      // as long as the last one: the best estimate, to be confirmed by content.
      const uint64_t estimate = verdict.lost_packets * kFullPayload - header_bytes_;
      skip_unknown(verdict.lost_packets, 0, 0);
      next_offset_ -= header_bytes_;
      pending_below_ = std::min<uint64_t>(estimate, kMaxPesStartBytes);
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
