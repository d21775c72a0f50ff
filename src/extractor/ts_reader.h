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
// The unit size on the medium (188, 192 or 204 bytes) is detected once, in the first buffer of
// the whole stream, and kept for every later recording. Packets are found by their sync byte:
// in sync, any 0x47 at the next unit start is taken; out of sync, a 0x47 is taken only when
// another 0x47 follows one unit later (or that place is past the buffered bytes). Garbage, lost
// sync and a final run shorter than a packet are stepped over and counted as consumed.
//
// Read-ahead: a 512 KiB buffer is refilled, to the brim, only when fewer than two units remain
// unread in it; a recording is opened (and its sourceOpened queued) when a refill needs it. So a
// recording's sourceOpened can come out before the last packets of the one before it. Reads go
// straight into the free part of the buffer (hundreds of KiB per read(2)); a separate read
// buffer in front of it would only add a copy.
//
// I/O errors: packets already in the buffer are always handed out first. Only when they are used
// up does next_packet return the error, naming the recording beside the system's text ("Could not
// open the recording "/media/usb/rec_2.ts": No such file or directory (os error 2)"); the sourceOpened of a recording that could not be opened is queued at that moment, so it
// follows the packets of the recordings before it. After an error, every later call returns the
// same error again.
//
// Only regular files are read: a named pipe, a device or a folder fails as an I/O error naming it
// (opened without waiting, so a pipe with no writer cannot hold the reader). A recording that
// ends with another number of bytes read from it than its size when it was opened was cut or
// written to meanwhile; a `sourceChanged` event is queued for it.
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

  explicit TsReader(std::vector<std::filesystem::path> sources);
  ~TsReader() = default;
  TsReader(TsReader&&) noexcept = default;
  TsReader& operator=(TsReader&&) noexcept = default;
  TsReader(const TsReader&) = delete;
  TsReader& operator=(const TsReader&) = delete;

  // error: opening or reading a recording failed.
  [[nodiscard]] Result<PacketRead> next_packet(TsPacket& packet) {
    const uint8_t* at = nullptr;
    Result<PacketRead> got = next_packet_in_place(at);
    if (got && *got == PacketRead::packet) std::memcpy(packet.data(), at, kTsPacketSize);
    return got;
  }

  // The same, without the copy: with PacketRead::packet, `at` points at the packet in the
  // reader's buffer, where it stays until the next call.
  [[nodiscard]] Result<PacketRead> next_packet_in_place(const uint8_t*& at) {
    // Nearly every call lands here, so it stays inline: in sync, a sync byte where the next unit
    // starts, and at least two units buffered (so no refill is due and the whole unit is there).
    if (in_sync_ && filled_ - pos_ >= 2 * unit_size_ && buffer_[pos_] == kTsSyncByte) {
      at = buffer_.get() + pos_;
      pos_ += unit_size_;
      return PacketRead::packet;
    }
    return next_packet_slowly(at);
  }

  // Whether take_events would hand anything over; lets a caller skip it on every packet.
  bool has_events() const { return !events_.empty(); }

  // Queued sourceOpened events, oldest first; the queue is empty afterwards.
  std::vector<ExtractionEvent> take_events();

  // Every byte the reader has stepped past: packets, unit padding, garbage, a dropped tail.
  uint64_t consumed_bytes() const { return read_total_ - (filled_ - pos_); }

  // The unit size in use: 188 until detected, then 188, 192 or 204.
  size_t unit_size() const { return unit_size_; }

 private:
  // Everything next_packet's inline case does not cover: refills, size detection, sync search,
  // the end of the data and errors.
  Result<PacketRead> next_packet_slowly(const uint8_t*& packet);
  // Tops the buffer up when fewer than two units remain; a failure is kept in pending_error_.
  void refill();
  // Reads into the free part of the buffer until it is full, no recording is left or an I/O
  // error is met.
  void read_ahead();
  // false: the recording could not be opened; the error and its event are pending.
  bool open_next_source();
  // At the end of the open recording: queues sourceChanged when its size did not hold.
  void close_source();
  void detect_unit_size();


  std::vector<std::filesystem::path> sources_;
  size_t next_source_ = 0;
  UniqueFd file_;
  uint64_t file_size_ = 0;  // the open recording's size when it was opened
  uint64_t file_read_ = 0;  // bytes read from it

  std::unique_ptr<uint8_t[]> buffer_;
  size_t filled_ = 0;
  size_t pos_ = 0;
  size_t unit_size_ = kTsPacketSize;
  bool size_detected_ = false;
  bool in_sync_ = false;
  // No more refills: every recording is used up, or an I/O error is waiting.
  bool end_of_data_ = false;
  // Every byte read from the recordings; those not yet stepped past are the buffer's unread part.
  uint64_t read_total_ = 0;

  // An I/O error met while reading ahead, with the event of the recording that failed to open;
  // both come out once the buffered packets are used up.
  std::optional<Error> pending_error_;
  std::optional<ExtractionEvent> pending_event_;

  std::vector<ExtractionEvent> events_;
};

}  // namespace zelvan
