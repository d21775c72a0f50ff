// AssemblingStore: puts each file together from all of its copies.
//
// A broadcast repeats its files all day, and at real reception loss every copy of a large file
// lacks some packets, while the copies together hold every byte. This store writes each copy's
// bytes into one image of the file (a sparse part file, "<name>.zelvan-part") at the offsets
// where they belong, and calls the file complete only when every byte is confirmed:
//  - A copy's bytes are placed exactly where the stream proves their offset: from the body's
//    start up to the first loss, and after every loss whose size the packets tell
//    (StreamAligner). After a loss of unknown size, the bytes that follow are put where their
//    content agrees with proven bytes, if that place is unique (content_alignment.h), or else
//    at the estimate, loose, only into holes.
//  - A byte is confirmed when two copies agree on it and at least one placed it exactly
//    (PlacementMap). Disagreeing single placements are settled by later copies: a proven byte
//    replaces a loose one, and a later proven byte replaces an earlier unconfirmed one. A proven
//    byte that contradicts a confirmed one is not written; the rest of that copy's run is placed
//    by content again, since its offset is now in doubt.
//  - A file changes during a recording now and then. A copy whose first run (from the body's
//    start to its first loss) disagrees with proven bytes is a new version with an image of its
//    own, so versions never mix; its bytes are taken back out of the old image. Contradictions
//    further in cannot tell a new version from a misplaced run, so a version contradicted by two
//    copies is not completed by assembly at all.
//  - A copy received whole (no loss, every declared byte) is complete on its own, as before.
// Each byte reaches the disk about once: bytes already placed are compared, not written again;
// a completed file's later copies are skipped as repeats; each image is synced once, when it is
// finished. At the end of the session every incomplete file is written out under its final name
// at its true length, its holes left as holes; between versions, as between copies before, the
// one holding more bytes is kept.
//
// Memory: one 1 MiB chunk of the current copy and one 1 MiB scratch buffer, plus the placement
// maps, whatever the recording's size.
//
// Threading: owned by the session's record parser; used only on the worker thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/unique_fd.h"
#include "extractor/content_alignment.h"
#include "extractor/file_syscalls.h"
#include "extractor/image_file.h"
#include "extractor/name_claims.h"
#include "extractor/output_folder.h"
#include "extractor/placement_map.h"
#include "extractor/record_store.h"
#include "extractor/spill_file.h"

namespace zelvan {

class AssemblingStore final : public RecordStore {
 public:
  explicit AssemblingStore(std::filesystem::path output_dir,
                           const FileSyscalls& calls = real_file_syscalls());
  AssemblingStore(const AssemblingStore&) = delete;
  AssemblingStore& operator=(const AssemblingStore&) = delete;
  ~AssemblingStore() override;

  [[nodiscard]] bool start_file(std::string_view decoded_name, uint64_t payload_size,
                                std::optional<StreamPosition> body_at,
                                std::vector<ExtractionEvent>& events) override;
  void write(std::span<const uint8_t> bytes) override;
  void jump(const DataPiece& next) override;
  void finalize(RecordEnd end, std::vector<ExtractionEvent>& events) override;
  void clear_record() override;
  void mark_damaged() override { damaged_ = true; }

  uint64_t written() const override { return written_; }
  const std::string& display_name() const override { return display_name_; }

  std::vector<ExtractedFile> finish_files(const std::function<void()>& before_each_file) override;
  const RunCounters& counters() const override { return counters_; }
  bool has_pending_error() const override { return pending_error_.has_value(); }
  std::optional<Error> take_pending_error() override;

 private:
  // A run that could not be placed when it came: its bytes wait in the spill file, and it is
  // tried again whenever another copy of its version has placed its bytes.
  struct WaitingRun {
    uint32_t copy = 0;
    uint32_t epoch = 0;  // runs of one copy and epoch lie at known distances from each other
    uint32_t run = 0;
    uint64_t estimate = 0;  // where the loss evidence put it
    uint64_t below = 0, above = 0;
    uint32_t previous_epoch = UINT32_MAX;  // see EpochFooting
    uint64_t own_below = 0, own_above = 0;
    uint64_t spill_at = 0;
    uint64_t size = 0;
    // The version's placed and confirmed bytes when it was last tried: with nothing new placed,
    // trying again cannot succeed.
    uint64_t tried_at = UINT64_MAX;
  };
  struct Version {
    uint64_t size = 0;
    std::string part_name;
    PlacementMap map;
    uint32_t copies = 0;         // copies that placed or confirmed bytes in it
    uint32_t contradicting = 0;  // copies whose proven bytes contradicted confirmed ones
    bool complete = false;
    std::vector<WaitingRun> waiting;
    FileIdentity identity;  // of the part file, which is opened again for each copy
  };
  struct NamedFile {
    std::vector<std::string> levels;
    std::vector<Version> versions;
    size_t list_index = 0;  // its entry in files_, once it has one
    bool listed = false;
  };
  // How the offset of the current bytes is known.
  enum class Footing { exact, aligned, estimated, unknown };
  struct EpochFooting {
    uint32_t epoch = 0;
    int64_t shift = 0;  // body offset minus stream offset
    Footing footing = Footing::unknown;
    uint32_t root = 0;  // the copy an aligned footing rests on
    uint64_t below = 0, above = 0;  // the range of an unplaced footing, all losses since a known place
    // The epoch of the data before it, and the range of its own loss alone: once that data finds
    // its place, this epoch's range is its own loss's.
    uint32_t previous_epoch = UINT32_MAX;
    uint64_t own_below = 0, own_above = 0;
  };
  // How placing a run ended.
  struct Placed {
    enum class Outcome { done, new_version, contradicted } outcome = Outcome::done;
    uint64_t at = 0;  // where the run disagreed
  };

  void set_footing(std::optional<StreamPosition> body_at);
  void start_run() {
    run_id_ = ++runs_;
    run_confirmed_ = false;
  }
  // Places the buffered chunk; an unknown footing waits for enough bytes unless `forced`.
  void place_chunk(bool forced);
  void align_chunk();
  // Places bytes as single placements resting on `root`, or (no root) as tentative ones.
  Placed place(uint64_t offset, std::span<const uint8_t> bytes, std::optional<uint32_t> root);
  void start_new_version(uint64_t agreed_up_to);
  void wait_for_later_copies(uint64_t at, std::span<const uint8_t> bytes);
  void place_waiting_runs(Version& v);
  // Places a waiting run at `offset`, resting on `root`; false when placing it failed.
  bool place_waiting_run(const WaitingRun& w, uint64_t offset, uint32_t root);
  void complete_version(Version& version, bool repaired, std::vector<ExtractionEvent>& events);
  void settle(NamedFile& file, ExtractedFile& entry);
  void remove_part_files(const NamedFile& file, size_t except);
  ExtractedFile& list_entry(NamedFile& file);
  Version& version() { return current_->versions[version_]; }
  // The current image's bytes, for content alignment.
  ImageReader image_reader() const {
    return [this](uint64_t at, std::span<uint8_t> into) { return image_.read_at(at, into); };
  }
  void fail(std::string_view action, const Error& error);

  const std::filesystem::path output_dir_;
  const FileSyscalls& calls_;
  std::unique_ptr<uint8_t[]> chunk_;
  std::unique_ptr<uint8_t[]> scratch_;

  // The current copy.
  std::string display_name_;
  NamedFile* current_ = nullptr;
  size_t version_ = 0;
  UniqueFd folder_;
  ImageFile image_;
  uint64_t declared_ = 0;
  uint64_t written_ = 0;  // the body offset reached, as far as it is known for certain
  bool repeat_skip_ = false;
  bool damaged_ = false;
  bool failed_ = false;      // an output error hit this copy
  bool first_run_ = true;    // no loss since the body's start
  bool contributed_ = false;
  bool contradicted_ = false;
  std::vector<MissingRange> first_run_writes_;  // what the first run wrote into the image
  uint32_t copy_id_ = 0;  // every copy gets its own, from 1
  uint32_t run_id_ = 0;   // every run (a copy's bytes between two losses) too
  uint32_t runs_ = 0;
  bool run_confirmed_ = false;  // the current run's offset is confirmed
  Footing footing_ = Footing::unknown;
  uint32_t root_ = 0;     // the root of an exact or aligned footing
  uint64_t offset_ = 0;      // body offset of the next byte, by the current footing
  uint64_t below_ = 0, above_ = 0;  // the range of an unknown footing
  uint32_t epoch_ = 0;
  uint64_t stream_next_ = 0;  // stream offset of the next byte
  std::vector<EpochFooting> epochs_;
  uint64_t chunk_at_ = 0;
  size_t chunk_size_ = 0;

  // The session.
  std::unordered_map<std::string, NamedFile> named_;
  NameClaims claims_{output_dir_};
  std::vector<ExtractedFile> files_;
  std::vector<NamedFile*> listed_files_;  // parallel to files_
  SpillFile spill_;
  uint64_t unnamed_counter_ = 0;
  RunCounters counters_;
  std::optional<Error> pending_error_;
};

}  // namespace zelvan
