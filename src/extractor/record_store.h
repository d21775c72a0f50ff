// RecordStore: what keeps the files of the records the parser finds. Two stores implement it:
// the OutputStore keeps the single best copy of each file, and the AssemblingStore puts each file
// together from all of its copies.
//
// Per record the store is called start_file, then write for the body bytes in stream order, with
// jump wherever bytes of the body were lost in between, then finalize (or clear_record for a
// record that is abandoned). `written` is the body offset reached: the bytes handed over, plus,
// for a store that places bytes by their stream position, the bytes known to be lost.
// StoreFeed makes those calls from the parser's record values (record_values.h) and answers
// the parser from the store.
//
// Threading: a store belongs to the session and its worker thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "extractor/extraction_event.h"
#include "extractor/folder_ledger.h"
#include "extractor/record_values.h"
#include "extractor/run_counters.h"
#include "extractor/stream_aligner.h"

namespace zelvan {

class RecordStore {
 public:
  virtual ~RecordStore() = default;

  // Starts the current record's file; `body_at` is where its body's first byte lies in the
  // stream, when known. Emits skippedRepeat and fileStarted. False: the record is abandoned (an
  // output error, now pending, or a name that would leave the output folder), nothing emitted.
  [[nodiscard]] virtual bool start_file(std::string_view decoded_name, uint64_t payload_size,
                                        std::optional<StreamPosition> body_at,
                                        std::vector<ExtractionEvent>& events) = 0;
  // The next body bytes, right after the last ones.
  virtual void write(std::span<const uint8_t> bytes) = 0;
  // The next body bytes begin where `next` says, not right after the last ones.
  virtual void jump(const DataPiece& next) = 0;
  // Ends the current file; emits promoted, fileRepaired and fileCompleted as the store decides.
  virtual void finalize(RecordEnd end, std::vector<ExtractionEvent>& events) = 0;
  // Back to no record.
  virtual void clear_record() = 0;
  // The stream lost data during this record in a way the store cannot place.
  virtual void mark_damaged() = 0;

  virtual uint64_t written() const = 0;
  // The current record's name relative to the output folder, "/" between levels.
  virtual const std::string& display_name() const = 0;

  // End of the session: settles every file (an assembling store writes out what it holds) and
  // returns the final list, one entry per name. Writing files out may take long on a slow
  // stick: `before_each_file`, when given, is called before each one, so that the session can
  // show that it is still at work.
  virtual std::vector<ExtractedFile> finish_files(const std::function<void()>& before_each_file) = 0;
  // Every file this run's copies went to, as the output folder holds it once finish_files is
  // done, by name. Once, after finish_files: the list is handed over.
  virtual std::vector<FolderFile> take_folder_files() = 0;
  // What earlier runs into the same folder left; called before the first record. A store that
  // assembles goes on from their kept state; one that keeps single copies ignores it.
  virtual void go_on_from(EarlierRuns earlier) { (void)earlier; }
  // The store's counters (skipped_repeats, promotions); the others stay 0.
  virtual const RunCounters& counters() const = 0;
  // fileFailed events that arose where no event list was at hand (writing files out at the end),
  // and counts them.
  virtual void take_file_failures(std::vector<ExtractionEvent>& events) = 0;
  virtual bool has_pending_error() const = 0;
  virtual std::optional<Error> take_pending_error() = 0;
};

// Hands a parser's record values to a store and answers from it.
class StoreFeed final : public RecordSink {
 public:
  explicit StoreFeed(RecordStore& store) : store_(store) {}
  RecordAnswer take(const RecordValue& value, std::vector<ExtractionEvent>& events) override;

 private:
  RecordStore& store_;
};

// What a store holds at the end of the session.
struct ParseOutcome {
  std::vector<ExtractedFile> files;
  // fileFailed events of files that failed while they were written out at the end.
  std::vector<ExtractionEvent> late_events;
  // The store's counters, and repaired_files from `files` (the session adds the parser's); the
  // packet counters stay 0.
  RunCounters counters;
  std::optional<Error> pending_error;
  // The store's take_folder_files.
  std::vector<FolderFile> folder_files;
};

// End of the session: settles the store's files (finish_files, with `before_each_file`) and
// takes what it holds.
ParseOutcome finish_store(RecordStore& store, const std::function<void()>& before_each_file = nullptr);

}  // namespace zelvan
