// TsReader: the ordered recordings of one pass read as a single transport stream, handed out as
// 188-byte packets.
//
//   TsReader reader(paths);
//   TsPacket packet;
//   for (;;) {
//     auto got = reader.next_packet(packet);
//     for (auto& e : reader.take_events()) deliver(e);   // sourceOpened, oldest first
//     if (!got) return fail(got.error());
//     if (*got == PacketRead::ended) break;
//     if (*got == PacketRead::searching) continue;        // a chance to look at the clock
//     use(packet);
//   }
//
// Searching: a recording may hold gigabytes without a packet in them (zeros where a stick failed
// or the signal died). The reader never steps over more than kSearchStep bytes in one call
// without handing a packet out: it says `searching` instead, so that its caller can send progress
// and see a cancel while the search goes on.
//
// The unit size on the medium (188, 192 or 204 bytes) is detected at the start of each
// recording, from its first bytes; a recording too short to tell keeps the unit of the one before
// (188 for the first). Packets are found by their sync byte: in sync, any 0x47 at the next unit
// start is taken; out of sync, a 0x47 is taken only when another 0x47 follows one unit later (or
// that place is past the buffered bytes). Garbage, lost sync and a final run shorter than a packet
// are stepped over and counted as consumed.
//
// Read-ahead: a 512 KiB buffer is refilled, to the brim, only when fewer than two units remain
// unread in it. Each recording starts a buffer of its own (after the few bytes left of the one
// before), so a recording's sourceOpened comes out with the last packets of the one before it,
// and a packet split between two recordings is still handed out whole. Reads go straight into
// the free part of the buffer (hundreds of KiB per read); a read buffer in front would only add
// a copy.
//
// A failing stick: a read that fails is tried once more; when it fails again, the reader reads on
// block by block up to the first block that fails, skips forward in growing steps (4 KiB, then
// twice as far each time, at most 16 MiB) until a read succeeds, narrows the skipped range down
// again by halves, and goes on reading from there. The range is queued as an `unreadableRange`
// event and counted; no packet is made of bytes from both sides of it. A recording that cannot be
// opened is named by a `sourceUnreadable` event after its sourceOpened, and the reader goes on
// with the next one. So next_packet never fails.
//
// Only regular files are read: the caller refuses anything else before the run, and a recording
// swapped for a pipe or a folder meanwhile is reported as unreadable. A recording that ends with
// another number of bytes read from it than its size when it was opened, or whose size by then
// is another, was cut or is still being written; a `sourceChanged` event is queued for it.
//
// The first recording's start may come from memory: the bytes the PID probe read of it (see
// keep_start) are handed out first and the file is read on from where they end, so that no
// byte is read from the stick twice.
//
// Threading: one thread owns a reader; nothing in it is shared.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "common/result.h"
#include "common/unique_fd.h"
#include "extractor/extraction_event.h"
#include "extractor/recording_files.h"
#include "extractor/run_counters.h"
#include "extractor/ts_packet.h"

namespace zelvan {

// What next_packet did.
enum class PacketRead {
  packet,     // the next packet was copied out
  searching,  // kSearchStep bytes stepped over without finding one; ask again
  ended,      // the data has ended (again on later calls)
};

class TsReader {
 public:
  static constexpr size_t kBufferSize = 512 * 1024;
  // The most bytes one call steps over before it returns `searching`.
  static constexpr uint64_t kSearchStep = 2 * 1024 * 1024;
  // Packet size detection looks for sync bytes only this far into the first buffer.
  static constexpr size_t kDetectionWindow = 65536;

  // The first step over an unreadable area, and the largest.
  static constexpr uint64_t kFirstSkip = 4096, kLargestSkip = 16 * 1024 * 1024;

  // `held_start`: the first bytes of the first recording, already read (by the PID probe).
  explicit TsReader(std::vector<std::filesystem::path> sources,
                    const RecordingFiles& files = real_recording_files(),
                    std::vector<uint8_t> held_start = {});
  ~TsReader() = default;
  TsReader(TsReader&&) noexcept = default;
  TsReader& operator=(TsReader&&) noexcept = default;
  TsReader(const TsReader&) = delete;
  TsReader& operator=(const TsReader&) = delete;

  // Never an error: what cannot be read is skipped and reported (the Result stays for callers
  // that pass a reader's outcome on).
  [[nodiscard]] Result<PacketRead> next_packet(TsPacket& packet) {
    const uint8_t* at = nullptr;
    Result<PacketRead> got = next_packet_in_place(at);
    if (got && *got == PacketRead::packet) std::memcpy(packet.data(), at, kTsPacketSize);
    return got;
  }

  // The same, without the copy: with PacketRead::packet, `at` points at the packet in the
  // reader's buffer, where it stays until the next call.
  [[nodiscard]] Result<PacketRead> next_packet_in_place(const uint8_t*& at) {
    if (next_stays_in_buffer()) {
      at = step_in_buffer();
      return PacketRead::packet;
    }
    return next_packet_slowly(at);
  }

  // The next packet where next_stays_in_buffer() holds: what next_packet_in_place hands out then,
  // for a caller that has just asked.
  const uint8_t* step_in_buffer() {
    const uint8_t* at = buffer_.get() + pos_;
    pos_ += unit_size_;
    return at;
  }

  // Whether the next call of next_packet_in_place only steps on in the buffer, leaving every
  // packet handed out before where it is; false when it may refill the buffer (which moves or
  // overwrites them). Nearly every call is of the first kind, so it stays inline: in sync, a
  // sync byte where the next unit starts, at least two units buffered (so no refill is due and
  // the whole unit is there) and no recording start or unreadable range ahead in them.
  bool next_stays_in_buffer() const {
    return in_sync_ && pos_ + 2 * unit_size_ <= fast_end_ && buffer_[pos_] == kTsSyncByte;
  }

  // Whether take_events would hand anything over; lets a caller skip it on every packet.
  bool has_events() const { return !events_.empty(); }

  // Queued sourceOpened, sourceUnreadable, unreadableRange and sourceChanged events, oldest
  // first; the queue is empty afterwards.
  std::vector<ExtractionEvent> take_events();

  // Every byte the reader has stepped past: packets, unit padding, garbage, a dropped tail.
  uint64_t consumed_bytes() const { return read_total_ - (filled_ - pos_); }

  // The unit size in use: 188 until detected, then 188, 192 or 204.
  size_t unit_size() const { return unit_size_; }

  // unreadable_bytes, unreadable_ranges, unopened_recordings and changed_recordings; the others
  // stay 0.
  const RunCounters& counters() const { return counters_; }

  // From now on, a copy of the first recording's bytes goes to `into` as they are read, while
  // they come without a gap and until `limit` bytes are kept. For the PID probe, whose reading
  // the main pass then starts from.
  void keep_start(std::vector<uint8_t>* into, size_t limit) {
    kept_ = into;
    keep_limit_ = limit;
  }

 private:
  // Everything next_packet's inline case does not cover: refills, size detection, sync search,
  // the end of the data and errors.
  Result<PacketRead> next_packet_slowly(const uint8_t*& packet);
  // Where a recording begins, or reading resumed after an unreadable range, in the buffer. It
  // always lies within the first two units of a refilled buffer.
  struct Boundary {
    bool pending = false;
    size_t at = 0;
    bool new_recording = false;  // detect the unit size from here
    bool after_gap = false;      // no packet may span it; sync is found anew
  };

  // Tops the buffer up when fewer than two units remain.
  void refill();
  // Reads into the free part of the buffer until it is full, the open recording ends (with bytes
  // read), an unreadable range follows the bytes read, or no recording is left.
  void read_ahead();
  // Takes in `size` bytes just read into the free part at the recording's current offset.
  void take_read(size_t size);
  // A read at the current offset failed with `error_number`: what read_ahead does then (see the
  // header comment). Leaves the offset after the unreadable range, or closes the recording when
  // the range reaches its end. True when a range was skipped (false: the read went through after
  // all).
  bool read_past_failure(int error_number);
  // Whether a small read at `offset` succeeds.
  bool readable_at(uint64_t offset);
  // false: the recording could not be opened; it is named in an event and skipped.
  bool open_next_source();
  // At the end of the open recording: queues sourceChanged when its size did not hold.
  void close_source();
  void mark_boundary(size_t at, bool new_recording, bool after_gap);
  void pass_boundary();
  // From the bytes at `from`: true when a unit size fits.
  bool detect_unit_size(size_t from);

  std::vector<std::filesystem::path> sources_;
  const RecordingFiles* files_;
  size_t next_source_ = 0;
  UniqueFd file_;
  uint64_t file_size_ = 0;    // the open recording's size when it was opened
  uint64_t file_offset_ = 0;  // where the next read of it starts
  uint64_t file_read_ = 0;    // bytes read from it
  // The first recording's first bytes, from memory, and how many of them are handed on.
  std::vector<uint8_t> held_;
  size_t held_used_ = 0;
  std::vector<uint8_t>* kept_ = nullptr;
  size_t keep_limit_ = 0;

  std::unique_ptr<uint8_t[]> buffer_;
  size_t filled_ = 0;
  size_t pos_ = 0;
  size_t unit_size_ = kTsPacketSize;
  size_t fast_end_ = 0;  // filled_, or the pending boundary
  Boundary boundary_;
  bool gap_next_ = false;  // the next refill's bytes follow an unreadable range
  bool in_sync_ = false;
  // No more refills: every recording is used up.
  bool end_of_data_ = false;
  // Every byte read from the recordings; those not yet stepped past are the buffer's unread part.
  uint64_t read_total_ = 0;

  RunCounters counters_;
  std::vector<ExtractionEvent> events_;
};

}  // namespace zelvan
