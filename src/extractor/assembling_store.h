// AssemblingStore: puts each file together from all of its copies.
//
// A broadcast repeats its files all day, and at real reception loss every copy of a large file
// lacks some packets, while the copies together hold every byte. This store writes each copy's
// bytes into one image of the file (a sparse part file, "<name>.zelvan-part") at the offsets
// where they belong, and calls the file complete only when it equals one version that was
// sent, byte for byte. Its parts, each in its own file:
//  - CopyFooting (copy_footing.h): where the current copy's bytes lie, as the stream and their
//    content tell: exactly where the stream proves their offset, where their content agrees with
//    proven bytes at one place only (content_alignment.h), or else at the estimate, as tentative
//    bytes that only fill holes;
//  - VersionImage (version_image.h): one version's part file and placement map, and the rule by
//    which a copy's bytes are confirmed, or show that the copy is of another version. The rule
//    and the argument for it are written there;
//  - WaitingRuns (waiting_runs.h): the runs placed only at their estimate, waiting for later
//    copies to place them by content: in the image, where they filled holes (or found the same
//    bytes), the rest in the spill file (spill_file.h).
//
// Each byte reaches the disk about once: bytes already placed (tentative ones included) are
// compared, not written again; waiting runs cost no second write while the image holds them;
// no write-back is started before a file's sync, so a page filled in by later copies is written
// once; a completed file's later copies are skipped as repeats; each image is synced once, when
// it is finished. At the end of the session every incomplete file is written out under its final name
// at its true length, its holes left as holes; between versions, as between copies before, the
// one holding more bytes is kept.
//
// A run into a folder that earlier runs filled goes on from there (go_on_from): a file complete
// on disk from an earlier run is a repeat, never rewritten, unless a copy of another size (a
// newer version) comes, which replaces it once it is complete and until then is kept aside; a
// file left incomplete goes on from the state kept beside it ("<name>.zelvan-state",
// kept_state.h): each version's VersionImage::State, taken back only when the state's seal and
// the digest of the image's placed bytes hold, so the rule applies to the copies of all the runs
// as to those of one (restored copy numbers are kept below the new run's). The runs still
// waiting are kept too: their bytes in "<name>.zelvan-state-wait", vouched for by the state. The state is taken over
// (removed) when the name's first copy comes, so a run killed later leaves no state that vouches
// for an image it has since written to: that file then starts again. At the end of the run the
// state of every incomplete file is written anew; a file that completes leaves none. Between an
// incomplete version and a file already at the name, the one holding more bytes is kept,
// counting what the earlier file really holds (its holes, as the folder's ledger tells them),
// not its length, which for a file written out with its holes is always the whole.
//
// Memory: one 1 MiB chunk of the current copy and a 256 KiB scratch buffer, plus the placement
// maps and the current copy's trace (a few entries per run), whatever the recording's size.
//
// Threading: owned by the session; used only on the worker thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "extractor/content_alignment.h"
#include "extractor/copy_footing.h"
#include "extractor/image_file.h"
#include "extractor/output_fs.h"
#include "extractor/output_placement.h"
#include "extractor/record_store.h"
#include "extractor/spill_file.h"
#include "extractor/version_image.h"
#include "extractor/waiting_runs.h"

namespace zelvan {

class AssemblingStore final : public RecordStore {
 public:
  explicit AssemblingStore(std::filesystem::path output_dir, const OutputFs& fs = real_output_fs());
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

  uint64_t written() const override { return footing_.written(); }
  const std::string& display_name() const override { return display_name_; }

  std::vector<ExtractedFile> finish_files(const std::function<void()>& before_each_file) override;
  std::vector<FolderFile> take_folder_files() override { return std::move(folder_list_); }
  // Only on the real file system: the kept state is read and written with the system's calls.
  void go_on_from(EarlierRuns earlier) override {
    if (&placement_.fs() == &real_output_fs()) earlier_ = std::move(earlier);
  }
  const RunCounters& counters() const override { return counters_; }
  void take_file_failures(std::vector<ExtractionEvent>& events) override {
    for (ExtractionEvent& e : late_events_) events.push_back(std::move(e));
    late_events_.clear();
    placement_.take_file_failures(events, counters_);
  }
  bool has_pending_error() const override { return placement_.has_pending_error(); }
  std::optional<Error> take_pending_error() override { return placement_.take_pending_error(); }

 private:
  struct FileVersion {
    VersionImage image;
    WaitingRuns waiting;
  };
  struct NamedFile {
    PlacedFile placed;
    std::vector<FileVersion> versions;
    size_t list_index = 0;  // its entry in files_, once it has one
    bool listed = false;
    // What earlier runs left of it, looked at when its first copy comes.
    bool looked_back = false;
    // Complete on disk before this run; held apart, as only a run into a folder filled before
    // has any (tens of thousands of files, each without one, stay small).
    std::unique_ptr<FolderFile> earlier_complete;
    uint64_t earlier_held = 0;  // bytes the file at the final name holds, when known
    bool held_known = false;
    bool continued = false;        // its versions go on from an earlier run's state
    bool newer_under_way = false;  // complete on disk; a newer version is kept aside
    bool any_complete() const;
  };

  // Places the buffered chunk; an unknown footing waits for enough bytes unless `forced`.
  void place_chunk(bool forced);
  // Places bytes of the current copy into its version; moves the copy where they contradict it.
  void place_current(uint64_t at, std::span<const uint8_t> bytes);
  // The current copy contradicted its version: takes back what it did there and moves it, with
  // what it holds so far, to the version it agrees with or a new one. False: it is read past.
  bool leave_version();
  // Before `bytes` go to `at` in the current version's image (fv): a waiting run whose bytes
  // wait there and differ from them is moved to the spill file first. Every write into an image
  // comes after this, so a run read back from the image is the run that came.
  [[nodiscard]] Result<void> save_waiting_runs(FileVersion& fv, uint64_t at, std::span<const uint8_t> bytes);
  // Moves all of a run's bytes to the spill file (from the current image and the spill file).
  [[nodiscard]] Result<void> spill_whole(WaitingRun& w);
  // The waiting run that the bytes of an estimated run make: those that will fill holes of the
  // image wait there once placed, the others are spilled now.
  std::optional<WaitingRun> wait_for_later_copies(uint64_t at, std::span<const uint8_t> bytes);
  void place_waiting_runs(FileVersion& v);
  void complete_version(VersionImage& version, bool repaired, std::vector<ExtractionEvent>& events);
  // Gives the complete version its final name: promoted when a file is there, repaired when no
  // single copy held it; false when that failed (the error is recorded).
  bool settle_complete(NamedFile& file, VersionImage& version, int folder, bool repaired,
                       std::vector<ExtractionEvent>& events);
  // Syncs the file system once for the small files waiting for their final names, then names
  // them and hands over their events (fileCompleted last for each).
  void settle_batch(std::vector<ExtractionEvent>& events);
  void settle(NamedFile& file, ExtractedFile& entry);
  // The folder's entry of a settled file.
  static FolderFile folder_entry(const NamedFile& file, const ExtractedFile& entry);
  // Takes what earlier runs left of `file` (in `folder`): a complete file, or the kept state of
  // its versions; a state that is not trusted is set aside with a stateRefused event.
  void look_back(NamedFile& file, int folder, std::vector<ExtractionEvent>& events);
  // Writes the state of the file's incomplete versions beside it (or removes it); best effort.
  void keep_state(NamedFile& file, int folder);
  void remove_part_files(const NamedFile& file, size_t except);
  // The file's entry in files_ (made when it has none yet): valid until the next file's entry is made.
  ExtractedFile& list_entry(NamedFile& file);
  // The version a new copy of `size` bytes starts in: the newest one not contested.
  static size_t starting_version(const NamedFile& file, uint64_t size);
  FileVersion& version() { return current_->versions[version_]; }
  std::span<uint8_t> scratch() { return {scratch_.get(), kScratchSize}; }
  // Whether the current image holds `bytes` at `at` (read a piece of the scratch buffer at a time).
  [[nodiscard]] Result<bool> image_holds(uint64_t at, std::span<const uint8_t> bytes);
  // The current image's bytes, for content alignment.
  ImageReader image_reader() const {
    return [this](uint64_t at, std::span<uint8_t> into) { return image_.read_at(at, into); };
  }
  void fail(std::string_view action, const Error& error);

  // The current copy's bytes are placed a chunk at a time (a run is one chunk at most). The
  // scratch buffer holds what the image is read into: content alignment's region at once, other
  // bytes a piece at a time.
  static constexpr size_t kChunkSize = 1 << 20;
  static constexpr size_t kScratchSize = kAlignmentRegion;

  // Many small files: one sync of the file system for a batch of them instead of one per file.
  // A small complete file waits, synced by none yet, under its part name; once the batch is full
  // (or the run ends, or a file is not small) the file system is synced once and each file gets
  // its final name, and only then its fileCompleted: every file announced complete is on the
  // device under its name. The first files of a run are named one by one, so that a short run is
  // told file by file at once.
  static constexpr uint64_t kBatchedFileBytes = 256 * 1024;
  static constexpr size_t kBatchFiles = 1024;
  static constexpr uint64_t kSettledAloneFirst = 32;
  struct WaitingFile {
    NamedFile* file;
    size_t version;
    FsFd folder;
    bool repaired;
    std::string display_name;
    uint64_t declared;
  };
  std::vector<WaitingFile> batch_;
  uint64_t small_files_settled_ = 0;
  std::vector<ExtractionEvent> late_events_;  // of the batch named at the end

  OutputPlacement placement_;
  std::unique_ptr<uint8_t[]> chunk_;
  std::unique_ptr<uint8_t[]> scratch_;

  // The current copy.
  std::string display_name_;
  NamedFile* current_ = nullptr;
  size_t version_ = 0;
  FsFd folder_;
  ImageFile image_;
  uint64_t declared_ = 0;
  bool repeat_skip_ = false;
  bool damaged_ = false;
  bool failed_ = false;   // an output error hit this copy, or it is only read past
  uint32_t copy_id_ = 0;  // every copy gets its own, from 1
  CopyFooting footing_;
  CopyTrace trace_;
  uint32_t versions_left_ = 0;  // the versions (bits by index) the copy contradicted
  uint64_t chunk_at_ = 0;
  size_t chunk_size_ = 0;

  // The session.
  std::unordered_map<std::string, NamedFile> named_;
  // One entry per file of the broadcast, in the order they came, named only at the end (the
  // file's own name holds it meanwhile). At the end this is the list handed over, moved out whole
  // rather than copied into a new one: for tens of thousands of files that would be megabytes
  // more at the run's end, when the memory peaks.
  std::vector<ExtractedFile> files_;
  std::vector<NamedFile*> listed_files_;  // parallel to files_
  std::vector<FolderFile> folder_list_;   // made by finish_files, handed over by take_folder_files
  SpillFile spill_;
  RunCounters counters_;
  std::optional<EarlierRuns> earlier_;
};

}  // namespace zelvan
