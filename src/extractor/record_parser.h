// RecordParser: finds the file records in the followed stream's data bytes and hands each one
// on as record values (record_values.h) to a RecordSink, the keeper of the files: the session's
// store. It writes nothing itself.
//
// A byte-stream state machine: the session feeds it runs of any length, in stream order, and
// its state carries over from one run (and one recording) to the next. It
//  - finds records by their magic (an optional second magic is dropped),
//  - rejects impossible headers (headerRejected),
//  - salvages a name that runs into the next record and re-parses that record (damagedName),
//  - in a body, holds back bytes that could begin a magic; a whole magic followed by a valid
//    header cuts the file short (resynced), anything else was file content
//    (falsePositiveMagic) and is handed on in place.
// Bad input never stops it.
//
// Data comes with its place in the stream (DataPiece). Where a piece does not follow the last
// one, bytes were lost; what that does depends on the loss rule (LossRule). The body ends where
// the keeper's answer says the body offset reached its declared size: a keeper that places bytes
// by their stream position counts lost bytes too, and decides when a run of unknown place has
// found it.
//
//   RecordParser parser(store_feed, LossRule::place);
//   std::vector<ExtractionEvent> events;
//   parser.feed(piece, events);            // events appended in the order they arose
//   ParserEnd end = parser.finish();       // the state the stream ended in, the counters
//
// Threading: one parser per session, used only on the session's worker thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "extractor/extraction_event.h"
#include "extractor/record_header.h"
#include "extractor/record_values.h"
#include "extractor/run_counters.h"
#include "extractor/stream_aligner.h"

namespace zelvan {

// What a loss in the stream (a piece that does not follow the last one) does.
enum class LossRule {
  // The bytes after it are read as if they followed: a copy is kept or dropped whole (the
  // single best copy). A loss after a continuity break damages the record being read.
  read_across,
  // Bytes are placed where they lie in the stream (assembling): a magic cannot span a loss; one
  // inside a record's header or name abandons the record, since its name or sizes can no longer
  // be trusted; one inside a body is handed on (RecordLoss), and ends the body when the keeper's
  // body offset reaches the declared size; one while a magic inside the body is being checked
  // ends the file at that magic.
  place,
};

// What the parser knows when the data ends.
struct ParserEnd {
  // "clean", "mid-magic2", "mid-header" or "mid-filename".
  std::string end_state;
  // magics_found, rejected_headers, damaged_names, resync_count, false_positive_magics; the
  // others stay 0.
  RunCounters counters;
};

class RecordParser {
 public:
  // `sink` takes the records' values, and must outlive the parser.
  explicit RecordParser(RecordSink& sink, LossRule rule = LossRule::read_across);

  // Consumes every byte of the piece; appends the events that arose, in order, to `events` (the
  // caller reuses the vector): the parser's own and those of the sink.
  void feed(const DataPiece& piece, std::vector<ExtractionEvent>& events);
  // Bytes that follow the last ones in the stream.
  void feed(std::span<const uint8_t> bytes, std::vector<ExtractionEvent>& events);

  // True while a record is being read (any state but searching for a magic).
  bool in_record() const { return state_ != State::searching; }

  // End of data: ends an unfinished file (RecordEnded end_of_data; the events it gives rise to
  // are dropped: the file appears only in the final list) and names the state the stream ended
  // in. Call once.
  ParserEnd finish();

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
  // Hands body bytes on; the answer moves the body offset.
  void hand_on(std::span<const uint8_t> bytes, std::vector<ExtractionEvent>& events);
  void write_held_prefix(std::vector<ExtractionEvent>& events);
  void finalize_file(RecordEnd end, std::vector<ExtractionEvent>& events);
  void reset(std::vector<ExtractionEvent>& events);

  RecordSink& sink_;
  const LossRule rule_;
  State state_ = State::searching;
  // Whether the sink holds a record: since a RecordBegin or RecordDamaged, until RecordEnded or
  // RecordDropped.
  bool sink_open_ = false;
  // Where the next byte of the stream lies, once any has been fed.
  StreamPosition next_at_;
  bool fed_ = false;
  // Where the run being looked at lies (nothing while bytes are looked at again), and how far
  // into it the current step begins.
  const StreamPosition* run_at_ = nullptr;
  size_t run_pos_ = 0;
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
  uint64_t body_offset_ = 0;  // the sink's last answer
  std::string display_name_;  // the sink's name for the current record
  size_t held_ = 0;           // body bytes matching the magic's beginning, not yet handed on
  uint64_t suspect_offset_ = 0;
  std::array<uint8_t, kMagicSize + kHeaderSize> check_{};
  size_t check_count_ = 0;

  RunCounters counters_;
};

}  // namespace zelvan
