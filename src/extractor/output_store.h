// OutputStore: the output-folder side of the engine.
//
// For each record the parser accepts, the store turns the decoded name into a safe path inside
// the output folder, writes the body into "<final name>.zelvan-part" next to the final place,
// and when the record ends decides what the folder keeps:
//  - a complete copy always wins: it replaces whatever is on disk (a promotion when something
//    was there), and later records of that name are read without writing (skipped repeats);
//  - a truncated copy replaces an existing file only when it holds more bytes; on a tie the
//    existing file stays.
// A finished file is flushed and synced to the device before it gets its final name, so every
// listed file is durable. A name whose path clashes with another file or folder (one record
// "docs", another "docs/readme.txt") goes under a "~" name (NameClaims) with a nameClash event;
// part files are created new, never through whatever was at their name. The first output
// error of the session becomes the pending error,
// "Could not <action> for \"<name>\": <os error text> — check free disk space and permissions".
//
// The store also holds the per-record fields: the bytes handed over (`written`, which the parser
// follows through StoreFeed's answers), the damaged flag and the repeat-skip mode.
//
// Threading: owned by the session; used only on the session's worker thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "extractor/extraction_event.h"
#include "extractor/kept_copy_match.h"
#include "extractor/output_file.h"
#include "extractor/output_fs.h"
#include "extractor/output_naming.h"
#include "extractor/output_placement.h"
#include "extractor/record_store.h"

namespace zelvan {

// The window of the kept file a compared copy reads through: the end of the write buffer, lent
// out while the copy is compared (its bytes then are few: only those the kept file lacks).
inline constexpr size_t kMatchWindowSize = 256 * 1024;
static_assert(kMatchWindowSize >= KeptCopyMatch::kLookAhead + KeptCopyMatch::kNeedle);

class OutputStore final : public RecordStore {
 public:
  // `buffer_size`: of the write buffer, at least kSmallestOutputBuffer.
  explicit OutputStore(std::filesystem::path output_dir, const OutputFs& fs = real_output_fs(),
                       size_t buffer_size = kOutputBufferSize);
  OutputStore(const OutputStore&) = delete;
  OutputStore& operator=(const OutputStore&) = delete;
  ~OutputStore() override;

  // Starts the current record's file: emits skippedRepeat (a repeat of a complete file, then only
  // counted) and fileStarted. Returns false when the record is abandoned (an output error, now
  // pending, or a name that would leave the output folder); nothing is emitted then.
  // The body's place in the stream is not used: a copy is kept or dropped whole.
  [[nodiscard]] bool start_file(std::string_view decoded_name, uint64_t payload_size,
                                std::optional<StreamPosition> body_at,
                                std::vector<ExtractionEvent>& events) override;

  // Appends body bytes (in repeat-skip mode, or after a write error, only counts them). A
  // packet's worth of bytes usually just goes into the buffer.
  void write(std::span<const uint8_t> bytes) override {
    if (match_) {
      take_compared(bytes);
    } else if (writer_ && !writer_->buffer_if_room(bytes)) {
      append_to_writer(bytes);
    }
    written_ += bytes.size();
    if (!kept_for_certain_ && written_ > to_beat_) keep_for_certain();
  }
  // Bytes after a loss are appended like the others; the copy is damaged.
  void jump(const DataPiece&) override { mark_damaged(); }

  // Ends the current file: flush, sync, keep / promote / rename; emits promoted and
  // fileCompleted and updates the file list.
  void finalize(RecordEnd end, std::vector<ExtractionEvent>& events) override;

  // Back to no record: damaged flag and repeat-skip mode off, nothing written.
  void clear_record() override;
  void mark_damaged() override {
    damaged_ = true;
    // Damaged, it is truncated, and it can hold no more than its declared size: when that is no
    // more than the file already kept, it cannot replace it, and nothing more of it is written.
    if (!kept_for_certain_ && declared_ <= to_beat_) stop_writing();
  }

  uint64_t written() const override { return written_; }
  const std::string& display_name() const override { return placement_.display_name(); }

  // The kept copies, as they are listed.
  std::vector<ExtractedFile> finish_files(const std::function<void()>&) override { return files_; }
  std::vector<FolderFile> take_folder_files() override;
  const RunCounters& counters() const override { return counters_; }
  void take_file_failures(std::vector<ExtractionEvent>& events) override {
    placement_.take_file_failures(events, counters_);
  }
  bool has_pending_error() const override { return placement_.has_pending_error(); }
  std::optional<Error> take_pending_error() override { return placement_.take_pending_error(); }

 private:
  // The writer's slow path: the buffer is full or the run is large; a failure closes the writer.
  void append_to_writer(std::span<const uint8_t> bytes);
  void record_error(std::string_view action, const Error& error);
  std::span<uint8_t> write_buffer();
  // While a copy is compared: the writer's part of the buffer, and the match's window, which is
  // the buffer's end; a buffer too small to lend it stays the writer's whole, and the window is
  // one of its own.
  std::pair<std::span<uint8_t>, std::span<uint8_t>> buffers_for_match();
  // The record is damaged, the error recorded, and its part file closed without the buffered
  // bytes; the file keeps its part name.
  void close_writer_after_error(std::string_view action, const Error& error);
  uint64_t size_of_repeated_file() const;
  // The copy now holds more than the file it would replace: it is kept whatever comes.
  void keep_for_certain();
  void stop_writing();
  // A copy compared with the kept file: only the bytes that file lacks are written as they come.
  void take_compared(std::span<const uint8_t> bytes);
  // The compared copy is to be kept: its waiting bytes and the bytes it shares with the kept
  // file are written into its part file; false (the error recorded) when that failed.
  bool write_out_match();
  // The compared copy failed (its part file could not be written, or the kept file read): as a
  // failed write.
  void fail_match();
  ExtractedFile* find_entry(const std::string& name);

  OutputPlacement placement_;

  // Declared before the writer that borrows it, so that it outlives the writer.
  // The writer's 1 MiB (or the size the store is given), allocated on first use and reused; while
  // a copy is compared, its last kMatchWindowSize bytes are the match's window of the kept file.
  const size_t buffer_size_;
  std::unique_ptr<uint8_t[]> buffer_;
  std::unique_ptr<uint8_t[]> window_;  // the window when the buffer is too small to lend it

  // The current record.
  PlacedFile file_;
  std::string part_name_;
  FsFd folder_;  // the folder that holds the part file and the final file
  std::optional<OutputFile> writer_;
  // While the copy is not sure to be kept: the copy compared with the file at its final name.
  // Its part file then holds only the bytes that file lacks, at their offsets; the others are
  // written from the kept file once the copy is sure to replace it.
  std::optional<KeptCopyMatch> match_;
  KeptCopyMatch::Sink to_part_;  // writes the match's bytes into the part file
  std::optional<Error> sink_error_;
  uint64_t declared_ = 0;
  uint64_t written_ = 0;
  bool damaged_ = false;
  bool unwritten_ = false;  // the writer failed: the part file may lack bytes counted in written_
  bool repeat_skip_ = false;
  // Whether the copy is sure to be kept: nothing was at its final name when it started, or it
  // holds more than `to_beat_`, the size of what was. Until then its part file is neither
  // written back to the device early nor, if it loses, flushed or synced: a copy that is
  // deleted costs the device nothing.
  bool kept_for_certain_ = true;
  uint64_t to_beat_ = 0;
  bool stopped_ = false;  // it can no longer be kept, and is only counted

  // The session.
  std::vector<ExtractedFile> files_;
  std::unordered_map<std::string, size_t> file_index_;       // display name -> position in files_
  std::unordered_map<std::string, uint64_t> kept_declared_;  // display name -> the kept copy's size
  RunCounters counters_;
};

}  // namespace zelvan
