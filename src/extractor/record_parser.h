// RecordParser: finds the file records in the followed stream's data bytes and turns them into
// files through its RecordStore: the OutputStore (the single best copy of each file) or the
// AssemblingStore (each file put together from all of its copies).
//
// A byte-stream state machine: the session feeds it runs of any length, in stream order, and
// its state carries over from one run (and one recording) to the next. It
//  - finds records by their magic (an optional second magic is dropped),
//  - rejects impossible headers (headerRejected),
//  - salvages a name that runs into the next record and re-parses that record (damagedName),
//  - in a body, holds back bytes that could begin a magic; a whole magic followed by a valid
//    header cuts the file short (resynced), anything else was file content
//    (falsePositiveMagic) and is written in place.
// Bad input never stops it; output errors become the pending error (see OutputStore).
//
// Data comes with its place in the stream (DataPiece). Where a piece does not follow the last
// one, bytes were lost: inside a body the store is told (jump); when assembling, a loss inside a
// record's header or name abandons the record, since its name or sizes can no longer be trusted.
//
//   RecordParser parser(output_dir, CopyRule::assemble);
//   std::vector<ExtractionEvent> events;
//   parser.feed(piece, events);           // events appended in the order they arose
//   if (parser.has_pending_error()) ...   // the run ends
//   ParseOutcome outcome = parser.finish();
//
// Threading: one parser per session, used only on the session's worker thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "extractor/extraction_event.h"
#include "extractor/output_fs.h"
#include "extractor/output_store.h"
#include "extractor/record_header.h"
#include "extractor/record_store.h"
#include "extractor/run_counters.h"
#include "extractor/stream_aligner.h"

namespace zelvan {

// Which copy of each file the output keeps.
enum class CopyRule {
  assemble,     // every copy's bytes, put together at their places in the file
  single_copy,  // the single best copy
};

struct ParseOutcome {
  std::vector<ExtractedFile> files;
  // fileFailed events of files that failed while they were written out at the end.
  std::vector<ExtractionEvent> late_events;
  // The parser's and its store's counters, and repaired_files from `files`; the packet counters
  // stay 0.
  RunCounters counters;
  // "clean", "mid-magic2", "mid-header" or "mid-filename".
  std::string end_state;
  std::optional<Error> pending_error;
  // The store's take_folder_files.
  std::vector<FolderFile> folder_files;
};

class RecordParser {
 public:
  explicit RecordParser(std::filesystem::path output_dir, CopyRule rule = CopyRule::single_copy,
                        const OutputFs& fs = real_output_fs());
  ~RecordParser();

  // Consumes every byte of the piece; appends the events that arose, in order, to `events` (the
  // caller reuses the vector).
  void feed(const DataPiece& piece, std::vector<ExtractionEvent>& events);
  // Bytes that follow the last ones in the stream.
  void feed(std::span<const uint8_t> bytes, std::vector<ExtractionEvent>& events);

  // True while a record is being read (any state but searching for a magic).
  bool in_record() const { return state_ != State::searching; }

  // The stream lost data while this record was read: its file is listed as truncated. Between
  // records there is nothing to damage, and a mark there must not reach the next record.
  void mark_damaged() {
    if (in_record()) store_->mark_damaged();
  }

  // What earlier runs into the folder left (RecordStore::go_on_from); before the first feed.
  void go_on_from(EarlierRuns earlier) { store_->go_on_from(std::move(earlier)); }

  bool has_pending_error() const { return store_->has_pending_error(); }
  std::optional<Error> take_pending_error() { return store_->take_pending_error(); }

  // End of data: finalises an unfinished file (its promoted / fileCompleted events are dropped;
  // it appears only in the list) and names the state the stream ended in. Call once.
  // `before_each_file` goes to the store's finish_files.
  ParseOutcome finish(const std::function<void()>& before_each_file = nullptr);
  // After finish: lets the store and its per-file state go (megabytes for tens of thousands of
  // files) before the final list is written out. Nothing but destruction may follow.
  void release_store() { store_.reset(); }

 private:
  enum class State { searching, header, filename, body, resync_check };

  // Feeds bytes that lie at `at` in the stream, or that are looked at again (nothing).
  void feed_at(std::span<const uint8_t> bytes, std::optional<StreamPosition> at,
               std::vector<ExtractionEvent>& events);
  // Bytes were lost before the piece `next`.
  void on_loss(const DataPiece& next, std::vector<ExtractionEvent>& events);

  size_t step_searching(std::span<const uint8_t> bytes);
  size_t step_header(std::span<const uint8_t> bytes, std::vector<ExtractionEvent>& events);
  size_t step_filename(std::span<const uint8_t> bytes, std::vector<ExtractionEvent>& events);
  size_t step_body(std::span<const uint8_t> bytes, std::vector<ExtractionEvent>& events);
  static size_t content_run(std::span<const uint8_t> bytes, size_t end);
  size_t step_resync_check(std::span<const uint8_t> bytes, std::vector<ExtractionEvent>& events);

  void begin_name(const RecordHeader& header);
  void write_held_prefix();
  void finalize_file(RecordEnd end, std::vector<ExtractionEvent>& events);
  void reset();

  const CopyRule rule_;
  State state_ = State::searching;
  // Where the next byte of the stream lies, once any has been fed.
  std::optional<StreamPosition> next_at_;
  // Where the byte being looked at lies; nothing while bytes are looked at again.
  std::optional<StreamPosition> cursor_;
  size_t magic_matched_ = 0;  // how many magic bytes end the searched window

  std::array<uint8_t, kMagicSize> second_magic_{};
  size_t second_magic_count_ = 0;
  bool second_magic_checked_ = false;
  std::array<uint8_t, kHeaderSize> header_{};
  size_t header_count_ = 0;

  std::array<uint8_t, kMaxNameLen> name_{};
  size_t name_len_ = 0;
  size_t name_count_ = 0;

  uint64_t declared_ = 0;
  size_t held_ = 0;  // body bytes matching the magic's beginning, not yet written
  uint64_t suspect_offset_ = 0;
  std::array<uint8_t, kMagicSize + kHeaderSize> check_{};
  size_t check_count_ = 0;

  RunCounters counters_;
  std::unique_ptr<RecordStore> store_;
};

}  // namespace zelvan
