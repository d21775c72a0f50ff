// FolderMemory: a session's side of the folder ledger (folder_ledger.h).
//
// Before the run it reads the ledger (setting a refused one aside, with a stateRefused event),
// prints every recording and leaves out those an earlier run read to their end (a
// sourceSkipped event each), unless the request asks to read everything again. After the run
// it lists the folder's files as they are on disk (the earlier runs' list with this run's
// files in place of theirs, less the files no longer there) and writes the ledger anew; the
// recordings of this run are added only when the run read them all to their end.
//
// Without a state key it does nothing: every recording is read, nothing is listed or written.
//
// Threading: the session's worker thread.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "extractor/extraction_event.h"
#include "extractor/extraction_session.h"
#include "extractor/folder_ledger.h"

namespace zelvan {

class FolderMemory {
 public:
  // `sources` in the order they are read.
  FolderMemory(const ExtractionRequest& request, const std::vector<std::filesystem::path>& sources);

  bool enabled() const { return key_.has_value(); }
  const std::vector<std::filesystem::path>& to_read() const { return to_read_; }
  uint64_t skipped() const { return skipped_; }
  // The events of the look before the run (stateRefused, sourceSkipped), in order.
  std::vector<ExtractionEvent> take_events() { return std::move(events_); }
  std::optional<EarlierRuns> earlier() const;

  // The folder's files after the run, with `now` (what this run's copies left) in place; writes
  // the ledger. `read_all`: every recording was read to its end. Once, at the end of the run.
  std::vector<FolderFile> settle(std::vector<FolderFile> now, bool read_all);

 private:
  std::filesystem::path output_dir_;
  std::optional<StateKey> key_;
  FolderLedger ledger_;
  std::vector<std::filesystem::path> to_read_;
  std::vector<RecordingPrint> prints_;  // of to_read_, those that could be printed
  uint64_t skipped_ = 0;
  std::vector<ExtractionEvent> events_;
};

}  // namespace zelvan
